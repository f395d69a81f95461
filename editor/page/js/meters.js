// Level meters, the scrolling waveform of input against output, the clip statistics, latency,
// the active Quality and the overshoot with its trim fit. Polled about 30 times a second while
// the page is visible; each answer hands over what the plug-in gathered since the last one.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;

  const kPollMs = 33;
  const kMeterFloorDb = -48;
  const kMeterTopDb = 6;
  const kFallDbPerSecond = 26;
  const kHoldSeconds = 1.5;
  const kWaveColumns = 4096;
  const kWaveHeadroom = 1.25;
  const kMeterTicks = [6, 0, -6, -12, -18, -24, -36, -48];
  const kMaxShiftStep = 8;
  const kLabelLeft = 4; // the channel letters' place in a lane
  const kLabelTop = 3;

  const dataListeners = new Set();
  const bars = []; // in L, in R, out L, out R: { level, peak, peakAt, tp, tpAt }
  for (let i = 0; i < 4; i++) bars.push({ level: -200, peak: -200, peakAt: 0, tp: -200, tpAt: 0 });
  // count: columns held; unshown: the newest of them, not yet on the canvas; drawnChannels: the
  // lanes the canvas shows.
  const wave = { count: 0, unshown: 0, channels: 2, drawnChannels: 0, lanes: [makeLane(), makeLane()] };
  let drawnBars = ''; // what the meter canvas shows, as text
  let channels = 2;
  let meterCanvas = null;
  let waveCanvas = null;
  let timer = 0;
  let lastTime = 0;

  function makeLane() {
    return {
      inMin: new Float32Array(kWaveColumns),
      inMax: new Float32Array(kWaveColumns),
      outMin: new Float32Array(kWaveColumns),
      outMax: new Float32Array(kWaveColumns),
      flag: new Uint8Array(kWaveColumns),
    };
  }

  function $(id) {
    return document.getElementById(id);
  }

  function appendSlices(slices) {
    if (!Array.isArray(slices) || slices.length === 0) return 0;
    const n = Array.isArray(slices[0].inMin) ? slices[0].inMin.length : 0;
    if (n === 0) return 0;
    for (let c = 0; c < 2; c++) {
      const source = slices[Math.min(c, slices.length - 1)];
      const lane = wave.lanes[c];
      for (const key of ['inMin', 'inMax', 'outMin', 'outMax']) {
        const from = source[key].slice(-kWaveColumns);
        const target = lane[key];
        target.copyWithin(0, Math.min(from.length, kWaveColumns));
        target.set(from, kWaveColumns - from.length);
      }
      const flags = (source.fl || []).slice(-kWaveColumns);
      lane.flag.copyWithin(0, Math.min(flags.length, kWaveColumns));
      lane.flag.set(flags.map((f) => (f ? 1 : 0)), kWaveColumns - flags.length);
    }
    wave.count = Math.min(kWaveColumns, wave.count + n);
    wave.unshown = Math.min(wave.count, wave.unshown + n);
    wave.channels = slices.length >= 2 ? 2 : 1;
    return n;
  }

  function dbToY(db, top, height) {
    const d = Math.min(kMeterTopDb, Math.max(kMeterFloorDb, db));
    return top + ((kMeterTopDb - d) / (kMeterTopDb - kMeterFloorDb)) * height;
  }

  // Bars fall back smoothly and hold their peaks.
  function updateBars(m, now) {
    const dt = lastTime ? Math.min(0.25, (now - lastTime) / 1000) : 0;
    lastTime = now;
    const readings = [m.in[0], m.in[1], m.out[0], m.out[1]];
    bars.forEach((bar, i) => {
      const reading = Number.isFinite(readings[i]) ? readings[i] : -200;
      const fallen = bar.level - kFallDbPerSecond * dt;
      bar.level = Math.max(reading, fallen < kMeterFloorDb ? -200 : fallen);
      if (reading >= bar.peak || now - bar.peakAt > kHoldSeconds * 1000) {
        bar.peak = reading;
        bar.peakAt = now;
      }
      if (i >= 2) {
        const tp = Number.isFinite(m.tp[i - 2]) ? m.tp[i - 2] : -200;
        if (tp >= bar.tp || now - bar.tpAt > kHoldSeconds * 1000) {
          bar.tp = tp;
          bar.tpAt = now;
        }
      }
    });
  }

  // The bars are drawn again only when what they show has changed: a silent input, or a level
  // that stays put, costs no drawing.
  function showBars() {
    const shown = channels + ' ' + bars.map((b) => [b.level, b.peak, b.tp].join(' ')).join(' ');
    if (shown === drawnBars) return;
    drawnBars = shown;
    meterCanvas.update();
  }

  function meterLayout(w, h) {
    const labelPx = parseFloat(util.canvasFont());
    const top = 8;
    const bottom = h - Math.round(labelPx * 1.8);
    const scaleWidth = Math.round(labelPx * 2.6);
    return { labelPx, top, bottom, height: bottom - top, scaleWidth, groupWidth: (w - scaleWidth) / 2 };
  }

  // Whole: the scale's labels and lines, then the bars. Otherwise only the bars' area, whose
  // picture is the lines and the bars.
  function drawMeters(ctx, w, h, whole, ratio) {
    const layout = meterLayout(w, h);
    if (whole) {
      paintMeters(ctx, w, layout, true);
      return;
    }
    const canvas = ctx.canvas;
    const x = Math.floor(layout.scaleWidth * ratio);
    const y = Math.floor((layout.top - 2) * ratio);
    const bottom = Math.min(canvas.height, Math.ceil((layout.bottom + 2) * ratio));
    util.paintWithin(ctx, [[x, y, canvas.width - x, bottom - y]], () => paintMeters(ctx, w, layout, false));
  }

  function paintMeters(ctx, w, layout, labels) {
    const colors = {
      text: util.cssVar('--text-dim'),
      tick: util.cssVar('--line'),
      bar: util.cssVar('--meter'),
      hot: util.cssVar('--meter-hot'),
      over: util.cssVar('--danger'),
      tp: util.cssVar('--text'),
      back: util.cssVar('--well'),
    };
    const { labelPx, top, bottom, height, scaleWidth, groupWidth } = layout;
    ctx.font = util.canvasFont();
    const groups = [
      { label: 'IN', bars: [0, 1] },
      { label: 'OUT', bars: [2, 3] },
    ];
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'right';
    let lastLabel = -Infinity;
    for (const tick of kMeterTicks) {
      const y = Math.round(dbToY(tick, top, height)) + 0.5;
      if (labels && y - lastLabel >= labelPx * 1.1) {
        ctx.fillStyle = colors.text;
        ctx.fillText(tick > 0 ? '+' + tick : tick < 0 ? '\u2212' + -tick : '0', scaleWidth - 4, y);
        lastLabel = y;
      }
      ctx.fillStyle = colors.tick;
      ctx.fillRect(scaleWidth, y, w - scaleWidth, 1);
    }
    groups.forEach((group, g) => {
      const x0 = scaleWidth + g * groupWidth + 6;
      const count = channels === 1 ? 1 : 2;
      const barWidth = Math.max(4, (groupWidth - 12 - (count - 1) * 4) / count);
      for (let k = 0; k < count; k++) {
        const bar = bars[group.bars[k]];
        const x = x0 + k * (barWidth + 4);
        ctx.fillStyle = colors.back;
        ctx.fillRect(x, top, barWidth, height);
        const y = dbToY(bar.level, top, height);
        const yZero = dbToY(-6, top, height);
        ctx.fillStyle = colors.bar;
        ctx.fillRect(x, Math.max(y, yZero), barWidth, bottom - Math.max(y, yZero));
        if (y < yZero) {
          ctx.fillStyle = colors.hot;
          ctx.fillRect(x, y, barWidth, yZero - y);
        }
        if (bar.peak > kMeterFloorDb) {
          ctx.fillStyle = bar.peak > 0 ? colors.over : colors.tp;
          ctx.fillRect(x, Math.round(dbToY(bar.peak, top, height)), barWidth, 2);
        }
        if (g === 1 && bar.tp > kMeterFloorDb) {
          ctx.fillStyle = bar.tp > 0 ? colors.over : colors.hot;
          const yt = Math.round(dbToY(bar.tp, top, height));
          ctx.fillRect(x - 2, yt, barWidth + 4, 1);
        }
      }
      if (!labels) return;
      ctx.textAlign = 'center';
      ctx.fillStyle = colors.text;
      ctx.fillText(group.label, x0 + (groupWidth - 12) / 2, bottom + labelPx);
      ctx.textAlign = 'right';
    });
  }

  // Columns per move of the waveform: the fewest that move it by whole pixels of the backing
  // store, or 0 when no few columns do (it is then drawn whole each time).
  function shiftStep(ratio) {
    for (let k = 1; k <= kMaxShiftStep; k++) if (Math.abs(k * ratio - Math.round(k * ratio)) < 1e-6) return k;
    return 0;
  }

  // New columns scroll the picture: it moves left by their width, and only the strip they take
  // and the channel labels, which must not move, are painted again. A ratio with no whole-pixel
  // step for one column holds back the last few columns until a move is whole.
  function drawWave(ctx, w, h, whole, ratio) {
    const step = shiftStep(ratio);
    const shift = step ? wave.unshown - (wave.unshown % step) : 0;
    if (whole || !step || shift >= w || wave.channels !== wave.drawnChannels) {
      wave.unshown = 0;
      wave.drawnChannels = wave.channels;
      paintWave(ctx, w, h, ratio, 0, w);
      return;
    }
    if (shift === 0) return;
    wave.unshown -= shift;
    const canvas = ctx.canvas;
    const pixels = Math.round(shift * ratio);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'copy';
    ctx.drawImage(canvas, pixels, 0, canvas.width - pixels, canvas.height, 0, 0, canvas.width - pixels, canvas.height);
    ctx.restore();
    const from = Math.floor((w - shift) * ratio);
    util.paintWithin(ctx, [[from, 0, canvas.width - from, canvas.height]], () => paintWave(ctx, w, h, ratio, w - shift - 1, w));
    if (wave.channels !== 2) return;
    // A letter is narrower than its font size and shorter than one and a half.
    const labelPx = parseFloat(util.canvasFont());
    const right = kLabelLeft + Math.ceil(labelPx);
    const boxes = [0, h / 2].map((top) => {
      const y = Math.floor(top * ratio);
      return [0, y, Math.ceil(right * ratio), Math.ceil((top + kLabelTop + 1.5 * labelPx) * ratio) - y];
    });
    util.paintWithin(ctx, boxes, () => paintWave(ctx, w, h, ratio, 0, right + 1));
  }

  // Paints the waveform, every pixel of it, as a whole drawing would, drawing the columns at x from
  // fromX to toX only. ratio: the backing store's pixels per CSS pixel.
  function paintWave(ctx, w, h, ratio, fromX, toX) {
    const colors = {
      back: util.cssVar('--well'),
      input: util.cssVar('--wave-in'),
      output: util.cssVar('--wave-out'),
      flag: util.cssVar('--danger'),
      line: util.cssVar('--line'),
      rail: util.cssVar('--rail'),
      text: util.cssVar('--text-dim'),
    };
    const lanes = wave.channels;
    const laneHeight = h / lanes;
    const columns = Math.min(wave.count - wave.unshown, w);
    const newest = kWaveColumns - 1 - wave.unshown; // at x = w - 1
    const first = Math.max(w - columns, fromX);
    const last = Math.min(w, toX);
    const rails = currentRails();
    // Every pixel, the last ones too where the canvas is not a whole number of CSS pixels wide.
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = colors.back;
    ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.restore();
    for (let c = 0; c < lanes; c++) {
      const lane = wave.lanes[c];
      const top = c * laneHeight;
      const mid = top + laneHeight / 2;
      // Full scale sits below the lane's edge, so peaks rebuilt above the rails stay in view.
      const half = (laneHeight / 2 - 3) / kWaveHeadroom;
      ctx.fillStyle = colors.line;
      ctx.fillRect(0, Math.round(mid), w, 1);
      if (c > 0) ctx.fillRect(0, Math.round(top), w, 1);
      // One path per colour: a few fills a frame instead of thousands of rectangles. The paths
      // are in the backing store's pixels with every edge on a whole one, at any ratio: crisp
      // columns, no edge smoothing to compute, and the same pixels however many columns are
      // drawn at once.
      const tint = new Path2D();
      const marks = new Path2D();
      const input = new Path2D();
      const output = new Path2D();
      const column = (path, x, y0, y1) => {
        const left = Math.round(x * ratio);
        const top = Math.round(y0 * ratio);
        path.rect(left, top, Math.round((x + 1) * ratio) - left, Math.round(y1 * ratio) - top);
      };
      const bottom = top + laneHeight;
      for (let x = first; x < last; x++) {
        const k = newest - (w - 1 - x);
        if (lane.flag[k]) {
          column(tint, x, top, bottom);
          column(marks, x, bottom - 3, bottom);
        }
        // Input filled, output as its envelope, and what the repair rebuilt beyond the input
        // filled in the output's colour.
        const yi0 = Math.round(mid - clampUnit(lane.inMax[k]) * half);
        const yi1 = Math.round(mid - clampUnit(lane.inMin[k]) * half);
        const yo0 = Math.round(mid - clampUnit(lane.outMax[k]) * half);
        const yo1 = Math.round(mid - clampUnit(lane.outMin[k]) * half);
        column(input, x, yi0, yi0 + Math.max(1, yi1 - yi0));
        column(output, x, yo0, yo0 + Math.max(1, yi0 - yo0));
        const below = Math.min(yi1, yo1 - 1);
        column(output, x, below, below + Math.max(1, yo1 - yi1));
      }
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = colors.flag;
      ctx.globalAlpha = 0.22;
      ctx.fill(tint);
      ctx.globalAlpha = 1;
      ctx.fill(marks);
      ctx.fillStyle = colors.input;
      ctx.fill(input);
      ctx.fillStyle = colors.output;
      ctx.fill(output);
      ctx.restore();
      if (rails) {
        ctx.fillStyle = colors.rail;
        ctx.fillRect(0, Math.round(mid - rails.pos * half), w, 1);
        ctx.fillRect(0, Math.round(mid + rails.neg * half), w, 1);
      }
      if (lanes === 2) {
        ctx.fillStyle = colors.text;
        ctx.font = util.canvasFont();
        ctx.textBaseline = 'top';
        ctx.textAlign = 'left';
        ctx.fillText(c === 0 ? 'L' : 'R', kLabelLeft, top + kLabelTop);
      }
    }
  }

  function clampUnit(v) {
    return Math.max(-kWaveHeadroom, Math.min(kWaveHeadroom, Number.isFinite(v) ? v : 0));
  }

  // The rails in force, as linear magnitudes, from the threshold controls.
  function currentRails() {
    const { params } = KQV;
    if (!params || !params.has(101)) return null;
    const pos = params.plain(101);
    const linked = !params.has(103) || params.normalized(103) >= 0.5;
    const neg = linked || !params.has(102) ? pos : params.plain(102);
    return { pos: Math.pow(10, pos / 20), neg: Math.pow(10, neg / 20) };
  }

  function setText(id, text) {
    util.setText($(id), text);
  }

  function pairText(values, format) {
    if (!Array.isArray(values)) return '';
    return channels === 1 ? format(values[0]) : format(values[0]) + ' | ' + format(values[1]);
  }

  function showNumbers(m) {
    setText('peak-in', pairText([bars[0].peak, bars[1].peak], util.formatDb));
    setText('peak-out', pairText([bars[2].peak, bars[3].peak], util.formatDb));
    setText('peak-tp', pairText([bars[2].tp, bars[3].tp], util.formatDb));
    setText('stat-flagged', pairText(m.flagged, util.formatCount));
    setText('stat-regions', pairText(m.regions, util.formatCount));
    setText('stat-skipped', pairText(m.skipped, util.formatCount));
    setText('stat-longest', pairText(m.longest, util.formatCount));
    setText('stat-clicks', pairText(m.clicks, util.formatCount));
    const fs = Number(m.fs) || 0;
    const latency = Number(m.lat) || 0;
    setText('stat-latency', fs > 0 ? `${latency} smp · ${((latency / fs) * 1000).toFixed(1)} ms` : `${latency} smp`);
    const qualityHost = document.querySelector('[data-param="100"]');
    const names = qualityHost && qualityHost.dataset.entries ? qualityHost.dataset.entries.split(',') : [];
    setText('stat-quality', (names[m.q] || String(m.q)) + (m.sw ? ' (switching)' : ''));
    setText('stat-overshoot', util.formatDb(m.overshoot, 2) + (m.overshoot > util.kSilenceDb ? ' dB' : ''));
    $('stat-overshoot').classList.toggle('warn', m.overshoot > 0);
  }

  function onMeters(m, now) {
    if (!m || !Array.isArray(m.in)) return;
    channels = m.ch === 1 ? 1 : 2;
    updateBars(m, now);
    const added = m.fresh ? appendSlices(m.slices) : 0;
    showBars();
    if (added) waveCanvas.update();
    showNumbers(m);
    for (const listener of dataListeners) listener(m);
  }

  async function poll() {
    timer = 0;
    if (document.hidden) return;
    const m = await native.callQuietly('getQvMeters', null);
    if (m) onMeters(m, performance.now());
    schedule();
  }

  function schedule() {
    if (!timer && !document.hidden) timer = setTimeout(poll, kPollMs);
  }

  async function fit() {
    const result = await native.callQuietly('qvFit', null);
    const note = $('fit-result');
    if (!result) note.textContent = 'The trim could not be fitted.';
    else if (!result.ok) note.textContent = 'Nothing measured yet.';
    else note.textContent = 'Trim set to ' + util.formatDb(result.trimDb, 1) + ' dB';
  }

  async function reset() {
    await native.callQuietly('qvReset', false);
    for (const bar of bars) Object.assign(bar, { peak: -200, tp: -200 });
    $('fit-result').textContent = '';
    showBars();
  }

  function init() {
    const panel = $('meters');
    meterCanvas = util.hiDpiCanvas($('meter-canvas'), drawMeters);
    waveCanvas = util.hiDpiCanvas($('wave-canvas'), drawWave, { opaque: true });
    if (KQV.params) KQV.params.onChange((id) => (id === 101 || id === 102 || id === 103) && waveCanvas.invalidate());
    const fitButton = $('fit-trim');
    const resetButton = $('reset-stats');
    fitButton.addEventListener('click', fit);
    resetButton.addEventListener('click', reset);
    fitButton.disabled = !native.bound('qvFit');
    resetButton.disabled = !native.bound('qvReset');
    if (!native.bound('getQvMeters')) {
      util.markUnavailable(panel, 'Meters are not available.');
      return;
    }
    document.addEventListener('visibilitychange', schedule);
    schedule();
  }

  KQV.meters = { init, onData: (listener) => dataListeners.add(listener) };
})();
