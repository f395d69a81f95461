// CPU of the editor page while it meters stereo audio at 30 updates a second, per engine and per
// process type, as fractions of one core over the measuring window. The page talks to the page
// tests' stand-in plug-in in both engines:
//  - chromium: headless Chromium, as the page tests run it (the engine of WebView2);
//  - webkit: the module's own Linux web view (the WebKitGTK helper embedded into an X window of
//    kqv_page_feed_host, from the release build) on an Xvfb server of its own, whose CPU is
//    shown apart.
// Run by hand:
//   node bench/page-cpu.js [seconds] [chromium|webkit|both]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { launch, openEditor } = require('../tests/page/support/harness');
const { NativeSide } = require('../tests/page/support/nativeSide');

const kClockTicks = 100; // USER_HZ on Linux
const kViewport = { width: 1180, height: 640 };
const kStartupMs = 1500; // start-up is not what is measured
const kPageFolder = path.resolve(__dirname, '../editor/page');
const kFeedHost =
  process.env.KQV_PAGE_FEED_HOST || path.resolve(__dirname, '../build/release/bench/kqv_page_feed_host');
const kXServerType = 'Xvfb';

// The fields of /proc/PID/stat after the program's name, which may hold spaces and brackets;
// null for a process gone meanwhile.
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// Every process below this one.
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    const fields = /^\d+$/.test(entry) ? statFields(entry) : null;
    if (fields) parents.set(Number(entry), Number(fields[1]));
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) if (parent === pid) found.push(child), walk(child);
  };
  walk(root);
  return found;
}

// Chromium's processes say their type on the command line; the browser's own says none.
function chromiumType(pid) {
  try {
    const type = /--type=([\w-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    return type ? type[1] : 'browser';
  } catch {
    return 'gone';
  }
}

// The WebKit side's processes are told apart by their programs.
function programType(pid) {
  try {
    return path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return 'gone';
  }
}

function cpuSeconds(pid) {
  const fields = statFields(pid);
  return fields ? (Number(fields[11]) + Number(fields[12])) / kClockTicks : 0; // utime, stime
}

// Measures every process below this one for the given time and prints the CPU per type.
async function measure(engine, side, typeOf, seconds) {
  const pids = descendants(process.pid);
  const start = new Map(pids.map((pid) => [pid, cpuSeconds(pid)]));
  const polls = side.callsOf('getQvMeters').length;
  const t0 = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const byType = {};
  for (const pid of pids) {
    const type = typeOf(pid);
    byType[type] = (byType[type] || 0) + (cpuSeconds(pid) - start.get(pid)) / elapsed;
  }
  const rate = (side.callsOf('getQvMeters').length - polls) / elapsed;
  console.log(`${engine}: ${rate.toFixed(1)} meter updates per second, ${pids.length} processes, ${elapsed.toFixed(1)} s`);
  for (const type of Object.keys(byType).sort()) console.log(`  ${type}: ${byType[type].toFixed(3)} of a core`);
  const total = (types) => types.reduce((sum, type) => sum + byType[type], 0);
  const page = Object.keys(byType).filter((type) => type !== kXServerType);
  console.log(`  fraction of one core: ${total(page).toFixed(3)}`);
  if (page.length < Object.keys(byType).length) console.log(`  with the X server: ${total(Object.keys(byType)).toFixed(3)}`);
}

async function runChromium(seconds) {
  const browser = await launch();
  try {
    const editor = await openEditor(browser, { viewport: kViewport });
    await editor.page.waitForTimeout(kStartupMs);
    await measure('chromium', editor.side, chromiumType, seconds);
    await editor.close();
  } finally {
    await browser.close();
  }
}

// An X server of its own, so that what drawing the page costs it is measured with the rest.
function startXServer() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    server.on('error', reject);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ server, display: ':' + text.trim() });
    });
  });
}

// The stand-in plug-in answering the page in the WebKit helper, through the feed host's stdio.
function feedHost(display) {
  const host = spawn(kFeedHost, [kPageFolder, String(kViewport.width), String(kViewport.height)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const send = (value) => host.stdin.write(JSON.stringify(value) + '\n');
  const side = new NativeSide();
  side.page = { viewportSize: () => kViewport, setViewportSize: async () => {} };
  side.evaluate = async (script) => send({ eval: script });
  host.stdin.on('error', () => {}); // the host has ended
  send({ bind: side.boundNames() });
  // The host waits for each answer before it takes the page's next message.
  readline.createInterface({ input: host.stdout }).on('line', async (line) => {
    const { method, params } = JSON.parse(line);
    side.calls.push({ method, params });
    const { result, rejected } = await side.answer(method, params);
    send(rejected ? { error: result } : { result: result === undefined ? null : result });
  });
  return { host, side };
}

async function runWebKit(seconds) {
  if (!fs.existsSync(kFeedHost)) {
    console.log(`webkit: skipped, ${kFeedHost} is not built (cmake --build --preset release)`);
    return;
  }
  const { server, display } = await startXServer();
  const { host, side } = feedHost(display);
  try {
    const deadline = Date.now() + 20000;
    while (!side.callsOf('getQvMeters').length) {
      if (Date.now() > deadline || host.exitCode !== null) throw new Error('the page in the WebKit helper never asked for meters');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await new Promise((resolve) => setTimeout(resolve, kStartupMs));
    await measure('webkit', side, programType, seconds);
  } finally {
    host.stdin.end();
    await new Promise((resolve) => (host.exitCode !== null ? resolve() : host.on('exit', resolve)));
    server.kill();
  }
}

async function main() {
  const seconds = Number(process.argv[2]) || 10;
  const engines = process.argv[3] && process.argv[3] !== 'both' ? [process.argv[3]] : ['chromium', 'webkit'];
  for (const engine of engines) {
    if (engine === 'chromium') await runChromium(seconds);
    else if (engine === 'webkit') await runWebKit(seconds);
    else throw new Error('unknown engine ' + engine + ': chromium, webkit or both');
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
