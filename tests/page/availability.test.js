'use strict';
// A plug-in that binds only some functions, or refuses a call, still gets a working page: what is
// missing says so, what fails is reported, and nothing else stops.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

const kParameterFunctions = [
  'getParameterObject', 'getParameterObjects', 'subscribeParameter', 'setParamNormalized', 'normalizedParamToPlain',
  'getParamNormalized', 'beginEdit', 'performEdit', 'endEdit', 'getParameterCount', 'getSelectedUnit', 'selectUnit', 'sendMessage',
];

function notes(page) {
  return page.$$eval('.unavailable-note', (nodes) => Object.fromEntries(nodes.map((n) => [n.parentElement.id, n.textContent])));
}

test('with only the parameter functions bound the other panels show themselves as unavailable', async () => {
  const editor = await openEditor(browser, { only: kParameterFunctions });
  const { page, side } = editor;
  assert.deepEqual(await notes(page), {
    meters: 'Meters are not available.',
    learn: 'Learning is not available.',
    histogram: 'The level histogram is not available.',
    repairs: 'The repair view is not available.',
    presets: 'Presets are not available.',
    batch: 'The batch is not available.',
    size: 'Size and scale are set by the host.',
    'update-settings': 'Update checks are not available.',
  });
  assert.equal(await page.isDisabled('#fit-trim'), true);
  assert.equal(await page.isDisabled('#learn-toggle'), true);
  assert.equal(await page.isHidden('#update-banner'), true);
  assert.equal(await page.isHidden('#resize-grip'), true);
  // The controls still edit.
  await page.click('[data-param="1000"] .toggle');
  await eventually(() => side.values.get(1000) === 1, 'Heavy Clip on');
  // Nothing was called that is not there; a call to a missing name would wait for ever.
  const called = new Set(side.calls.map((c) => c.method));
  for (const name of called) assert.ok(kParameterFunctions.includes(name), name + ' was called');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('without any function the controls say they are unavailable, and the page stands', async () => {
  const editor = await openEditor(browser, { only: [] });
  const { page, side } = editor;
  assert.equal((await notes(page)).controls, 'Parameters are not available.');
  assert.deepEqual(side.calls, []);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('without the edit functions the controls show values but do not pretend to edit', async () => {
  const editor = await openEditor(browser, { unbound: ['beginEdit', 'performEdit', 'endEdit'] });
  const { page, side } = editor;
  assert.equal(await page.textContent('#controls .unavailable-note'), 'Editing is not available.');
  await page.click('[data-param="1000"] .toggle');
  await page.waitForTimeout(100);
  assert.equal(side.values.get(1000), 0);
  assert.deepEqual(side.callsOf('setParamNormalized'), []);
  await side.hostChanges(1000, 1);
  assert.equal(await page.getAttribute('[data-param="1000"] .toggle', 'aria-checked'), 'true');
  await editor.close();
});

test('a rejected call is reported on the status line and the page goes on', async () => {
  const editor = await openEditor(browser, {
    overrides: {
      getQvRepair: () => {
        throw new Error('index is not a number');
      },
    },
  });
  const { page, side } = editor;
  await page.click('#tab-repairs');
  await eventually(() => page.isVisible('#status-line'), 'status line shown');
  assert.equal(await page.textContent('#status-line'), 'getQvRepair: index is not a number');
  const polls = side.callsOf('getQvMeters').length;
  await eventually(() => side.callsOf('getQvMeters').length > polls + 3, 'meters go on');
  await page.click('[data-param="1100"] .toggle');
  await eventually(() => side.values.get(1100) === 1, 'controls go on');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a refused parameter listing is shown in the controls panel, the rest of the page works', async () => {
  const editor = await openEditor(browser, {
    overrides: {
      getParameterObjects: () => {
        throw new Error('ids is not an array');
      },
    },
  });
  const { page, side } = editor;
  assert.equal(await page.textContent('#controls .unavailable-note'), 'The parameters could not be read: ids is not an array');
  await eventually(async () => (await page.textContent('#stat-regions')) === '318 | 301', 'meters work');
  assert.deepEqual(side.callsOf('beginEdit'), []);
  await editor.close();
});

test('everything the page loads comes from its own folder; nothing goes to the network', async () => {
  const editor = await openEditor(browser);
  const { page } = editor;
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.click('#tab-repairs');
  await page.click('#tab-batch');
  await page.waitForTimeout(300);
  const folder = new URL('.', page.url()).href;
  assert.ok(requests.length >= 10, requests.length + ' requests');
  assert.deepEqual(requests.filter((url) => !url.startsWith(folder)), []);
  await editor.close();
});
