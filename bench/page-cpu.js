// CPU of the editor page while it meters stereo audio at 30 updates a second: the page runs in
// headless Chromium against the page tests' stand-in plug-in, and the CPU time of the browser's
// processes over the measuring window is printed as a fraction of one core. Run by hand:
//   node bench/page-cpu.js [seconds]
'use strict';

const fs = require('node:fs');
const { launch, openEditor } = require('../tests/page/support/harness');

const kClockTicks = 100; // USER_HZ on Linux

// Every process below this one: the browser and its renderer, GPU and utility processes.
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) if (parent === pid) found.push(child), walk(child);
  };
  walk(root);
  return found;
}

function processType(pid) {
  try {
    const type = /--type=([\w-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    return type ? type[1] : 'browser';
  } catch {
    return 'gone';
  }
}

function cpuByType(pids) {
  const byType = {};
  for (const pid of pids) {
    const type = processType(pid);
    byType[type] = (byType[type] || 0) + cpuSeconds([pid]);
  }
  return byType;
}

function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks / kClockTicks;
}

async function main() {
  const seconds = Number(process.argv[2]) || 10;
  const browser = await launch();
  try {
    const editor = await openEditor(browser, { viewport: { width: 1180, height: 640 } });
    await editor.page.waitForTimeout(1500); // start-up is not what is measured
    const pids = descendants(process.pid);
    const polls = editor.side.callsOf('getQvMeters').length;
    const cpu0 = cpuSeconds(pids);
    const types0 = cpuByType(pids);
    const t0 = process.hrtime.bigint();
    await editor.page.waitForTimeout(seconds * 1000);
    const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpu = cpuSeconds(pids) - cpu0;
    const rate = (editor.side.callsOf('getQvMeters').length - polls) / elapsed;
    console.log(`meter updates per second: ${rate.toFixed(1)}`);
    console.log(`browser processes: ${pids.length}, CPU ${cpu.toFixed(2)} s in ${elapsed.toFixed(1)} s`);
    const types1 = cpuByType(pids);
    for (const type of Object.keys(types1).sort()) {
      console.log(`  ${type}: ${((types1[type] - (types0[type] || 0)) / elapsed).toFixed(3)} of a core`);
    }
    console.log(`fraction of one core: ${(cpu / elapsed).toFixed(3)}`);
    await editor.close();
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
