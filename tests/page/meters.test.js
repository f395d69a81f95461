'use strict';
// Meters, waveform, statistics, the histogram with its threshold lines, the repair view, rail
// learning and the trim fit, all from the stand-in plug-in's fixture data.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');
const fixtures = require('./support/fixtures');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

const kSilent = { fresh: false, in: [-200, -200], out: [-200, -200], tp: [-200, -200], slices: [], histSeq: 0, repSeq: 0 };

function frames(page, id) {
  return page.$eval('#' + id, (c) => c.kqvFrames || 0);
}

const kCanvases = ['wave-canvas', 'meter-canvas', 'histogram-canvas'];

function canvasFrames(page) {
  return Promise.all(kCanvases.map((id) => frames(page, id)));
}

// Pixels of a canvas column (in CSS pixels) that differ from the canvas background: nothing, or
// the well's colour where the canvas paints its own background.
function paintedRows(page, id, cssX, fromY, toY) {
  return page.$eval(
    '#' + id,
    (canvas, [x, y0, y1]) => {
      const well = getComputedStyle(document.documentElement).getPropertyValue('--well').trim();
      const back = [1, 3, 5].map((i) => parseInt(well.slice(i, i + 2), 16));
      const r = canvas.width / canvas.getBoundingClientRect().width;
      const data = canvas.getContext('2d').getImageData(Math.round(x * r), 0, 1, canvas.height).data;
      let painted = 0;
      for (let y = Math.round(y0 * r); y < Math.round(y1 * r); y++) {
        if (data[4 * y + 3] > 0 && back.some((v, i) => v !== data[4 * y + i])) painted++;
      }
      return painted / r;
    },
    [cssX, fromY, toY]
  );
}

test('the readouts and statistics show the polled meters, per channel or for one', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const text = (id) => page.textContent('#' + id);
  await eventually(async () => (await text('peak-in')) === '−1.0 | −1.1', 'input peaks');
  assert.equal(await text('peak-out'), '−0.4 | −0.6');
  assert.equal(await text('peak-tp'), '+0.6 | +0.4');
  assert.equal(await text('stat-regions'), '318 | 301');
  assert.equal(await text('stat-skipped'), '2 | 1');
  assert.equal(await text('stat-longest'), '37 | 41');
  assert.equal(await text('stat-clicks'), '12 | 9');
  assert.match(await text('stat-flagged'), /^4,\d{3} \| [34],\d{3}$/);
  assert.equal(await text('stat-latency'), '1536 smp · 32.0 ms');
  assert.equal(await text('stat-quality'), 'Balanced');
  assert.equal(await text('stat-overshoot'), '+1.96 dB');
  assert.equal(await page.$eval('#stat-overshoot', (n) => n.classList.contains('warn')), true);

  side.metersOverride = { ch: 1, q: 2, sw: true, regions: [7, 0], in: [-3.04, -200] };
  await eventually(async () => (await text('stat-regions')) === '7', 'one channel');
  assert.equal(await text('stat-quality'), 'High (switching)');
  assert.equal(await text('peak-in'), '−1.0', 'the held peak outlasts a lower reading');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// As the host's web view reports an editor it hides: the page's visibility changes.
function setHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('meters are asked about 30 times a second; a hidden page asks nothing and draws nothing until shown', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  // A running batch is polled too, with its view closed.
  await page.click('#tab-batch');
  await page.click('#batch-add-files');
  await page.click('#batch-start');
  await page.click('#tab-histogram');
  await page.waitForTimeout(300);
  const before = side.callsOf('getQvMeters').length;
  await page.waitForTimeout(1000);
  const perSecond = side.callsOf('getQvMeters').length - before;
  // Each poll waits for the previous answer, so a busy machine polls less, never more.
  assert.ok(perSecond >= 12 && perSecond <= 34, perSecond + ' polls in a second');
  assert.ok(side.callsOf('batchStatus').length > 0 && side.batch.running, 'the batch is polled while it runs');

  await setHidden(page, true);
  await page.waitForTimeout(100);
  const calls = side.calls.length;
  const drawn = await canvasFrames(page);
  await page.waitForTimeout(600);
  assert.deepEqual(side.calls.slice(calls), [], 'nothing asked while hidden');
  assert.deepEqual(await canvasFrames(page), drawn, 'nothing drawn while hidden');

  await setHidden(page, false);
  await eventually(() => side.callsOf('getQvMeters').length > before + perSecond + 5, 'polling again');
  await eventually(async () => (await frames(page, 'wave-canvas')) > drawn[0] + 5, 'the waveform scrolls again');
  await eventually(() => side.calls.slice(calls).some((c) => c.method === 'batchStatus'), 'the batch is polled again');
  await editor.close();
});

