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

  function formatCount(n) {
    if (!Number.isFinite(n)) return '0';
    return Math.round(n).toLocaleString('en-US');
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

  // A canvas that keeps its backing store at the element's size times devicePixelRatio. draw(ctx,
  // width, height) gets CSS pixels; it runs only when invalidate() was called or the size or the
  // ratio changed, at most once per frame.
  function hiDpiCanvas(canvas, draw) {
    let width = 0;
    let height = 0;
    let ratio = 0;
    let pending = false;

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
      }
      const ctx = canvas.getContext('2d');
      ctx.setTransform(r, 0, 0, r, 0, 0);
      ctx.clearRect(0, 0, w, h);
      draw(ctx, w, h);
      canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
    }

    function invalidate() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(render);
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
    return { invalidate };
  }

  // The palette is fixed for the page's life; reading the computed style each frame is not free.
  const cssCache = new Map();
  function cssVar(name) {
    if (!cssCache.has(name)) cssCache.set(name, getComputedStyle(document.documentElement).getPropertyValue(name).trim());
    return cssCache.get(name);
  }

  // Canvas labels follow the page's type size, which grows with the window.
  function canvasFont(family = '--font-num', factor = 0.75) {
    const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || 13;
    return Math.round(rootPx * factor) + 'px ' + cssVar(family);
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

  KQV.util = { kSilenceDb, formatDb, formatSigned, formatCount, el, hiDpiCanvas, cssVar, canvasFont, markUnavailable };
})();
