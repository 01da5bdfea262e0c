// Figures for the host (not a test): cold start to first screen and memory, for the app and
// for the platform's floor (an empty WebKitGTK window, tl-empty-webview), measured the same way.
//   DISPLAY=... node tests/e2e/measure.mjs [runs=5] [subject...]
// subjects: app, floor (WebKit's defaults), floor-cpu (drawn on the CPU like the app), or
// floor:<tl-empty-webview options joined by ','> (e.g. floor:--no-acceleration,--memory-limit=100);
// default "app floor floor-cpu".
// Each run starts the program directly (no WebDriver) with its own home and data directory,
// inside one private session bus with an unlocked keyring, and with TESSALINE_STARTUP_TRACE=1:
// the program writes "startup: <ms since its process started> <step>" lines. Cold start is the
// "first screen" line (the page's own mark; the empty window's first frame). Memory is the sum
// of Pss from /proc/<pid>/smaps_rollup over the program and every process below it (WebKit's
// web and network processes), 3 s after the first screen.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const build = process.env.TL_BUILD ?? path.join(root, 'build/release');
const app = process.env.TL_APP ?? path.join(build, 'tl-desktop/tessaline');
const floorTool = process.env.TL_EMPTY_WEBVIEW ?? path.join(path.dirname(app), 'tl-empty-webview');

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
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
// CPU time (user + system) a process has used so far, in ms; a figure the machine's load
// does not inflate the way it inflates wall-clock time.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) / 100) * 1000;
  } catch {
    return 0;
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One start: resolves with the trace's steps and the memory after start.
async function once(command, args, doneStep, extraEnv = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tl-measure-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    TESSALINE_STARTUP_TRACE: '1',
    ...extraEnv,
  };
  const child = spawn(command, [...args.map((a) => a.replace('{home}', home))], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const steps = {};
  let buffered = '';
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${command}: no "${doneStep}" within 60 s`)), 60000);
      child.on('exit', (code) => reject(new Error(`${command} exited (${code}) before "${doneStep}"`)));
      child.stderr.on('data', (chunk) => {
        buffered += chunk;
        let nl;
        while ((nl = buffered.indexOf('\n')) >= 0) {
          const line = buffered.slice(0, nl);
          buffered = buffered.slice(nl + 1);
          const m = /^startup: (-?\d+) (.+)$/.exec(line);
          if (!m) continue;
          steps[m[2]] ??= Number(m[1]);
          if (m[2] === doneStep) {
            clearTimeout(timer);
            resolve();
          }
        }
      });
    });
    const cpu = tree(child.pid).reduce((sum, p) => sum + cpuMs(p), 0);
    await sleep(3000);
    const mib = tree(child.pid).reduce((sum, p) => sum + pssKiB(p), 0) / 1024;
    return { steps, mib, cpu };
  } finally {
    child.removeAllListeners('exit');
    const exited = new Promise((r) => child.once('exit', r));
    const all = tree(child.pid);
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    for (const pid of all) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

async function measure(subject, runs) {
  let command, args, done;
  let extraEnv = {};
  if (subject === 'app') {
    [command, args, done] = [app, ['--data-dir', '{home}/app'], 'first screen'];
  } else if (subject === 'floor-cpu') {
    // The floor drawn on the CPU the way the app draws by default.
    [command, args, done] = [floorTool, ['--no-acceleration'], 'first frame'];
    extraEnv = { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', GDK_GL: 'disable' };
  } else if (subject.startsWith('floor')) {
    const options = subject.includes(':') ? subject.slice(subject.indexOf(':') + 1).split(',') : [];
    [command, args, done] = [floorTool, options, 'first frame'];
  } else {
    throw new Error(`unknown subject ${subject}`);
  }
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(command, args, done, extraEnv));
  const starts = results.map((r) => r.steps[done]);
  const memory = results.map((r) => r.mib);
  console.log(`${subject}: cold start to ${done}: median ${median(starts)} ms (${starts.join(', ')})`);
  const cpu = results.map((r) => r.cpu);
  console.log(`${subject}: CPU time of the process tree until then: median ${median(cpu)} ms (${cpu.join(', ')})`);
  console.log(`${subject}: PSS of the process tree: median ${median(memory).toFixed(1)} MiB (${memory.map((x) => x.toFixed(1)).join(', ')})`);
  const names = Object.keys(results[0].steps).sort((a, b) => results[0].steps[a] - results[0].steps[b]);
  console.log(`${subject}: steps (median ms): ${names.map((n) => `${n} ${median(results.map((r) => r.steps[n] ?? NaN))}`).join(' | ')}`);
}

async function main() {
  const runs = Number(/^\d+$/.test(process.argv[2] ?? '') ? process.argv[2] : 5);
  const subjects = process.argv.slice(2).filter((a) => !/^\d+$/.test(a));
  // A first start warms the disk cache and the session bus's services for everyone alike.
  await once(floorTool, [], 'first frame').catch(() => {});
  for (const subject of subjects.length ? subjects : ['app', 'floor', 'floor-cpu']) await measure(subject, runs);
}

if (!process.env.TL_MEASURE_BUS) {
  // Once inside a private session bus with an unlocked keyring, like a desktop session.
  const inner = spawn(
    'dbus-run-session',
    ['--', 'bash', '-c', 'eval "$(printf measure | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"', '_',
      process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: ['ignore', 'inherit', 'inherit'], env: { ...process.env, TL_MEASURE_BUS: '1' } },
  );
  inner.on('exit', (code) => process.exit(code ?? 1));
} else {
  await main();
}
