// The test display as a desktop: a window manager (Openbox: small, and it keeps
// _NET_ACTIVE_WINDOW, so focus and "coming forward" mean what they mean on a desktop) and
// xdotool for what a person does with windows.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { until } from './harness.mjs';

// A window manager runs when the root window names a check window that still exists (a window
// manager that has ended leaves the root window's property behind).
function windowManagerRunning() {
  try {
    const m = /window id # (0x[0-9a-f]+)/i.exec(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }));
    if (!m) return false;
    execFileSync('xprop', ['-id', m[1], '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return true;
  } catch {
    return false;
  }
}

// Starts Openbox unless a window manager runs; resolves to a stop function.
export async function startWindowManager() {
  if (windowManagerRunning()) return () => {};
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const end = Date.now() + 10000;
  while (!windowManagerRunning()) {
    if (Date.now() > end) {
      wm.kill();
      throw new Error('openbox did not start');
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return () => wm.kill();
}

export function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, { timeout: 10000 }, (err, stdout) => (err ? reject(err) : resolve(stdout.trim())));
  });
}

export async function activePid() {
  try {
    return Number(await xdotool('getactivewindow', 'getwindowpid'));
  } catch {
    return 0;
  }
}

// The visible main window of the app process `pid`.
export async function mainWindowOf(pid) {
  return (await xdotool('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Tessaline$')).split('\n')[0];
}

export async function activate(pid) {
  await xdotool('windowactivate', await mainWindowOf(pid));
  await until(`window of ${pid} active`, async () => (await activePid()) === pid);
}

// Closes the app's window as a person does (Alt+F4: the window manager asks the window to close).
export async function closeWindow(pid) {
  await activate(pid);
  await xdotool('key', '--clearmodifiers', 'alt+F4');
}
