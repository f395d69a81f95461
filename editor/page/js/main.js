// Starts the panels once the document is there. Each panel checks its own native functions, so a
// plug-in that binds only some of them still gets a working page.
(function () {
  'use strict';
  const KQV = window.KQV;
  const kNoticeMs = 6000;

  function showCallErrors() {
    const line = document.getElementById('status-line');
    let timer = 0;
    KQV.native.onCallError((name, error) => {
      line.textContent = `${name}: ${error.message || 'the plug-in refused the call'}`;
      line.hidden = false;
      clearTimeout(timer);
      timer = setTimeout(() => (line.hidden = true), kNoticeMs);
    });
  }

  async function start() {
    showCallErrors();
    KQV.tabs.init();
    await KQV.params.init(document);
    for (const panel of [KQV.meters, KQV.learn, KQV.histogram, KQV.repair, KQV.presets, KQV.batch, KQV.size, KQV.update, KQV.keys, KQV.settings]) {
      try {
        panel.init();
      } catch (error) {
        document.getElementById('status-line').textContent = String(error);
        document.getElementById('status-line').hidden = false;
      }
    }
    document.documentElement.dataset.ready = 'true';
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
