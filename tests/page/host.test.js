'use strict';
// What the page does with the host around it: keys it has no use for go to the host, the update
// notice and its setting, and the editor's scale and size.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

test('keys the page does not use go to the host as presses and releases', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const forwarded = () => side.callsOf('forwardKeyToHost').map((c) => c.params);
  await page.click('.brand');
  // [down, virtual key, extended, repeat, alt, ctrl, shift]
  const cases = [
    ['Space', [[true, 32, false, false, false, false, false], [false, 32, false, false, false, false, false]]],
    ['KeyR', [[true, 82, false, false, false, false, false], [false, 82, false, false, false, false, false]]],
    ['Control+KeyS', [[true, 17, false, false, false, true, false], [true, 83, false, false, false, true, false], [false, 83, false, false, false, true, false], [false, 17, false, false, false, false, false]]],
    ['Shift+KeyL', [[true, 16, false, false, false, false, true], [true, 76, false, false, false, false, true], [false, 76, false, false, false, false, true], [false, 16, false, false, false, false, false]]],
    ['Home', [[true, 36, true, false, false, false, false], [false, 36, true, false, false, false, false]]],
    ['F5', [[true, 116, false, false, false, false, false], [false, 116, false, false, false, false, false]]],
    ['Numpad1', [[true, 97, false, false, false, false, false], [false, 97, false, false, false, false, false]]],
  ];
  for (const [key, expected] of cases) {
    side.clearCalls();
    await page.keyboard.press(key);
    await eventually(() => forwarded().length === expected.length, key + ' forwarded');
    assert.deepEqual(forwarded(), expected, key);
  }

  // Keys a focused control uses stay in the page.
  const kept = [
    ['[data-param="101"] .knob-dial', 'ArrowUp'],
    ['[data-param="101"] .knob-dial', 'Home'],
    ['#fit-trim', 'Space'],
    ['#tab-repairs', 'ArrowRight'],
    ['#preset-name', 'KeyR'],
  ];
  await page.click('#preset-button');
  for (const [selector, key] of kept) {
    side.clearCalls();
    await page.focus(selector);
    await page.keyboard.press(key);
    await page.waitForTimeout(60);
    assert.deepEqual(forwarded(), [], `${key} on ${selector}`);
  }
  await editor.close();
});

test('Space and Enter go to the host from a clicked button, and stay with one reached by Tab', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const forwardedKeys = () => side.callsOf('forwardKeyToHost').filter((c) => c.params[0]).map((c) => c.params[1]);
  const delta = '[data-param="105"] .toggle';
  const deltaOn = async () => (await page.getAttribute(delta, 'aria-checked')) === 'true';
  const cases = [
    ['Space', 32],
    ['Enter', 13],
  ];
  for (const [key, vk] of cases) {
    side.clearCalls();
    await page.click(delta);
    await eventually(deltaOn, 'Delta on');
    assert.equal(await page.evaluate(() => document.activeElement.closest('[data-param]')?.dataset.param), '105', 'the click focused the button');
    await page.keyboard.press(key);
    await eventually(() => forwardedKeys().includes(vk), key + ' forwarded');
    assert.equal(await deltaOn(), true, key + ' left Delta alone');
    await page.click(delta);
    await eventually(async () => !(await deltaOn()), 'Delta off');
  }

  // The keyboard's way there: Delta and the button before it, each reached with Tab.
  await page.click('.brand');
  await page.focus('[data-param="1"] .toggle');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-param]')?.dataset.param), '1');
  side.clearCalls();
  await page.keyboard.press('Space');
  await eventually(async () => (await page.getAttribute('[data-param="1"] .toggle', 'aria-checked')) === 'true', 'Bypass on');
  assert.deepEqual(forwardedKeys(), [], 'Space stayed in the page');
  await editor.close();
});

test('the update notice offers the new version, its link, remind me later and skip this version', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  assert.equal(await page.textContent('#update-text'), 'KorvaneQV 1.2.0.0 is available (you have 1.1.0.0).');
  assert.deepEqual(await page.$$eval('#update-banner button', (b) => b.map((n) => n.textContent)), ['Get the update', 'remind me later', 'skip this version']);
  await page.click('#update-link');
  await eventually(() => side.callsOf('openExternalUrl').length === 1, 'link opened');
  assert.deepEqual(side.callsOf('openExternalUrl')[0].params, ['https://korvane.example/releases/1.2.0.0']);
  await page.click('#update-skip');
  await eventually(() => page.isHidden('#update-banner'), 'notice gone');
  assert.deepEqual(side.callsOf('skipUpdateVersion')[0].params, ['1.2.0.0']);

  await page.click('#settings-button');
  assert.equal(await page.isChecked('#update-enabled'), true);
  await page.uncheck('#update-enabled');
  await eventually(() => side.callsOf('setUpdateCheckEnabled').length === 1, 'setting sent');
  assert.deepEqual(side.callsOf('setUpdateCheckEnabled')[0].params, [false]);
  assert.equal(await page.textContent('#version-text'), 'Version 1.1.0.0');
  await editor.close();

  // No newer version: no notice. An address that is not a web page is never offered.
  for (const update of [{ available: false, version: '', url: '' }, { url: 'file:///C:/Windows/system32/calc.exe' }]) {
    const next = await openEditor(browser);
    Object.assign(next.side.update, update);
    await next.page.reload();
    await next.page.waitForSelector('html[data-ready="true"]');
    await eventually(() => next.side.callsOf('getUpdateStatus').length > 0, 'status asked');
    await next.page.waitForTimeout(100);
    if (update.available === false) assert.equal(await next.page.isHidden('#update-banner'), true);
    else assert.equal(await next.page.isHidden('#update-link'), true);
    await next.close();
  }
});

