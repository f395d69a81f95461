'use strict';
// The parameter controls: built from the plug-in's parameter objects, edits sent as the host
// records them, host pushes shown, double-click back to the preset's value.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

const kEdits = ['beginEdit', 'setParamNormalized', 'performEdit', 'endEdit'];

function editsOf(side, id) {
  return side.callsOf(...kEdits).filter((c) => c.params[0] === id);
}

// begin, then (set, perform) pairs with equal values, then end.
function assertGesture(edits, id) {
  assert.ok(edits.length >= 4, 'a whole gesture: ' + JSON.stringify(edits));
  assert.deepEqual(edits[0], { method: 'beginEdit', params: [id] });
  assert.deepEqual(edits.at(-1), { method: 'endEdit', params: [id] });
  const middle = edits.slice(1, -1);
  assert.equal(middle.length % 2, 0);
  for (let i = 0; i < middle.length; i += 2) {
    assert.equal(middle[i].method, 'setParamNormalized');
    assert.deepEqual(middle[i + 1], { method: 'performEdit', params: middle[i].params });
  }
  return middle.filter((c) => c.method === 'performEdit').map((c) => c.params[1]);
}

test('every parameter gets a control of its kind with its title, value and units', async () => {
  const editor = await openEditor(browser);
  const { page } = editor;
  const controls = await page.$$eval('[data-param]', (hosts) =>
    hosts.map((host) => ({
      id: Number(host.dataset.param),
      kind: ['range', 'toggle', 'list'].find((k) => host.classList.contains('kind-' + k)),
      label: host.querySelector('.control-label, .toggle span:last-child')?.textContent,
      text: host.querySelector('.knob-readout')?.textContent ?? host.querySelector('[aria-checked="true"]')?.textContent ?? null,
      checked: host.querySelector('[role="switch"]')?.getAttribute('aria-checked') ?? null,
    }))
  );
  const byId = Object.fromEntries(controls.map((c) => [c.id, c]));
  assert.equal(controls.length, 13);
  const expected = [
    [100, 'list', 'Quality', 'Balanced', null],
    [101, 'range', 'Threshold +', '−0.01 dBFS', null],
    [102, 'range', 'Threshold -', '−0.01 dBFS', null],
    [103, 'toggle', 'Link', null, 'true'],
    [104, 'range', 'Output Trim', '0.0 dB', null],
    [105, 'toggle', 'Delta', null, 'false'],
    [106, 'toggle', 'Render Boost', null, 'true'],
    [1, 'toggle', 'Bypass', null, 'false'],
    [1000, 'toggle', 'Heavy Clip', null, 'false'],
    [1100, 'toggle', 'De-click', null, 'false'],
    [1101, 'range', 'Sensitivity', '50 %', null],
    [1102, 'toggle', 'De-crackle', null, 'false'],
    [1103, 'range', 'Amount', '50 %', null],
  ];
  for (const [id, kind, label, text, checked] of expected) {
    const control = byId[id];
    assert.ok(control, 'control for ' + id);
    assert.equal(control.kind, kind, 'kind of ' + id);
    assert.equal(control.label, label, 'label of ' + id);
    if (text !== null) assert.equal(control.text, text, 'value of ' + id);
    if (checked !== null) assert.equal(control.checked, checked, 'state of ' + id);
  }
  assert.deepEqual(editor.side.callsOf('getParameterObjects')[0].params, [controls.map((c) => c.id)]);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('dragging a knob is one gesture whose values follow the mouse and end where it stopped', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const dial = page.locator('[data-param="104"] .knob-dial');
  const box = await dial.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= 5; step++) await page.mouse.move(x, y + step * 10);
  await page.mouse.up();
  const values = await eventually(() => {
    const edits = editsOf(side, 104);
    return edits.at(-1)?.method === 'endEdit' && assertGesture(edits, 104);
  }, 'the trim gesture ends');
  assert.ok(values.length >= 2);
  for (let i = 1; i < values.length; i++) assert.ok(values[i] < values[i - 1], 'falling values ' + values);
  // 50 pixels down of the 220 that sweep the range, from 0.8.
  assert.ok(Math.abs(values.at(-1) - (0.8 - 50 / 220)) < 1e-9, 'last value ' + values.at(-1));
  assert.equal(side.values.get(104), values.at(-1));
  const expectedDb = -24 + values.at(-1) * 30;
  assert.equal(await page.textContent('[data-param="104"] .knob-readout'), '−' + (-expectedDb).toFixed(1) + ' dB');
  await editor.close();
});

