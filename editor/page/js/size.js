// Size and scale: the scale presets and auto, with the scales too large for the screen marked, a
// return to the default size, and the corner grip that resizes the editor within the limits the
// plug-in reports.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;
  const { el } = util;

  let info = null;
  let resizing = null; // { offsetX, offsetY, busy, wanted }

  function $(id) {
    return document.getElementById(id);
  }

  const kScaleTolerance = 1e-6;

  function percent(scale) {
    return Math.round(scale * 100) + ' %';
  }

  // Above the fit scale even the smallest editor is larger than the screen's work area; auto
  // never goes there, a fixed scale may.
  function fitsScreen(scale) {
    const fit = Number(info.fitScale);
    return !Number.isFinite(fit) || scale <= fit + kScaleTolerance;
  }

  function scaleOption(scale) {
    const fits = fitsScreen(scale);
    return el('option', {
      value: String(scale),
      class: fits ? null : 'beyond-screen',
      text: percent(scale) + (fits ? '' : ' (too large)'),
    });
  }

  function defaultSize() {
    return { width: info.defaultWidth || 1180, height: info.defaultHeight || 640 };
  }

  function render() {
    const select = $('scale-select');
    const presets = Array.isArray(info.presets) ? info.presets : [];
    const auto = info.mode !== 'fixed';
    select.replaceChildren(
      el('option', { value: 'auto', text: 'Auto (' + percent(auto ? info.scale : info.autoScale) + ')' }),
      ...presets.map(scaleOption)
    );
    select.value = auto ? 'auto' : String(presets.find((p) => Math.abs(p - info.scale) < kScaleTolerance) ?? 'auto');
    if (!auto && select.value === 'auto') {
      select.append(scaleOption(info.scale));
      select.value = String(info.scale);
    }
    $('size-text').textContent = `${info.width} × ${info.height}`;
    const canResize = info.resizable && native.bound('setWindowSize');
    const size = defaultSize();
    const button = $('size-default');
    button.dataset.tip = `Back to ${size.width} × ${size.height}`;
    button.setAttribute('aria-description', button.dataset.tip);
    button.disabled = !canResize || (info.width === size.width && info.height === size.height);
    $('resize-grip').hidden = !canResize;
  }

  async function refresh() {
    const answer = await native.callQuietly('getUiSize', null);
    if (answer && typeof answer === 'object') {
      info = answer;
      render();
    }
  }

  async function choose() {
    const value = $('scale-select').value;
    const ok = await native.callQuietly('setUiScale', false, value === 'auto' ? 'auto' : Number(value));
    $('size-note').textContent = ok ? '' : 'The host did not accept this scale.';
    await refresh();
  }

  async function restoreDefaultSize() {
    const size = defaultSize();
    const ok = await native.callQuietly('setWindowSize', false, size.width, size.height);
    $('size-note').textContent = ok ? '' : 'The host did not accept this size.';
    await refresh();
  }

  function limits() {
    return {
      minW: info.minWidth || 960,
      minH: info.minHeight || 560,
      maxW: info.maxWidth || 3840,
      maxH: info.maxHeight || 2400,
    };
  }

  // One request at a time: while the host resizes, only the newest wish is kept.
  async function request(width, height) {
    if (resizing.busy) {
      resizing.wanted = [width, height];
      return;
    }
    resizing.busy = true;
    await native.callQuietly('setWindowSize', false, width, height);
    resizing.busy = false;
    if (resizing.wanted) {
      const [w, h] = resizing.wanted;
      resizing.wanted = null;
      await request(w, h);
    }
  }

  function initGrip() {
    const grip = $('resize-grip');
    grip.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !info) return;
      event.preventDefault();
      grip.setPointerCapture(event.pointerId);
      resizing = {
        offsetX: window.innerWidth - event.clientX,
        offsetY: window.innerHeight - event.clientY,
        busy: false,
        wanted: null,
      };
    });
    grip.addEventListener('pointermove', (event) => {
      if (!resizing || !grip.hasPointerCapture(event.pointerId)) return;
      const l = limits();
      const w = Math.round(Math.min(l.maxW, Math.max(l.minW, event.clientX + resizing.offsetX)));
      const h = Math.round(Math.min(l.maxH, Math.max(l.minH, event.clientY + resizing.offsetY)));
      request(w, h);
    });
    const finish = (event) => {
      if (grip.hasPointerCapture(event.pointerId)) grip.releasePointerCapture(event.pointerId);
      resizing = null;
      refresh();
    };
    grip.addEventListener('pointerup', finish);
    grip.addEventListener('pointercancel', finish);
  }

  function init() {
    const panel = $('size');
    if (!native.bound('getUiSize')) {
      util.markUnavailable(panel, 'Size and scale are set by the host.');
      $('resize-grip').hidden = true;
      return;
    }
    $('scale-select').disabled = !native.bound('setUiScale');
    $('scale-select').addEventListener('change', choose);
    $('size-default').addEventListener('click', restoreDefaultSize);
    initGrip();
    let timer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(timer);
      timer = setTimeout(refresh, 150);
    });
    refresh();
  }

  KQV.size = { init };
})();
