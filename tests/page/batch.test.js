'use strict';
// The batch view: files, output folder and options in, start and cancel, and rows that follow
// the polled status to the end.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

function rows(page) {
  return page.$$eval('.batch-row', (trs) =>
    trs.map((tr) => ({ state: tr.dataset.state, cells: [...tr.cells].map((td) => td.textContent.trim()) }))
  );
}

test('a batch started with its options runs every row to its end', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#tab-batch');
  assert.equal(await page.isDisabled('#batch-start'), true, 'nothing to start yet');
  await page.click('#batch-add-files');
  await eventually(async () => (await rows(page)).length === 4, 'four rows');
  // A file that has not run shows no measurement, not a level it never had.
  for (const r of await rows(page)) assert.deepEqual(r.cells.slice(1, 8), ['Queued', '–', '–', '–', '–', '–', '–'], r.cells[0]);
  await page.click('#batch-choose-out');
  await eventually(async () => (await page.textContent('#batch-out')) === 'C:\\Sessions\\Live\\Restored', 'output folder');
  await page.check('#batch-learn');
  await eventually(() => side.callsOf('batchSetOptions').length === 1, 'options sent');
  assert.deepEqual(side.callsOf('batchSetOptions')[0].params, [{ learnRails: true, sourceFormat: false }]);

  await page.click('#batch-start');
  await eventually(() => side.callsOf('batchStart').length === 1, 'started');
  assert.deepEqual(side.callsOf('batchStart')[0].params, [{ learnRails: true, sourceFormat: false }]);
  const seen = new Set();
  await eventually(async () => {
    for (const r of await rows(page)) seen.add(r.state);
    return !side.batch.running && (await rows(page)).every((r) => r.state !== 'queued' && r.state !== 'running');
  }, 'the batch ends', 15000);
  assert.ok(seen.has('running'), 'a running row was shown');
  const final = await rows(page);
  assert.deepEqual(final.map((r) => r.state), ['done', 'done', 'done', 'failed']);
  assert.match(final[0].cells[0], /^drums_oh\.wavWAV, 24-bit PCM, 48000 Hz, stereo  → drums_oh \(restored\)\.wav$/);
  assert.deepEqual(final[0].cells.slice(1, 8), ['Done', '120', '0', '0', '−0.31', '−0.4 dB', '+ −1.02  − −1.52']);
  assert.equal(final[1].cells[7], '+ −1.02  − –', 'one rail learned');
  assert.match(final[3].cells[0], /not a WAV file \(no RIFF header\)$/);
  assert.equal(await page.$eval('.batch-row[data-state="done"] progress', (p) => p.value), 1);
  assert.equal(await page.textContent('#batch-summary'), '4 files · 3 done · 1 failed');
  // Polling goes on while the view is open, and stops when it is not.
  await page.click('#tab-histogram');
  await page.waitForTimeout(400);
  const polls = side.callsOf('batchStatus').length;
  await page.waitForTimeout(600);
  assert.equal(side.callsOf('batchStatus').length, polls);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a running batch is polled with its view closed, can be cancelled, and locks the list', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  side.functions.batchAddFiles.call(side, []);
  side.advanceBatch = () => {}; // the file in work never finishes
  await page.click('#tab-batch');
  await eventually(async () => (await rows(page)).length === 4, 'rows');
  await page.click('#batch-start');
  await eventually(() => page.isEnabled('#batch-cancel'), 'cancel offered');
  assert.equal(await page.isDisabled('#batch-add-files'), true);
  assert.equal(await page.isDisabled('#batch-clear'), true);
  assert.equal(await page.isDisabled('.batch-row button'), true, 'rows cannot be removed while running');
  await page.click('#tab-repairs');
  const polls = side.callsOf('batchStatus').length;
  await eventually(() => side.callsOf('batchStatus').length > polls + 2, 'polled while running');
  await page.click('#tab-batch');
  await page.click('#batch-cancel');
  await eventually(async () => (await rows(page)).every((r) => r.state === 'cancelled'), 'all cancelled');
  assert.equal(await page.isEnabled('#batch-clear'), true);
  await page.click('[aria-label="Remove drums_oh.wav"]');
  await eventually(async () => (await rows(page)).length === 3, 'one removed');
  assert.deepEqual(side.callsOf('batchRemove')[0].params, [0]);
  await page.click('#batch-clear');
  await eventually(() => page.isVisible('#batch-empty'), 'empty list');
  await editor.close();
});

test('a start the plug-in refuses shows its reason', async () => {
  const overrides = { batchStart: () => ({ error: 'no files', started: false }), batchShowOutput: () => false };
  const editor = await openEditor(browser, { overrides });
  const { page, side } = editor;
  side.functions.batchAddFiles.call(side, []);
  side.batch.outDir = 'D:\\Not there yet';
  await page.click('#tab-batch');
  await eventually(() => page.isEnabled('#batch-start'), 'start offered');
  await page.click('#batch-start');
  await eventually(async () => (await page.textContent('#batch-error')) === 'no files', 'reason shown');
  await page.click('#batch-show-out');
  await eventually(async () => (await page.textContent('#batch-error')) === 'The output folder does not exist yet.', 'no folder');
  await editor.close();
});