test('canvases are drawn at the pixel ratio, and again only when their data changed', async () => {
  const editor = await openEditor(browser, { deviceScaleFactor: 2, metersOverride: kSilent });
  const { page, side } = editor;
  const size = await page.$eval('#wave-canvas', (c) => [c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height]);
  assert.equal(size[0], Math.round(size[2]) * 2);
  assert.equal(size[1], Math.round(size[3]) * 2);
  await page.waitForTimeout(400);
  const still = await canvasFrames(page);
  await page.waitForTimeout(600);
  assert.deepEqual(await canvasFrames(page), still, 'nothing new, nothing drawn');

  side.metersOverride = null;
  // A half period of the fixture's sine is 126 columns, 12 a poll: enough polls to hold a peak.
  await eventually(async () => (await frames(page, 'wave-canvas')) > still[0] + 14, 'the waveform scrolls');
  assert.ok((await frames(page, 'meter-canvas')) > still[1]);
  // The newest column sits at the right edge, and the flagged fixture columns are marked.
  const width = size[2];
  assert.ok((await paintedRows(page, 'wave-canvas', width - 1, 0, size[3])) > 10);
  const flagged = await page.$eval('#wave-canvas', (canvas) => {
    const ctx = canvas.getContext('2d');
    const row = ctx.getImageData(0, canvas.height / 2 - 2, canvas.width, 1).data;
    let red = 0;
    for (let i = 0; i < row.length; i += 4) if (row[i] > 180 && row[i + 1] < 120) red++;
    return red;
  });
  assert.ok(flagged > 0, 'flag marks under the first lane');
  await editor.close();
});

