// Small helpers shared by the panels: number formatting, element building and canvases drawn at
// the display's pixel ratio.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});

  const kSilenceDb = -150; // the plug-in reports -200 for "nothing measured"

  // Signed, fixed decimals, with a true minus sign so that columns of numbers line up.
  function formatDb(db, digits = 1) {
    if (!Number.isFinite(db) || db <= kSilenceDb) return '\u2212inf';
    return formatSigned(db, digits);
  }

  function formatSigned(value, digits) {
    const rounded = Number(value.toFixed(digits));
    if (rounded === 0) return (0).toFixed(digits);
    return (rounded > 0 ? '+' : '\u2212') + Math.abs(rounded).toFixed(digits);
  }

  // One formatter for the page: toLocaleString would build a new one for every number.
  const countFormat = new Intl.NumberFormat('en-US');
  function formatCount(n) {
    if (!Number.isFinite(n)) return '0';
    return countFormat.format(Math.round(n));
  }

  // Writes text only when it differs: an unchanged readout costs no layout. A readout's one text
  // node is changed in place rather than replaced.
  function setText(node, text) {
    if (!node) return;
    const only = node.firstChild;
    if (only && only === node.lastChild && only.nodeType === Node.TEXT_NODE) {
      if (only.data !== text) only.data = text;
    } else if (node.textContent !== text) {
      node.textContent = text;
    }
  }

  function el(tag, attributes = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of [].concat(children)) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  // A canvas that keeps its backing store at the element's size times devicePixelRatio, drawn at
  // most once per frame. draw(ctx, width, height, whole, ratio) gets CSS pixels and the backing
  // store's pixels per CSS pixel. whole: the canvas is blank and everything must be drawn (a new
  // size or ratio, or invalidate() was called); otherwise (update()) the picture is still there and
  // only what changed since the last drawing needs drawing. opaque: draw paints every pixel, so the
  // browser need not blend the canvas with what lies under it.
  function hiDpiCanvas(canvas, draw, { opaque = false } = {}) {
    let width = 0;
    let height = 0;
    let ratio = 0;
    let pending = false;
    let whole = true;

    let boxWidth = 0;
    let boxHeight = 0;

    function render() {
      pending = false;
      const r = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(boxWidth));
      const h = Math.max(1, Math.round(boxHeight));
      if (w !== width || h !== height || r !== ratio) {
        width = w;
        height = h;
        ratio = r;
        canvas.width = Math.round(w * r);
        canvas.height = Math.round(h * r);
        whole = true;
      }
      const ctx = canvas.getContext('2d', { alpha: !opaque });
      ctx.setTransform(r, 0, 0, r, 0, 0);
      if (whole) ctx.clearRect(0, 0, w, h);
      const wholeNow = whole;
      whole = false;
      draw(ctx, w, h, wholeNow, r);
      canvas.kqvFrames = (canvas.kqvFrames || 0) + 1;
    }

    function schedule() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(render);
    }

    function invalidate() {
      whole = true;
      schedule();
    }

    // A new pixel ratio (the editor's scale changed) needs a sharper or smaller backing store.
    function watchRatio() {
      const query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
      query.addEventListener('change', () => {
        invalidate();
        watchRatio();
      }, { once: true });
    }

    // The observer hands over the size, so drawing never forces a layout to measure the canvas.
    new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      boxWidth = box.width;
      boxHeight = box.height;
      invalidate();
    }).observe(canvas);
    watchRatio();
    return { invalidate, update: schedule };
  }

  // Runs paint(ctx) with everything outside some rectangles of the backing store's own pixels
  // ([x, y, width, height] each) clipped away and the rectangles cleared first: what paint draws
  // there is what a whole drawing would leave there, because their edges lie on whole pixels.
  function paintWithin(ctx, rects, paint) {
    const transform = ctx.getTransform();
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    for (const [x, y, width, height] of rects) {
      ctx.rect(x, y, width, height);
      ctx.clearRect(x, y, width, height);
    }
    ctx.clip();
    ctx.setTransform(transform);
    paint(ctx);
    ctx.restore();
  }

  // The palette is fixed for the page's life; reading the computed style each frame is not free.
  const cssCache = new Map();
  function cssVar(name) {
    if (!cssCache.has(name)) cssCache.set(name, getComputedStyle(document.documentElement).getPropertyValue(name).trim());
    return cssCache.get(name);
  }

  // Canvas labels follow the page's type size, which grows with the window. Read once per window
  // size: a computed style read while text has just changed would make the browser restyle early.
  const fontCache = new Map();
  window.addEventListener('resize', () => fontCache.clear());
  function canvasFont(family = '--font-num', factor = 0.75) {
    const key = family + ' ' + factor;
    if (!fontCache.has(key)) {
      const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || 13;
      fontCache.set(key, Math.round(rootPx * factor) + 'px ' + cssVar(family));
    }
    return fontCache.get(key);
  }

  // Marks a panel as unavailable: its controls are disabled and a note says why.
  function markUnavailable(panel, note) {
    panel.classList.add('unavailable');
    panel.setAttribute('aria-disabled', 'true');
    for (const control of panel.querySelectorAll('button, input, select, [tabindex]')) {
      control.disabled = true;
      if (control.hasAttribute('tabindex')) control.setAttribute('tabindex', '-1');
    }
    let text = panel.querySelector(':scope > .unavailable-note');
    if (!text) {
      text = el('p', { class: 'unavailable-note', role: 'note' });
      panel.append(text);
    }
    text.textContent = note;
  }

  KQV.util = { kSilenceDb, formatDb, formatSigned, formatCount, setText, el, hiDpiCanvas, paintWithin, cssVar, canvasFont, markUnavailable };
})();
