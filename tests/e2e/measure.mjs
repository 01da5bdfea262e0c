// Measures the host's cold start and memory (not a test; run it through run.sh's display):
//   tests/e2e/run.sh is for tests; for figures: DISPLAY=... node tests/e2e/measure.mjs [runs]
// Cold start: from the app process's start to the page's first screen ('tl-first-screen'),
// and from the page's script start ('tl-script-start') to that first screen.
// Memory: proportional set size of the app and every process below it (WebKit's web and
// network processes), from /proc/<pid>/smaps_rollup, a few seconds after start.
import { readFileSync, readdirSync } from 'node:fs';
import { launch, removeDir, tempDir, waitFor } from './lib/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const ticks = 100;  // USER_HZ on Linux
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)];
}

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

function appPid(dataDir) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (cmd[0].endsWith('/tessaline') && cmd.includes(dataDir)) return Number(entry);
    } catch {}
  }
  throw new Error('app process not found');
}

function startMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) / ticks) * 1000;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const starts = [];
const fromScript = [];
const toNavigation = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const dir = tempDir();
  const app = await launch({ dataDir: dir });
  try {
    await waitFor(app.session, "performance.getEntriesByName('tl-first-screen').length > 0");
    const painted = await app.session.execute(
      "return performance.timeOrigin + performance.getEntriesByName('tl-first-screen')[0].startTime;",
    );
    fromScript.push(await app.session.execute(
      "return performance.getEntriesByName('tl-first-screen')[0].startTime - performance.getEntriesByName('tl-script-start')[0].startTime;",
    ));
    const pid = appPid(dir);
    starts.push(painted - startMs(pid));
    toNavigation.push((await app.session.execute('return performance.timeOrigin;')) - startMs(pid));
    await new Promise((r) => setTimeout(r, 3000));
    memory.push(tree(pid).reduce((sum, p) => sum + pssKiB(p), 0) / 1024);
  } finally {
    await app.close();
    removeDir(dir);
  }
}
console.log(`cold start to first screen: median ${median(starts).toFixed(0)} ms (${starts.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`process start to the page's navigation start: median ${median(toNavigation).toFixed(0)} ms`);
console.log(`page script start to first screen: median ${median(fromScript).toFixed(0)} ms (${fromScript.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`PSS of app + WebKit processes: median ${median(memory).toFixed(1)} MiB (${memory.map((x) => x.toFixed(1)).join(', ')})`);
