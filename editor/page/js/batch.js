// The offline batch: files and a folder of files in, an output folder, the two options, start
// and cancel, and one row per file. Polled while the batch view is open or a batch runs.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;
  const { el } = util;

  const kPollMs = 250;
  const kStateNames = { queued: 'Queued', running: 'Running', done: 'Done', failed: 'Failed', cancelled: 'Cancelled' };

  let view = null;
  let status = null;
  let timer = 0;

  function $(id) {
    return document.getElementById(id);
  }

  function options() {
    return { sourceFormat: $('batch-source-format').checked, learnRails: $('batch-learn').checked };
  }

  function railsText(file) {
    const rails = Array.isArray(file.rails) ? file.rails : [null, null];
    if (!file.learned || (rails[0] === null && rails[1] === null)) return '–';
    const part = (sign, db) => (typeof db === 'number' ? sign + ' ' + util.formatDb(db, 2) : sign + ' –');
    return part('+', rails[0]) + '  ' + part('−', rails[1]);
  }

  function row(file, index, running) {
    const progress = Math.max(0, Math.min(1, Number(file.progress) || 0));
    const state = kStateNames[file.state] || file.state;
    const done = file.state === 'done';
    const cells = [
      el('td', { class: 'file', title: file.path }, [
        el('span', { class: 'file-name', text: file.name }),
        el('span', { class: 'file-format dim', text: [file.format, file.out && '→ ' + file.out].filter(Boolean).join('  ') }),
        file.error ? el('span', { class: 'file-error', role: 'status', title: file.error, text: file.error }) : null,
      ]),
      el('td', { class: 'state state-' + file.state }, [
        el('span', { text: state + (file.state === 'running' ? ' ' + Math.round(progress * 100) + ' %' : '') }),
        el('progress', { max: '1', value: String(progress), 'aria-label': file.name + ' progress' }),
      ]),
      el('td', { class: 'num', text: done ? util.formatCount(file.regions) : '–' }),
      el('td', { class: 'num', text: done ? util.formatCount(file.skipped) : '–' }),
      el('td', { class: 'num', text: done ? util.formatCount(file.clicks) : '–' }),
      // Measured only once the file is done: before that, -inf would be a level it never had.
      el('td', { class: 'num', text: done ? util.formatDb(file.tp, 2) : '–' }),
      el('td', { class: 'num', title: done ? 'suggested ' + util.formatDb(file.trim, 1) + ' dB' : '', text: done ? util.formatDb(file.applied, 1) + ' dB' : '–' }),
      el('td', { class: 'num rails', text: railsText(file) }),
      el('td', { class: 'remove' }, [
        el('button', {
          type: 'button',
          class: 'icon',
          'aria-label': 'Remove ' + file.name,
          disabled: running || !native.bound('batchRemove'),
          text: '×',
          onclick: () => act('batchRemove', index),
        }),
      ]),
    ];
    return el('tr', { class: 'batch-row', 'data-state': file.state }, cells);
  }

  function render(s) {
    status = s;
    const running = Boolean(s.running);
    const files = Array.isArray(s.files) ? s.files : [];
    $('batch-rows').replaceChildren(...files.map((file, i) => row(file, i, running)));
    $('batch-empty').hidden = files.length > 0;
    $('batch-out').textContent = s.outDir || 'No output folder chosen';
    $('batch-out').classList.toggle('dim', !s.outDir);
    const done = files.filter((f) => f.state === 'done').length;
    const failed = files.filter((f) => f.state === 'failed').length;
    $('batch-summary').textContent = files.length
      ? `${files.length} file${files.length === 1 ? '' : 's'} · ${done} done` + (failed ? ` · ${failed} failed` : '') +
        (s.cancelling ? ' · cancelling' : running ? ' · running' : '')
      : '';
    if (s.options && document.activeElement?.closest('.batch-options') === null) {
      $('batch-source-format').checked = Boolean(s.options.sourceFormat);
      $('batch-learn').checked = Boolean(s.options.learnRails);
    }
    const enable = (id, name, on) => ($(id).disabled = !native.bound(name) || !on);
    enable('batch-add-files', 'batchAddFiles', !running);
    enable('batch-add-folder', 'batchAddFolder', !running);
    enable('batch-choose-out', 'batchChooseOutput', !running);
    enable('batch-clear', 'batchClear', !running && files.length > 0);
    enable('batch-start', 'batchStart', !running && files.length > 0);
    enable('batch-cancel', 'batchCancel', running && !s.cancelling);
    enable('batch-show-out', 'batchShowOutput', Boolean(s.outDir));
    $('batch-source-format').disabled = running;
    $('batch-learn').disabled = running;
    schedule();
  }

  async function act(name, ...args) {
    const s = await native.callQuietly(name, null, ...args);
    if (s && typeof s === 'object') render(s);
  }

  async function start() {
    $('batch-error').textContent = '';
    const answer = await native.callQuietly('batchStart', null, options());
    if (answer && !answer.started) $('batch-error').textContent = answer.error || 'The batch did not start.';
    await refresh();
  }

  async function showOutput() {
    const ok = await native.callQuietly('batchShowOutput', false);
    $('batch-error').textContent = ok ? '' : 'The output folder does not exist yet.';
  }

  async function refresh() {
    const s = await native.callQuietly('batchStatus', null);
    if (s && typeof s === 'object') render(s);
  }

  function wanted() {
    return !document.hidden && ((status && status.running) || (view && !view.hidden));
  }

  function schedule() {
    if (timer || !wanted()) return;
    timer = setTimeout(async () => {
      timer = 0;
      if (wanted()) await refresh();
    }, kPollMs);
  }

  function init() {
    view = $('batch');
    if (!native.bound('batchStatus')) {
      util.markUnavailable(view, 'The batch is not available.');
      return;
    }
    $('batch-add-files').addEventListener('click', () => act('batchAddFiles'));
    $('batch-add-folder').addEventListener('click', () => act('batchAddFolder'));
    $('batch-choose-out').addEventListener('click', () => act('batchChooseOutput'));
    $('batch-clear').addEventListener('click', () => act('batchClear'));
    $('batch-cancel').addEventListener('click', () => act('batchCancel'));
    $('batch-start').addEventListener('click', start);
    $('batch-show-out').addEventListener('click', showOutput);
    for (const id of ['batch-source-format', 'batch-learn']) {
      $(id).addEventListener('change', () => native.bound('batchSetOptions') && act('batchSetOptions', options()));
    }
    KQV.tabs.onShow('batch', refresh);
    document.addEventListener('visibilitychange', schedule);
    refresh();
  }

  KQV.batch = { init };
})();
