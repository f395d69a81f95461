// Presets: the categories and presets on disk, load, save as "Category/name", delete, and the
// current preset's name with a mark when the controls no longer match it.
(function () {
  'use strict';
  const KQV = (window.KQV = window.KQV || {});
  const { native, util } = KQV;
  const { el } = util;

  // What the plug-in calls the presets outside any category folder. A folder may have the same
  // name: the listing marks the top-level entry with root, and only its presets go without a
  // category.
  const kRootCategory = 'Custom';
  const kTolerance = 1e-6; // preset files keep nine significant digits

  let categories = [];
  let current = '';
  let baseline = new Map(); // id -> normalized value the current preset holds
  let pendingDelete = null;
  let checkTimer = 0;

  function $(id) {
    return document.getElementById(id);
  }

  function presetName(category, preset) {
    return category.root === true ? preset : category.category + '/' + preset;
  }

  function heading(category) {
    return category.root !== true && category.category === kRootCategory ? kRootCategory + ' (folder)' : category.category;
  }

  function allNames() {
    return categories.flatMap((c) => c.presets.map((p) => presetName(c, p)));
  }

  // The same rules the plug-in applies, so a refused name is explained before it is sent.
  function nameProblem(category, name) {
    const parts = category ? [category, name] : [name];
    if (!name) return 'Give the preset a name.';
    for (const part of parts) {
      if (/[\\/:]/.test(part)) return 'Names cannot contain / \\ or :.';
      if (!/[^. ]/.test(part)) return 'A name needs a letter or digit.';
    }
    return '';
  }

  function status(text, isError = false) {
    const node = $('preset-status');
    node.textContent = text;
    node.classList.toggle('error', isError);
  }

  function renderList() {
    const list = $('preset-list');
    list.replaceChildren();
    if (!categories.length) list.append(el('p', { class: 'dim', text: 'No presets yet.' }));
    categories.forEach((category) => {
      const items = category.presets.map((preset) => {
        const name = presetName(category, preset);
        const row = el('li', { class: name === current ? 'preset-row current' : 'preset-row' });
        row.append(
          el('button', {
            type: 'button',
            class: 'preset-load',
            'data-preset': name,
            'aria-current': name === current ? 'true' : null,
            text: preset,
            onclick: () => load(name),
          })
        );
        if (native.bound('deletePresetByName')) {
          const confirming = pendingDelete === name;
          row.append(
            el('button', {
              type: 'button',
              class: confirming ? 'preset-delete confirm' : 'preset-delete',
              'aria-label': confirming ? 'Confirm deleting ' + name : 'Delete ' + name,
              text: confirming ? 'Delete?' : '×',
              onclick: () => remove(name),
            })
          );
        }
        return row;
      });
      list.append(
        el('section', { class: 'preset-category' }, [
          el('h3', { text: heading(category) }),
          el('ul', {}, items),
        ])
      );
    });
    const options = $('preset-categories');
    const names = new Set(categories.map((c) => c.category));
    options.replaceChildren(...[...names].map((name) => el('option', { value: name })));
  }

  function renderCurrent() {
    const changed = current !== '' && isChanged();
    $('preset-current').textContent = current || 'No preset';
    $('preset-changed').hidden = !changed;
    $('preset-button').setAttribute('aria-label', 'Presets: ' + (current || 'no preset') + (changed ? ', changed' : ''));
  }

  function presetIds() {
    return [...document.querySelectorAll('[data-param]')]
      .filter((host) => !host.closest('[data-preset="no"]'))
      .map((host) => Number(host.dataset.param))
      .filter((id) => KQV.params.has(id));
  }

  function isChanged() {
    for (const [id, value] of baseline) {
      if (Math.abs(KQV.params.normalized(id) - value) > kTolerance) return true;
    }
    return false;
  }

  async function refreshList() {
    const answer = await native.callQuietly('listPresetsByCategory', null);
    if (!Array.isArray(answer)) return;
    categories = answer.filter((c) => c && typeof c.category === 'string' && Array.isArray(c.presets));
    renderList();
  }

  async function refreshCurrent() {
    if (native.bound('getCurrentPreset')) current = String(await native.callQuietly('getCurrentPreset', ''));
    baseline = new Map();
    if (native.bound('getKnobReset')) {
      const ids = presetIds();
      const values = await Promise.all(ids.map((id) => native.callQuietly('getKnobReset', null, id)));
      ids.forEach((id, i) => typeof values[i] === 'number' && baseline.set(id, values[i]));
    }
    renderCurrent();
    renderList();
  }

  async function load(name) {
    pendingDelete = null;
    const ok = await native.callQuietly('loadPresetByName', false, name);
    status(ok ? 'Loaded ' + name : 'Couldn\'t load "' + name + '".', !ok);
    if (ok) await refreshCurrent();
  }

  async function save(event) {
    event.preventDefault();
    let category = $('preset-category').value.trim();
    const name = $('preset-name').value.trim();
    if (category === kRootCategory) category = '';
    const problem = nameProblem(category, name);
    if (problem) return status(problem, true);
    const full = category ? category + '/' + name : name;
    const button = $('preset-save');
    if (allNames().includes(full) && button.dataset.confirm !== full) {
      button.dataset.confirm = full;
      button.textContent = 'Replace';
      return status('"' + full + '" exists. Press Replace to overwrite it.');
    }
    delete button.dataset.confirm;
    button.textContent = 'Save';
    const ok = await native.callQuietly('savePresetByName', false, full);
    status(ok ? 'Saved ' + full : 'Couldn\'t save "' + full + '".', !ok);
    if (ok) {
      $('preset-name').value = '';
      await refreshList();
      await refreshCurrent();
    }
  }

  async function remove(name) {
    if (pendingDelete !== name) {
      pendingDelete = name;
      renderList();
      return;
    }
    pendingDelete = null;
    const ok = await native.callQuietly('deletePresetByName', false, name);
    status(ok ? 'Deleted ' + name : 'Couldn\'t delete "' + name + '".', !ok);
    await refreshList();
    await refreshCurrent();
  }

  function setOpen(open) {
    $('preset-popover').hidden = !open;
    $('preset-button').setAttribute('aria-expanded', String(open));
    if (open) {
      refreshList();
      status('');
    } else {
      pendingDelete = null;
    }
  }

  function init() {
    const panel = $('presets');
    const popover = $('preset-popover');
    $('preset-button').addEventListener('click', () => setOpen(popover.hidden));
    $('preset-close').addEventListener('click', () => {
      setOpen(false);
      $('preset-button').focus();
    });
    popover.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setOpen(false);
      $('preset-button').focus();
    });
    document.addEventListener('pointerdown', (event) => {
      if (!popover.hidden && !event.target.closest('.presets')) setOpen(false);
    });
    $('preset-save-form').addEventListener('submit', save);
    $('preset-name').addEventListener('input', () => {
      delete $('preset-save').dataset.confirm;
      $('preset-save').textContent = 'Save';
    });
    if (!native.allBound(['listPresetsByCategory', 'loadPresetByName'])) {
      util.markUnavailable(panel, 'Presets are not available.');
      $('preset-current').textContent = 'Presets unavailable';
      return;
    }
    if (!native.bound('savePresetByName')) $('preset-save-form').hidden = true;
    KQV.params.onChange(() => {
      clearTimeout(checkTimer);
      checkTimer = setTimeout(renderCurrent, 50);
    });
    refreshList();
    refreshCurrent();
  }

  KQV.presets = { init };
})();
