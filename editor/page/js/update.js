// The update notice, shown only when a newer version is offered, and the setting that turns the
// check off. The check runs in the plug-in; the page asks until it has come to an end.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;

  const kAskMs = 3000;
  const kAskLimit = 40;

  let status = null;
  let asked = 0;

  function $(id) {
    return document.getElementById(id);
  }

  function isWebAddress(url) {
    return typeof url === 'string' && /^https?:\/\//.test(url);
  }

  function render() {
    const banner = $('update-banner');
    banner.hidden = !status.available;
    if (status.available) {
      $('update-text').textContent = `KorvaneQV ${status.version} is available (you have ${status.current}).`;
      $('update-notes').textContent = status.notes || '';
      $('update-notes').hidden = !status.notes;
      $('update-link').hidden = !isWebAddress(status.url) || !native.bound('openExternalUrl');
      $('update-later').disabled = !native.bound('remindUpdateLater');
      $('update-skip').disabled = !native.bound('skipUpdateVersion');
    }
    const check = $('update-enabled');
    check.checked = Boolean(status.enabled);
    check.disabled = !native.bound('setUpdateCheckEnabled');
  }

  async function refresh() {
    const answer = await native.callQuietly('getUpdateStatus', null);
    if (!answer || typeof answer !== 'object') return;
    status = answer;
    render();
    if (!status.checked && status.enabled && ++asked < kAskLimit) setTimeout(refresh, kAskMs);
  }

  async function init() {
    if (native.bound('getPluginVersion')) {
      const version = await native.callQuietly('getPluginVersion', '');
      if (version) $('version-text').textContent = 'Version ' + version;
    }
    if (!native.bound('getUpdateStatus')) {
      util.markUnavailable($('update-settings'), 'Update checks are not available.');
      return;
    }
    $('update-link').addEventListener('click', () => native.callQuietly('openExternalUrl', false, status.url));
    $('update-later').addEventListener('click', async () => {
      await native.callQuietly('remindUpdateLater', false);
      $('update-banner').hidden = true;
    });
    $('update-skip').addEventListener('click', async () => {
      await native.callQuietly('skipUpdateVersion', false, status.version);
      $('update-banner').hidden = true;
    });
    $('update-enabled').addEventListener('change', async (event) => {
      await native.callQuietly('setUpdateCheckEnabled', false, event.target.checked);
      asked = 0;
      refresh();
    });
    refresh();
  }

  KQV.update = { init };
})();