test('remind me later hides the notice and tells the plug-in', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#update-later');
  await eventually(() => page.isHidden('#update-banner'), 'notice gone');
  assert.equal(side.callsOf('remindUpdateLater').length, 1);
  await editor.close();
});

test('scale presets and auto are offered and chosen; the grip resizes within the limits', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#settings-button');
  // The screen fits the editor up to 164 %: the larger presets are marked, and still offered.
  const tooLarge = ' (too large)';
  const options = await page.$$eval('#scale-select option', (o) => o.map((n) => [n.value, n.textContent]));
  assert.deepEqual(options, [
    ['auto', 'Auto (100 %)'], ['0.75', '75 %'], ['1', '100 %'], ['1.25', '125 %'], ['1.5', '150 %'], ['1.75', '175 %' + tooLarge], ['2', '200 %' + tooLarge],
  ]);
  await page.selectOption('#scale-select', '1.5');
  await eventually(() => side.callsOf('setUiScale').length === 1, 'scale sent');
  assert.deepEqual(side.callsOf('setUiScale')[0].params, [1.5]);
  await eventually(async () => (await page.inputValue('#scale-select')) === '1.5', 'fixed scale shown');
  await page.selectOption('#scale-select', 'auto');
  await eventually(() => side.callsOf('setUiScale').length === 2, 'auto sent');
  assert.deepEqual(side.callsOf('setUiScale')[1].params, ['auto']);
  await page.keyboard.press('Escape');

  // Drag the grip far beyond the smallest size: the page asks for no less than 960 x 560.
  const grip = await page.locator('#resize-grip').boundingBox();
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(100, 100, { steps: 4 });
  await page.mouse.up();
  await eventually(() => side.callsOf('setWindowSize').length > 0, 'size asked');
  await page.waitForTimeout(200);
  for (const call of side.callsOf('setWindowSize')) {
    assert.ok(call.params[0] >= 960 && call.params[1] >= 560, JSON.stringify(call.params));
  }
  assert.deepEqual(side.callsOf('setWindowSize').at(-1).params, [960, 560]);
  assert.deepEqual(page.viewportSize(), { width: 960, height: 560 });
  await editor.close();
});

test('the settings return the editor to its default size and mark the scales the screen cannot hold', async () => {
  const editor = await openEditor(browser, { viewport: { width: 1500, height: 900 } });
  const { page, side } = editor;
  side.uiSize.fitScale = 1.25;
  await page.click('#settings-button');
  await eventually(async () => (await page.textContent('#size-text')) === '1500 × 900', 'size shown');
  await page.click('#size-default');
  await eventually(() => side.callsOf('setWindowSize').length === 1, 'default size asked');
  assert.deepEqual(side.callsOf('setWindowSize')[0].params, [1180, 640]);
  await eventually(async () => (await page.textContent('#size-text')) === '1180 × 640', 'default size shown');
  assert.equal(await page.isDisabled('#size-default'), true, 'nothing to return to');
  const marked = await page.$$eval('#scale-select option.beyond-screen', (o) => o.map((n) => n.value));
  assert.deepEqual(marked, ['1.5', '1.75', '2']);

  // A host that refuses the size: the page says so.
  side.functions.setWindowSize = () => false;
  await page.setViewportSize({ width: 1300, height: 700 });
  await eventually(async () => !(await page.isDisabled('#size-default')), 'a size to return from');
  // The page draws the button's tooltip itself, beside the button and at the page's scale.
  await page.hover('#size-default');
  assert.deepEqual(await page.$eval('#size-default', (b) => [b.title, getComputedStyle(b, '::after').content]), ['', '"Back to 1180 × 640"']);
  await page.click('#size-default');
  await eventually(async () => (await page.textContent('#size-note')) === 'The host did not accept this size.', 'refusal shown');
  await editor.close();
});
