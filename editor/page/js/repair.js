// The most recent repairs: the input around a repaired run against the repaired samples, with
// the clip level and the threshold, stepping through the records the plug-in keeps.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;

  let view = null;
  let drawing = null;
  let record = null; // the last answer: a record, or just { count }
  let index = 0; // 0 is the newest record
  let lastSeq = null;

  function $(id) {
    return document.getElementById(id);
  }

  function visible() {
    return !document.hidden && view && !view.hidden;
  }

  function draw(ctx, w, h) {
    const colors = {
      line: util.cssVar('--line'),
      text: util.cssVar('--text-dim'),
      input: util.cssVar('--wave-in-line'),
      output: util.cssVar('--wave-out'),
      region: util.cssVar('--region'),
      clip: util.cssVar('--danger'),
      rail: util.cssVar('--rail'),
    };
    const m = { left: 8, right: 8, top: 10, bottom: 10 };
    const width = w - m.left - m.right;
    const height = h - m.top - m.bottom;
    ctx.fillStyle = colors.line;
    ctx.fillRect(m.left, Math.round(m.top + height / 2), width, 1);
    if (!record || !Array.isArray(record.in)) {
      ctx.fillStyle = colors.text;
      ctx.font = util.canvasFont('--font-ui', 0.9);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('No repairs yet', w / 2, h / 2 - 14);
      return;
    }
    const input = record.in;
    const output = Array.isArray(record.out) ? record.out : [];
    const n = Math.max(input.length, output.length, 2);
    let top = Math.max(Math.abs(record.plateau) || 0, Math.abs(record.thr) || 0, 1e-6);
    for (const v of input.concat(output)) top = Math.max(top, Math.abs(v) || 0);
    top *= 1.08;
    const x = (i) => m.left + (i / (n - 1)) * width;
    const y = (v) => m.top + height / 2 - (v / top) * (height / 2);
    ctx.fillStyle = colors.region;
    ctx.fillRect(x(record.off), m.top, Math.max(1, x(record.off + record.len) - x(record.off)), height);
    const sign = record.pol < 0 ? -1 : 1;
    dashed(ctx, colors.clip, m.left, width, y(sign * record.plateau), [5, 4]);
    dashed(ctx, colors.rail, m.left, width, y(sign * record.thr), [2, 3]);
    // Where nothing was repaired the two are the same: the input is drawn thin over the output.
    trace(ctx, output, x, y, colors.output, 2.5);
    trace(ctx, input, x, y, colors.input, 1);
  }

  function dashed(ctx, color, x, width, y, pattern) {
    ctx.strokeStyle = color;
    ctx.lineWidth = 1;
    ctx.setLineDash(pattern);
    ctx.beginPath();
    ctx.moveTo(x, Math.round(y) + 0.5);
    ctx.lineTo(x + width, Math.round(y) + 0.5);
    ctx.stroke();
    ctx.setLineDash([]);
  }

  function trace(ctx, values, x, y, color, lineWidth) {
    ctx.strokeStyle = color;
    ctx.lineWidth = lineWidth;
    ctx.beginPath();
    values.forEach((v, i) => (i ? ctx.lineTo(x(i), y(v)) : ctx.moveTo(x(i), y(v))));
    ctx.stroke();
  }

  function showDetails() {
    const count = record ? Number(record.count) || 0 : 0;
    const has = record && Array.isArray(record.in);
    util.setText($('repair-position'), count ? `${index + 1} of ${count}` : '0 of 0');
    $('repair-newer').disabled = index <= 0;
    $('repair-older').disabled = index >= count - 1;
    $('repair-newest').disabled = index <= 0;
    const fs = has ? Number(record.fs) || 0 : 0;
    util.setText($('repair-channel'), has ? (record.ch === 1 ? 'R' : 'L') : '–');
    util.setText(
      $('repair-length'),
      has ? `${record.len} smp` + (fs > 0 ? ` · ${((record.len / fs) * 1000).toFixed(2)} ms` : '') : '–'
    );
    util.setText($('repair-level'), has ? util.formatDb(20 * Math.log10(Math.abs(record.plateau)), 2) + ' dBFS' : '–');
    util.setText($('repair-polarity'), has ? (record.pol < 0 ? 'negative' : 'positive') : '–');
  }

  async function show(newIndex) {
    const answer = await native.callQuietly('getQvRepair', null, Math.max(0, newIndex));
    if (!answer) return;
    const count = Number(answer.count) || 0;
    if (!Array.isArray(answer.in) && count > 0 && newIndex >= count) return show(count - 1);
    index = Array.isArray(answer.in) ? answer.index : 0;
    // The same record again (no newer repair came): nothing to draw.
    const same = JSON.stringify(answer) === JSON.stringify(record);
    record = answer;
    showDetails();
    if (!same) drawing.invalidate();
  }

  function onMeters(m) {
    // Follow the newest repair only while the user is looking at it.
    if (!visible() || m.repSeq === lastSeq) return;
    lastSeq = m.repSeq;
    if (index === 0 || !record || !Array.isArray(record.in)) show(0);
  }

  function init() {
    view = $('repairs');
    if (!native.bound('getQvRepair')) {
      util.markUnavailable(view, 'The repair view is not available.');
      return;
    }
    drawing = util.hiDpiCanvas($('repair-canvas'), draw);
    $('repair-newer').addEventListener('click', () => show(index - 1));
    $('repair-older').addEventListener('click', () => show(index + 1));
    $('repair-newest').addEventListener('click', () => show(0));
    showDetails();
    if (native.bound('getQvMeters')) KQV.meters.onData(onMeters);
    KQV.tabs.onShow('repairs', () => show(index));
  }

  KQV.repair = { init };
})();