test('keys, clicks and segments edit as gestures too', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const cases = [
    { id: 1101, act: async () => { await page.focus('[data-param="1101"] .knob-dial'); await page.keyboard.press('ArrowUp'); }, value: 0.51 },
    { id: 1101, act: () => page.keyboard.press('End'), value: 1 },
    { id: 1000, act: () => page.click('[data-param="1000"] .toggle'), value: 1 },
    { id: 103, act: () => page.click('[data-param="103"] .toggle'), value: 0 },
    { id: 100, act: () => page.click('[data-param="100"] [data-index="2"]'), value: 1 },
  ];
  for (const { id, act, value } of cases) {
    side.clearCalls();
    await act();
    const values = await eventually(() => {
      const edits = editsOf(side, id);
      return edits.at(-1)?.method === 'endEdit' && assertGesture(edits, id);
    }, 'gesture on ' + id);
    assert.ok(Math.abs(values.at(-1) - value) < 1e-9, `${id}: ${values}`);
  }
  assert.equal(await page.getAttribute('[data-param="100"] [data-index="2"]', 'aria-checked'), 'true');
  // A key or a click that changes nothing records nothing.
  side.clearCalls();
  await page.focus('[data-param="1101"] .knob-dial');
  await page.keyboard.press('End');
  await page.click('[data-param="100"] [data-index="2"]');
  await page.waitForTimeout(100);
  assert.deepEqual(side.callsOf(...kEdits), []);
  assert.equal(await page.getAttribute('[data-param="1000"] .toggle', 'aria-checked'), 'true');
  // Link off puts Threshold - in force again.
  assert.equal(await page.$eval('[data-param="102"]', (n) => n.classList.contains('inactive')), false);
  await editor.close();
});

test('with Link on, the greyed Threshold - shows the level Threshold + sets for both rails and takes no edit', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const readout = () => page.textContent('[data-param="102"] .knob-readout');
  await side.hostChanges(101, (-13.98 + 30) / 36);
  assert.equal(await readout(), '−13.98 dBFS');
  assert.equal(await page.getAttribute('[data-param="102"] .knob-dial', 'aria-valuenow'), '-13.98');
  assert.equal(await page.getAttribute('[data-param="102"] .knob-dial', 'aria-disabled'), 'true');
  side.clearCalls();
  await page.focus('[data-param="102"] .knob-dial');
  await page.keyboard.press('ArrowUp');
  await page.dblclick('[data-param="102"] .knob-dial', { force: true });
  await page.waitForTimeout(100);
  assert.deepEqual(editsOf(side, 102), []);
  assert.equal(await readout(), '−13.98 dBFS');

  await page.click('[data-param="103"] .toggle');
  await eventually(async () => (await readout()) === '−0.01 dBFS', 'its own level with Link off');
  await page.focus('[data-param="102"] .knob-dial');
  await page.keyboard.press('ArrowDown');
  await eventually(() => editsOf(side, 102).at(-1)?.method === 'endEdit', 'an edit of its own');
  await side.hostChanges(103, 1);
  assert.equal(await readout(), '−13.98 dBFS');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a host change moves the control, but not in the middle of the user\'s drag', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await side.hostChanges(101, (-6 + 30) / 36);
  await side.hostChanges(1100, 1);
  await side.hostChanges(100, 0.3);
  assert.equal(await page.getAttribute('[data-param="100"] [data-index="0"]', 'aria-checked'), 'true', '0.3 is Fast');
  assert.equal(await page.textContent('[data-param="101"] .knob-readout'), '−6.00 dBFS');
  assert.equal(await page.getAttribute('[data-param="101"] .knob-dial', 'aria-valuenow'), '-6.00');
  assert.equal(await page.getAttribute('[data-param="1100"] .toggle', 'aria-checked'), 'true');

  const dial = page.locator('[data-param="1103"] .knob-dial');
  const box = await dial.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 22);
  await eventually(() => side.callsOf('performEdit').length > 0, 'a perform');
  await side.hostChanges(1103, 0.25);
  assert.equal(await page.textContent('[data-param="1103"] .knob-readout'), '60 %', 'the drag keeps the knob');
  await page.mouse.up();
  await eventually(async () => (await page.textContent('[data-param="1103"] .knob-readout')) === '25 %', 'the host value after the drag');
  await editor.close();
});

test('double-click resets to the current preset\'s value, or to the default without one', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  side.baseline = { name: 'Drums/Snare bottom', values: new Map([[104, 0.466666667]]) };
  await page.dblclick('[data-param="104"] .knob-dial');
  await eventually(() => side.values.get(104) === 0.466666667, 'trim at the preset value');
  // The two clicks of the double-click change nothing, so they record no gesture of their own.
  assert.deepEqual(editsOf(side, 104).map((c) => c.method), kEdits);
  assert.deepEqual(side.callsOf('getKnobReset').at(-1).params, [104]);
  assert.equal(await page.textContent('[data-param="104"] .knob-readout'), '−10.0 dB');

  side.functions.getKnobReset = () => null;
  await page.dblclick('[data-param="104"] .knob-dial');
  await eventually(() => side.values.get(104) === 0.8, 'trim back at its default');
  assertGesture(editsOf(side, 104).slice(-4), 104);
  await editor.close();
});
