// Writes screenshots of the editor with fixture data in every panel, at the smallest, the default
// and a large size, one per view: node tests/page/take-screenshots.js [folder]
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { launch, openEditor, eventually } = require('./support/harness');

const kSizes = [
  { width: 960, height: 560 },
  { width: 1180, height: 640 },
  { width: 1920, height: 1080 },
];

async function main() {
  const folder = path.resolve(process.argv[2] || 'build/page-screenshots');
  fs.mkdirSync(folder, { recursive: true });
  const browser = await launch();
  try {
    for (const viewport of kSizes) {
      const editor = await openEditor(browser, { viewport });
      const { page, side } = editor;
      side.metersOverride = (poll) => (poll > 6 ? { learn: { applied: true, found: [true, true], levelDb: [-1.02, -1.52], progress: 1, seq: 1, state: 2 } } : {});
      await page.click('#tab-batch');
      await page.click('#batch-add-files');
      await page.click('#batch-choose-out');
      await page.click('#batch-start');
      await eventually(async () => (await side.batchStatus()).running === false, 'the batch ends');
      await page.click('#tab-repairs');
      await page.click('#tab-histogram');
      await page.waitForTimeout(600);
      const name = `${viewport.width}x${viewport.height}`;
      for (const view of ['histogram', 'repairs', 'batch']) {
        await page.click('#tab-' + view);
        await page.waitForTimeout(400);
        await page.screenshot({ path: path.join(folder, `editor-${name}-${view}.png`) });
      }
      await page.click('#preset-button');
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(folder, `editor-${name}-presets.png`) });
      await page.click('#settings-button');
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(folder, `editor-${name}-settings.png`) });
      if (editor.errors.length) console.error(name, editor.errors);
      await editor.close();
    }
  } finally {
    await browser.close();
  }
  console.log('screenshots in', folder);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
