// Opens the editor page from the source tree in headless Chromium with a stand-in plug-in, and
// collects every script error the page raises.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');
const { NativeSide } = require('./nativeSide');

const kPageUrl = pathToFileURL(path.resolve(__dirname, '../../../editor/page/index.html')).href;

function chromiumPath() {
  const candidates = (process.env.PATH || '').split(path.delimiter).map((dir) => path.join(dir, 'chromium'));
  candidates.push('/usr/lib/chromium/chromium', '/usr/bin/chromium');
  return candidates.find((file) => fs.existsSync(file));
}

function launch() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

// Loads the page and waits until every panel has started. options go to NativeSide; viewport
// and deviceScaleFactor to the browser context.
async function openEditor(browser, options = {}) {
  const { viewport = { width: 1180, height: 640 }, deviceScaleFactor = 1, ...sideOptions } = options;
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  const side = new NativeSide(sideOptions);
  await side.install(page);
  await page.goto(kPageUrl);
  await page.waitForSelector('html[data-ready="true"]');
  return { page, side, errors, close: () => context.close() };
}

// Waits until check() holds, polling; fails with the message when it never does.
async function eventually(check, message, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('never happened: ' + message);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

module.exports = { launch, openEditor, eventually, kPageUrl };
