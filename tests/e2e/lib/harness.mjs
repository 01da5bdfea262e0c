// Starts real app instances under WebKit's WebDriver (inside the Xvfb display that run.sh
// provides), each with its own data directory, session bus and keyring.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const appBinary = process.env.TL_APP ?? path.join(root, 'build/release/tl-desktop/tessaline');
const wrapper = path.join(here, '..', 'app-wrapper.sh');

export function tempDir(prefix = 'tl-e2e-') {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitForPort(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => {
        s.end();
        resolve(true);
      });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// Launches the app on `dataDir`; resolves when its page has `lwDesktop` and is loaded.
export async function launch({ dataDir, keyring = true, extraArgs = [], capabilities = {} } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, TL_APP: appBinary, TL_E2E_KEYRING: keyring ? '1' : '0' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  try {
    await waitForPort(port, 10000);
    const session = await Session.create(`http://127.0.0.1:${port}`, {
      alwaysMatch: {
        ...capabilities,
        'webkitgtk:browserOptions': {
          binary: wrapper,
          args: ['--automation', '--data-dir', dataDir, ...extraArgs],
        },
      },
    });
    await waitFor(session, 'document.readyState === "complete" && typeof window.lwDesktop === "object"');
    return {
      session,
      driver,
      // Ends the WebDriver session, which closes the app. An app still there 5 s later (or after
      // a failed delete) is killed, so a stuck app never keeps the test run waiting.
      async close() {
        try {
          await session.delete();
        } finally {
          const end = Date.now() + 5000;
          while (appPid(driver.pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
          if (appPid(driver.pid)) await killApp(driver.pid).catch(() => {});
          driver.kill();
        }
      },
      // Ends the app at once with SIGKILL (no shutdown of its own), waits until it and the web
      // engine's processes below it are gone, and stops the driver.
      async crash() {
        await killApp(driver.pid);
        driver.kill();
      },
    };
  } catch (e) {
    driver.kill();
    throw e;
  }
}

// Polls `check` (sync or async) until it gives a truthy value, which it resolves to; after
// `timeoutMs` it fails naming `what`.
export async function until(what, check, timeoutMs = 20000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Polls the page until the expression holds. On a timeout, the error also gives the value of
// `show` (a page expression) at that moment, to tell what the page had instead.
export async function waitFor(session, expression, timeoutMs = 15000, show = null) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await session.execute(`return !!(${expression});`)) return;
    if (Date.now() > end) {
      const seen = show ? `; the page had ${JSON.stringify(await session.execute(`return (${show});`).catch((e) => String(e)))}` : '';
      throw new Error(`timed out waiting for ${expression}${seen}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Parent of every process, from /proc.
function parents() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // pid (comm) state ppid ...: comm may hold spaces and parentheses.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      map.set(Number(name), ppid);
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function descendants(pid) {
  const map = parents();
  const out = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    for (const [child, parent] of map) {
      if (parent === p) {
        out.push(child);
        todo.push(child);
      }
    }
  }
  return out;
}

function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

// Running (neither gone nor a zombie waiting for its parent).
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The app's process below the driver that started it (through the wrapper and its session bus).
export function appPid(driverPid) {
  const binary = realpathSync(appBinary);
  return descendants(driverPid).find((pid) => exeOf(pid) === binary) ?? 0;
}

// SIGKILL for the app below `driverPid`; resolves once it and its children have ended.
export async function killApp(driverPid, timeoutMs = 10000) {
  const pid = appPid(driverPid);
  if (!pid) throw new Error('the app process was not found');
  const below = descendants(pid);
  process.kill(pid, 'SIGKILL');
  const end = Date.now() + timeoutMs;
  for (;;) {
    const left = [pid, ...below].filter(alive);
    if (left.length === 0) return;
    if (Date.now() > end) {
      // The web engine's helpers normally leave with the app; these did not.
      for (const p of left) if (p !== pid) process.kill(p, 'SIGKILL');
      if (Date.now() > end + 2000) throw new Error(`processes ${left.join(', ')} outlived the app`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}
