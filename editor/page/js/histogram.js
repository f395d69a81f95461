// The level histogram of the input near full scale, positive peaks above the centre line and
// negative ones below, with both thresholds drawn on it; the threshold lines can be dragged.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;

  const kPosId = 101;
  const kNegId = 102;
  const kLinkId = 103;
  const kTopPadDb = 0.3; // a little room right of 0 dBFS so a rail at full scale stays visible
  const kGrabPixels = 7;
  const kPollMs = 500; // used only when the meters cannot say that new counts arrived
  const kMinFetchMs = 250;

  let data = null;
  let view = null;
  let canvas = null;
  let drawing = null;
  let lastSeq = null;
  let lastFetch = 0;
  let fetching = false;
  let unshown = false; // counts arrived that the canvas does not show yet
  let dragging = null; // { id, offsetDb }

  function visible() {
    return !document.hidden && view && !view.hidden;
  }

  let labelPx = 10; // the axis labels' size, set by each drawing

  function margins(w, h) {
    const bottom = labelPx + 10;
    return { left: 8, right: 8, top: 8, bottom, width: w - 16, height: h - 8 - bottom };
  }

  function range() {
    const floor = data ? data.floorDb : -12;
    return { lo: floor, hi: kTopPadDb };
  }

  function dbToX(db, m) {
    const { lo, hi } = range();
    return m.left + ((db - lo) / (hi - lo)) * m.width;
  }

  function xToDb(x, m) {
    const { lo, hi } = range();
    return lo + ((x - m.left) / m.width) * (hi - lo);
  }

  function linked() {
    return !KQV.params.has(kLinkId) || KQV.params.normalized(kLinkId) >= 0.5;
  }

  function thresholds() {
    if (!KQV.params.has(kPosId)) return null;
    const pos = KQV.params.plain(kPosId);
    const neg = linked() || !KQV.params.has(kNegId) ? pos : KQV.params.plain(kNegId);
    return { pos, neg };
  }

  function draw(ctx, w, h) {
    ctx.font = util.canvasFont();
    labelPx = parseFloat(ctx.font);
    const m = margins(w, h);
    const mid = m.top + m.height / 2;
    const colors = {
      line: util.cssVar('--line'),
      text: util.cssVar('--text-dim'),
      pos: util.cssVar('--wave-in'),
      neg: util.cssVar('--wave-in'),
      rail: util.cssVar('--rail'),
      accent: util.cssVar('--accent'),
    };
    ctx.textBaseline = 'top';
    ctx.textAlign = 'center';
    for (let db = Math.ceil(range().lo); db <= 0; db += db < -3 ? 3 : 1) {
      const x = Math.round(dbToX(db, m)) + 0.5;
      ctx.fillStyle = colors.line;
      ctx.fillRect(x, m.top, 1, m.height);
      ctx.fillStyle = colors.text;
      ctx.textAlign = x - m.left < labelPx * 1.5 ? 'left' : 'center';
      ctx.fillText(db < 0 ? '\u2212' + -db : '0', ctx.textAlign === 'left' ? m.left : x, m.top + m.height + 5);
    }
    ctx.fillStyle = colors.line;
    ctx.fillRect(m.left, Math.round(mid), m.width, 1);
    if (data) drawCounts(ctx, m, mid, colors);
    const t = thresholds();
    if (t) {
      drawThreshold(ctx, m, t.pos, m.top, mid - m.top, '+', colors.accent);
      drawThreshold(ctx, m, t.neg, mid, m.top + m.height - mid, '−', colors.accent);
    }
  }

  function drawCounts(ctx, m, mid, colors) {
    const pos = data.pos || [];
    const neg = data.neg || [];
    let peak = 0;
    for (let i = 0; i < pos.length; i++) peak = Math.max(peak, pos[i] || 0, neg[i] || 0);
    if (peak <= 0) {
      ctx.fillStyle = colors.text;
      ctx.textAlign = 'center';
      ctx.fillText('No levels above ' + data.floorDb + ' dBFS yet', m.left + m.width / 2, mid - 16);
      return;
    }
    const scale = Math.log1p(peak);
    const half = m.height / 2 - 2;
    const bins = Math.max(pos.length, neg.length);
    // One bar per pixel column: the largest count of the bins that fall into it.
    const columns = Math.max(1, Math.floor(m.width));
    for (const [counts, sign] of [[pos, -1], [neg, 1]]) {
      const bars = new Path2D();
      for (let x = 0; x < columns; x++) {
        const db0 = xToDb(m.left + x, m);
        const db1 = xToDb(m.left + x + 1, m);
        const b0 = Math.max(0, Math.floor((db0 - data.floorDb) / data.binDb));
        const b1 = Math.min(bins - 1, Math.ceil((db1 - data.floorDb) / data.binDb) - 1);
        let largest = 0;
        for (let b = b0; b <= b1; b++) largest = Math.max(largest, counts[b] || 0);
        if (!largest) continue;
        const length = Math.max(1, (Math.log1p(largest) / scale) * half);
        bars.rect(m.left + x, sign < 0 ? mid - length : mid + 1, 1, length);
      }
      ctx.fillStyle = sign < 0 ? colors.pos : colors.neg;
      ctx.fill(bars);
    }
  }

  function drawThreshold(ctx, m, db, top, height, label, color) {
    const { lo, hi } = range();
    const x = Math.round(dbToX(Math.min(hi, Math.max(lo, db)), m)) + 0.5;
    ctx.fillStyle = color;
    ctx.fillRect(x - 0.5, top, 2, height);
    ctx.textAlign = x > m.left + m.width - 60 ? 'right' : 'left';
    ctx.textBaseline = 'top';
    const text = label + ' ' + util.formatDb(db, 2);
    ctx.fillText(db < lo ? '◀ ' + text : text, x + (ctx.textAlign === 'right' ? -5 : 5), top + 4);
  }

  function hit(event) {
    const t = thresholds();
    if (!t || !KQV.params.isEditable()) return null;
    const rect = canvas.getBoundingClientRect();
    const m = margins(rect.width, rect.height);
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    const lowerHalf = y > m.top + m.height / 2;
    const db = lowerHalf ? t.neg : t.pos;
    const { lo, hi } = range();
    const lineX = dbToX(Math.min(hi, Math.max(lo, db)), m);
    if (Math.abs(x - lineX) > kGrabPixels) return null;
    // With Link on the negative line is the positive threshold.
    const id = lowerHalf && !linked() ? kNegId : kPosId;
    return { id, offsetDb: db - xToDb(x, m), m, rect };
  }

  function onPointerDown(event) {
    const grab = event.button === 0 && hit(event);
    if (!grab) return;
    event.preventDefault();
    canvas.setPointerCapture(event.pointerId);
    dragging = grab;
  }

  function onPointerMove(event) {
    if (!dragging) {
      canvas.style.cursor = hit(event) ? 'ew-resize' : '';
      return;
    }
    const { id, offsetDb, m, rect } = dragging;
    const db = xToDb(event.clientX - rect.left, m) + offsetDb;
    KQV.params.performGesture(id, KQV.params.normalizedOfPlain(id, db));
  }

  function onPointerUp(event) {
    if (!dragging) return;
    if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
    KQV.params.endGesture(dragging.id);
    dragging = null;
  }

  // now: draw at once (the view was just shown); otherwise with the next meter update, so that
  // the page draws one frame per update and not another one for the histogram.
  async function fetchCounts(now) {
    if (fetching) return;
    fetching = true;
    lastFetch = performance.now();
    const result = await native.callQuietly('getQvHistogram', null);
    fetching = false;
    // The same counts again (no level came near full scale meanwhile): nothing to draw.
    if (!result || !Array.isArray(result.pos) || JSON.stringify(result) === JSON.stringify(data)) return;
    data = result;
    unshown = !now;
    if (now) drawing.invalidate();
  }

  function onMeters(m) {
    if (unshown) {
      unshown = false;
      drawing.invalidate();
    }
    if (!visible()) return;
    if (m.histSeq !== lastSeq && performance.now() - lastFetch >= kMinFetchMs) {
      lastSeq = m.histSeq;
      fetchCounts();
    }
  }

  function init() {
    view = document.getElementById('histogram');
    canvas = document.getElementById('histogram-canvas');
    if (!native.bound('getQvHistogram')) {
      util.markUnavailable(view, 'The level histogram is not available.');
      return;
    }
    drawing = util.hiDpiCanvas(canvas, draw);
    KQV.params.onChange((id) => (id === kPosId || id === kNegId || id === kLinkId) && drawing.invalidate());
    canvas.addEventListener('pointerdown', onPointerDown);
    canvas.addEventListener('pointermove', onPointerMove);
    canvas.addEventListener('pointerup', onPointerUp);
    canvas.addEventListener('pointercancel', onPointerUp);
    if (native.bound('getQvMeters')) KQV.meters.onData(onMeters);
    else setInterval(() => visible() && fetchCounts(true), kPollMs);
    KQV.tabs.onShow('histogram', () => {
      lastSeq = null;
      fetchCounts(true);
    });
  }

  KQV.histogram = { init };
})();
