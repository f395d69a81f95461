'use strict';
// What the learning panel tells the user when a run has ended.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

function learn(state, seq, found, levelDb = [0, 0]) {
  return { learn: { applied: state === 2, found, levelDb, progress: state === 1 ? 0.5 : 1, seq, state } };
}

test('a run that found no rail says the thresholds are unchanged; the next run says what it found', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const result = () => page.textContent('#learn-result');
  await page.click('#learn-toggle');
  side.metersOverride = learn(1, 0, [false, false]);
  await eventually(async () => (await page.textContent('#learn-toggle')) === 'Stop learning', 'learning');
  side.metersOverride = learn(2, 1, [false, false]);
  await eventually(async () => (await result()) === 'No rails found: the thresholds are unchanged.', 'nothing found');
  assert.equal(await page.textContent('#learn-toggle'), 'Learn rails');

  await page.click('#learn-toggle');
  await eventually(async () => (await result()) === '', 'the old result cleared by a new start');
  side.metersOverride = learn(2, 2, [true, true], [-6.02, -7.96]);
  await eventually(async () => (await result()) === 'Learned: + −6.02 dBFS, − −7.96 dBFS', 'both rails');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});