// Scrolling moves the picture and paints only the new columns and the channel letters; what it
// leaves must be what drawing everything gives, also where a CSS pixel is not a whole pixel.
const kScrollCases = [
  { deviceScaleFactor: 1, channels: 2 },
  { deviceScaleFactor: 1.25, channels: 2 },
  { deviceScaleFactor: 1.5, channels: 2 },
  { deviceScaleFactor: 2, channels: 2 },
  { deviceScaleFactor: 1.5, channels: 1 },
];
for (const { deviceScaleFactor, channels } of kScrollCases) {
  test(`the scrolled waveform equals the whole drawing, pixel for pixel: ratio ${deviceScaleFactor}, ${channels} channel(s)`, async () => {
    const metersOverride = (poll) => ({ ch: channels, slices: fixtures.slices(channels, poll * 12, 12) });
    const editor = await openEditor(browser, { deviceScaleFactor, metersOverride });
    const { page, side } = editor;
    const width = await page.$eval('#wave-canvas', (c) => c.getBoundingClientRect().width);
    // 12 columns a poll: scrolled until the oldest columns have left the canvas.
    await eventually(async () => (await frames(page, 'wave-canvas')) > width / 12 + 5, 'the waveform scrolls', 10000);
    side.metersOverride = { fresh: false, slices: [] };
    await page.waitForTimeout(200);
    const scrolled = await frames(page, 'wave-canvas');
    await page.$eval('#wave-canvas', (c) => (window.scrolledPixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
    await side.hostChanges(103, 0); // Link off, the thresholds equal: the same rails, drawn whole
    await eventually(async () => (await frames(page, 'wave-canvas')) > scrolled, 'drawn whole');
    const differing = await page.$eval('#wave-canvas', (c) => {
      const whole = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const pixels = [];
      for (let i = 0; i < whole.length; i += 4) {
        if (whole.slice(i, i + 4).some((v, j) => v !== window.scrolledPixels[i + j])) pixels.push(`${(i / 4) % c.width},${Math.floor(i / 4 / c.width)}`);
      }
      return { count: pixels.length, first: pixels.slice(0, 5) };
    });
    assert.deepEqual(differing, { count: 0, first: [] });
    assert.deepEqual(editor.errors, []);
    await editor.close();
  });
}

test('the histogram draws the counts by level and both thresholds', async () => {
  const editor = await openEditor(browser);
  const { page } = editor;
  await eventually(() => editor.side.callsOf('getQvHistogram').length > 0, 'counts fetched');
  await page.waitForTimeout(200);
  const box = await page.$eval('#histogram-canvas', (c) => ({ w: c.getBoundingClientRect().width, h: c.getBoundingClientRect().height }));
  const x = (db) => 8 + ((db + 12) / 12.3) * (box.w - 16);
  const mid = 8 + (box.h - 28) / 2;
  // The positive rail's spike at -1.02 dBFS fills the upper half; above it the fixture has none.
  assert.ok((await paintedRows(page, 'histogram-canvas', x(-1.02), 8, mid - 1)) > (mid - 8) * 0.9);
  assert.equal(await paintedRows(page, 'histogram-canvas', x(-0.6), 8 + 20, mid - 1), 0);
  // Negative counts stop at -1.52 dBFS.
  assert.ok((await paintedRows(page, 'histogram-canvas', x(-1.8), mid + 2, box.h - 20)) > 5);
  assert.equal(await paintedRows(page, 'histogram-canvas', x(-1.2), mid + 2, box.h - 20), 0);
  // Both threshold lines at -0.01 dBFS, in both halves.
  assert.ok((await paintedRows(page, 'histogram-canvas', x(-0.01), 8, box.h - 20)) > (box.h - 28) * 0.9);
  await editor.close();
});

test('dragging a threshold line on the histogram edits that threshold', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  const box = await page.locator('#histogram-canvas').boundingBox();
  const x = (db) => box.x + 8 + ((db + 12) / 12.3) * (box.width - 16);
  const upper = box.y + 30;
  const lower = box.y + box.height - 40;

  const drag = async (fromDb, toDb, y) => {
    side.clearCalls();
    await page.mouse.move(x(fromDb), y);
    await page.mouse.down();
    await page.mouse.move((x(fromDb) + x(toDb)) / 2, y);
    await page.mouse.move(x(toDb), y);
    await page.mouse.up();
    return eventually(() => side.callsOf('endEdit').length && side.callsOf('beginEdit', 'performEdit', 'endEdit'), 'drag ends');
  };

  // Link on: the lower line is the positive threshold as well.
  let edits = await drag(-0.01, -3, lower);
  assert.deepEqual(edits.map((c) => c.params[0]), [101, 101, 101, 101]);
  assert.ok(Math.abs(side.values.get(101) * 36 - 30 - -3) < 0.05, 'Threshold + near -3 dBFS');
  assert.equal(await page.textContent('[data-param="101"] .knob-readout'), (side.values.get(101) * 36 - 30).toFixed(2).replace('-', '−') + ' dBFS');

  await side.hostChanges(103, 0);
  await page.waitForTimeout(100);
  edits = await drag(-0.01, -5, lower);
  assert.ok(edits.every((c) => c.params[0] === 102), 'Link off: the lower line is Threshold -');
  assert.ok(Math.abs(side.values.get(102) * 36 - 30 - -5) < 0.05);

  // Away from the lines a press drags nothing.
  side.clearCalls();
  await page.mouse.move(x(-8), upper);
  await page.mouse.down();
  await page.mouse.move(x(-7), upper);
  await page.mouse.up();
  await page.waitForTimeout(100);
  assert.deepEqual(side.callsOf('beginEdit'), []);
  await editor.close();
});

test('the repair view steps through the stored records and shows their facts', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#tab-repairs');
  await eventually(async () => (await page.textContent('#repair-position')) === '1 of 5', 'the newest repair');
  assert.equal(await page.textContent('#repair-length'), '64 smp · 1.33 ms');
  assert.equal(await page.textContent('#repair-level'), '−1.01 dBFS');
  assert.equal(await page.isDisabled('#repair-newer'), true);
  await page.click('#repair-older');
  await eventually(async () => (await page.textContent('#repair-position')) === '2 of 5', 'one older');
  assert.equal(await page.textContent('#repair-channel'), 'R');
  assert.deepEqual(side.callsOf('getQvRepair').at(-1).params, [1]);
  for (let i = 0; i < 3; i++) await page.click('#repair-older');
  await eventually(async () => (await page.textContent('#repair-position')) === '5 of 5', 'the oldest');
  assert.equal(await page.isDisabled('#repair-older'), true);

  // After a reset the plug-in holds none; the view says so instead of keeping a stale record.
  side.repairCount = 0;
  await page.click('#repair-newest');
  await eventually(async () => (await page.textContent('#repair-position')) === '0 of 0', 'no records');
  assert.equal(await page.textContent('#repair-length'), '–');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('learning starts and stops, shows its progress and then the learned levels', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#learn-toggle');
  await eventually(() => side.callsOf('qvLearn').length === 1, 'learning asked for');
  assert.deepEqual(side.callsOf('qvLearn')[0].params, [true]);
  side.metersOverride = { learn: { applied: false, found: [false, false], levelDb: [0, 0], progress: 0.4, seq: 0, state: 1 } };
  await eventually(async () => (await page.$eval('#learn-progress', (p) => !p.hidden && p.value)) === 0.4, 'progress shown');
  assert.equal(await page.textContent('#learn-toggle'), 'Stop learning');

  side.metersOverride = { learn: { applied: true, found: [true, false], levelDb: [-1.02, 0], progress: 1, seq: 1, state: 2 } };
  await eventually(async () => (await page.textContent('#learn-result')) === 'Learned: + −1.02 dBFS, − not found', 'levels shown');
  assert.equal(await page.textContent('#learn-toggle'), 'Learn rails');
  assert.equal(await page.isHidden('#learn-progress'), true);

  side.metersOverride = { learn: { applied: false, found: [true, false], levelDb: [-1.02, 0], progress: 0.1, seq: 1, state: 1 } };
  await eventually(async () => (await page.textContent('#learn-toggle')) === 'Stop learning', 'learning again');
  await page.click('#learn-toggle');
  await eventually(() => side.callsOf('qvLearn').length === 2, 'stop asked for');
  assert.deepEqual(side.callsOf('qvLearn')[1].params, [false]);
  await editor.close();
});

test('fit trim reports what it set, or that nothing was measured; reset clears the totals', async () => {
  const editor = await openEditor(browser);
  const { page, side } = editor;
  await page.click('#fit-trim');
  await eventually(async () => (await page.textContent('#fit-result')) === 'Trim set to −2.1 dB', 'fitted');
  side.functions.qvFit = () => ({ ok: false, overshootDb: -200, trimDb: 0 });
  await page.click('#fit-trim');
  await eventually(async () => (await page.textContent('#fit-result')) === 'Nothing measured yet.', 'nothing to fit');

  side.metersOverride = { ...kSilent, regions: [0, 0], overshoot: -200 };
  await page.click('#reset-stats');
  await eventually(() => side.callsOf('qvReset').length === 1, 'reset sent');
  await eventually(async () => (await page.textContent('#peak-in')) === '−inf | −inf', 'held peaks cleared');
  assert.equal(await page.textContent('#stat-regions'), '0 | 0');
  assert.equal(await page.textContent('#stat-overshoot'), '−inf');
  await editor.close();
});
