'use strict';
// The layout reflows between the smallest and the largest editor size: every control and
// readout lies inside the window and inside the panels that hold it, and none covers another.

const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openEditor, eventually } = require('./support/harness');

let browser;
test.before(async () => (browser = await launch()));
test.after(() => browser.close());

const kSizes = [
  { width: 960, height: 560 },
  { width: 1180, height: 640 },
  { width: 3840, height: 2400 },
];

// Runs in the page: the boxes of what the user reads and operates, and every problem found.
function layoutProblems(rootSelector) {
  const root = document.querySelector(rootSelector);
  const selector = [
    'button', 'input', 'select', 'progress', 'canvas', '[role="slider"]', 'h2', 'h3', 'dt', 'dd',
    '.control-label', '.knob-readout', '.legend li', '.note', '.path', '#batch-summary', 'th', 'td > span',
  ].join(',');
  const visible = (node) => {
    const box = node.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    if (node.closest('[hidden], .visually-hidden')) return false;
    if (node.matches('.note') && node.textContent.trim() === '') return false;
    return getComputedStyle(node).visibility !== 'hidden';
  };
  const nodes = [...root.querySelectorAll(selector)].filter(visible);
  const name = (node) => node.id || node.getAttribute('aria-label') || node.textContent.trim().slice(0, 24) || node.tagName;
  const problems = [];
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const inside = (box, outer) => box.left >= outer.left - 0.5 && box.top >= outer.top - 0.5 && box.right <= outer.right + 0.5 && box.bottom <= outer.bottom + 0.5;
  for (const node of nodes) {
    const box = node.getBoundingClientRect();
    const scroller = node.closest('[data-scroll]');
    if (!scroller && !inside(box, view)) problems.push(`${name(node)} leaves the window`);
    for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) {
      if (up === scroller) break;
      const style = getComputedStyle(up);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      if (!inside(box, up.getBoundingClientRect())) {
        problems.push(`${name(node)} is cut by ${up.id || up.className}`);
        break;
      }
    }
  }
  // Within a scrolling list only its own rows may be out of sight, not the list itself.
  for (const scroller of root.querySelectorAll('[data-scroll]')) {
    if (visible(scroller) && !inside(scroller.getBoundingClientRect(), view)) problems.push(`${scroller.id || scroller.className} leaves the window`);
  }
  const leaves = nodes.filter((node) => !nodes.some((other) => other !== node && node.contains(other)));
  for (let i = 0; i < leaves.length; i++) {
    for (let j = i + 1; j < leaves.length; j++) {
      const a = leaves[i].getBoundingClientRect();
      const b = leaves[j].getBoundingClientRect();
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) problems.push(`${name(leaves[i])} overlaps ${name(leaves[j])}`);
    }
  }
  return { problems, count: nodes.length };
}

for (const viewport of kSizes) {
  test(`at ${viewport.width} x ${viewport.height} nothing is cut or covered, in every view`, async () => {
    const editor = await openEditor(browser, { viewport });
    const { page, side } = editor;
    side.functions.batchAddFiles.call(side, []);
    side.batch.outDir = 'C:\\Sessions\\Live\\Restored for the client, final versions';
    await eventually(async () => (await page.textContent('#stat-regions')) === '318 | 301', 'meters shown');
    for (const view of ['histogram', 'repairs', 'batch']) {
      await page.click('#tab-' + view);
      await page.waitForTimeout(150);
      const { problems, count } = await page.evaluate(layoutProblems, '.app');
      assert.ok(count > 60, `${view}: ${count} boxes measured`);
      assert.deepEqual(problems, [], view);
    }
    // The popovers lie over the panels by design; what they hold must fit as well.
    for (const [button, popover] of [['#preset-button', '#preset-popover'], ['#settings-button', '#settings-popover']]) {
      await page.click(button);
      const { problems, count } = await page.evaluate(layoutProblems, popover);
      assert.ok(count > 5, `${popover}: ${count} boxes measured`);
      assert.deepEqual(problems, [], popover);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(editor.errors, []);
    await editor.close();
  });
}
