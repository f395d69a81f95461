'use strict';
// Presets: listing by category, save as "Category/name", load, delete, and the current name with
// its changed mark.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

function listed(page) {
  return page.$$eval('.preset-category', (sections) =>
    sections.map((s) => [s.querySelector('h3').textContent, [...s.querySelectorAll('.preset-load')].map((b) => b.dataset.preset)])
  );
}

test('a preset saved into a category is listed, current and loaded back', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#preset-button');
  await eventually(async () => (await listed(page)).length === 2, 'factory presets listed');
  assert.deepEqual((await listed(page)).map((c) => c[0]), ['Drums', 'Quality']);
  assert.ok((await listed(page))[0][1].includes('Drums/Snare bottom'));

  await side.hostChanges(104, 0.7);
  await page.fill('#preset-category', 'Drums');
  await page.fill('#preset-name', 'Kick in');
  await page.click('#preset-save');
  await eventually(() => side.callsOf('savePresetByName').length === 1, 'saved');
  assert.deepEqual(side.callsOf('savePresetByName')[0].params, ['Drums/Kick in']);
  await eventually(async () => (await page.textContent('#preset-current')) === 'Drums/Kick in', 'current name');
  assert.ok((await listed(page))[0][1].includes('Drums/Kick in'));
  assert.equal(await page.isHidden('#preset-changed'), true);

  // A change after saving marks the preset as changed; loading it again takes the mark away.
  await side.hostChanges(104, 0.2);
  await eventually(() => page.isVisible('#preset-changed'), 'changed mark');
  await page.click('[data-preset="Drums/Kick in"]');
  await eventually(() => side.values.get(104) === 0.7, 'values of the preset');
  await eventually(() => page.isHidden('#preset-changed'), 'mark gone');
  assert.equal(await page.textContent('[data-param="104"] .knob-readout'), '−3.0 dB');

  // Without a category the preset goes to the top level, listed as Custom.
  await page.fill('#preset-category', '');
  await page.fill('#preset-name', 'Rough mix');
  await page.click('#preset-save');
  await eventually(async () => (await listed(page))[0]?.[0] === 'Custom', 'Custom listed first');
  assert.deepEqual(side.callsOf('savePresetByName').at(-1).params, ['Rough mix']);
  assert.deepEqual((await listed(page))[0][1], ['Rough mix']);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a folder named Custom stays apart from the presets at the top level', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  side.functions.savePresetByName(['Custom/x']);
  await page.click('#preset-button');
  await eventually(async () => (await listed(page)).length === 3, 'folder listed');
  assert.deepEqual((await listed(page))[0], ['Custom (folder)', ['Custom/x']]);
  await page.click('[data-preset="Custom/x"]');
  await eventually(async () => (await page.textContent('#preset-current')) === 'Custom/x', 'loaded from the folder');
  assert.deepEqual(side.callsOf('loadPresetByName').map((c) => c.params), [['Custom/x']]);

  await page.fill('#preset-category', 'Custom');
  await page.fill('#preset-name', 'x');
  await page.click('#preset-save');
  await eventually(async () => (await listed(page)).length === 4, 'top-level preset listed');
  assert.deepEqual(side.callsOf('savePresetByName').at(-1).params, ['x'], 'Custom is the top level');
  assert.deepEqual((await listed(page)).slice(0, 2), [
    ['Custom', ['x']],
    ['Custom (folder)', ['Custom/x']],
  ]);
  assert.deepEqual(await page.$$eval('#preset-categories option', (o) => o.map((n) => n.value)), ['Custom', 'Drums', 'Quality']);
  await editor.close();
});

test('monitoring switches do not mark a preset as changed', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#preset-button');
  await page.click('[data-preset="Quality/Mixdown (High)"]');
  await eventually(async () => (await page.textContent('#preset-current')) === 'Quality/Mixdown (High)', 'loaded');
  await page.click('[data-param="1"] .toggle');
  await page.click('[data-param="105"] .toggle');
  await eventually(() => side.values.get(105) === 1, 'Delta on');
  await page.waitForTimeout(120);
  assert.equal(await page.isHidden('#preset-changed'), true);
  await editor.close();
});

test('saving over an existing name asks first; deleting asks first and clears the current name', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#preset-button');
  await page.fill('#preset-category', 'Drums');
  await page.fill('#preset-name', 'Snare bottom');
  await page.click('#preset-save');
  await eventually(async () => (await page.textContent('#preset-save')) === 'Replace', 'asks to replace');
  assert.deepEqual(side.callsOf('savePresetByName'), []);
  await page.click('#preset-save');
  await eventually(() => side.callsOf('savePresetByName').length === 1, 'replaced');

  await page.click('[aria-label="Delete Drums/Snare bottom"]');
  assert.deepEqual(side.callsOf('deletePresetByName'), [], 'one click only asks');
  await page.click('[aria-label="Confirm deleting Drums/Snare bottom"]');
  await eventually(() => side.callsOf('deletePresetByName').length === 1, 'deleted');
  await eventually(async () => (await page.textContent('#preset-current')) === 'No preset', 'no current preset');
  assert.ok(!(await listed(page))[0][1].includes('Drums/Snare bottom'));
  await editor.close();
});

test('names the plug-in would refuse are explained and never sent', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#preset-button');
  const cases = [
    ['', ''],
    ['', 'a/b'],
    ['Drums', 'back\\slash'],
    ['', 'C:x'],
    ['', '..'],
    ['. ', 'x'],
  ];
  for (const [category, name] of cases) {
    await page.fill('#preset-category', category);
    await page.fill('#preset-name', name);
    await page.$eval('#preset-save-form', (form) => form.requestSubmit());
    await eventually(async () => page.$eval('#preset-status', (n) => n.classList.contains('error') && n.textContent !== ''), `refused ${category}/${name}`);
    await page.$eval('#preset-status', (n) => (n.textContent = ''));
  }
  assert.deepEqual(side.callsOf('savePresetByName'), []);

  // A refusal of the plug-in itself is reported, and the list stays as it was.
  side.functions.savePresetByName = () => false;
  await page.fill('#preset-category', 'Drums');
  await page.fill('#preset-name', 'Fine name');
  await page.click('#preset-save');
  await eventually(async () => (await page.textContent('#preset-status')) === 'Couldn\'t save "Drums/Fine name".', 'save refused');
  await editor.close();
});
