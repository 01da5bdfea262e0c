// The host as a person starts it: first run, the bridge, reopening, refusals, single instance.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { appBinary, launch, removeDir, root, tempDir, until, waitFor } from './lib/harness.mjs';
import { activate, activePid, startWindowManager, xdotool } from './lib/desktop.mjs';

const dirs = [];
after(() => dirs.forEach(removeDir));

let stopWindowManager = () => {};
before(async () => {
  stopWindowManager = await startWindowManager();
});
after(() => stopWindowManager());
function dataDir() {
  const d = tempDir();
  dirs.push(d);
  return d;
}

test('first run opens without a dialog and the page reaches the host, vault and engine', async () => {
  const dir = dataDir();
  const app = await launch({ dataDir: dir });
  try {
    const info = await app.session.call('appInfo');
    assert.equal(info.ok.platform, 'linux');
    assert.match(info.ok.version, /^\d+\.\d+\.\d+$/);

    assert.deepEqual(await app.session.call('secureSet', { key: 'state/e2e', value: '{"a":1}' }), { ok: null });
    assert.deepEqual(await app.session.call('secureGet', { key: 'state/e2e' }), { ok: { value: '{"a":1}' } });
    assert.deepEqual(await app.session.call('secureGet', { key: 'state/BAD' }), { error: 'bad key' });
    assert.deepEqual(await app.session.call('noSuchMethod'), { error: 'unknown call' });
    const deep = await app.session.executeAsync(
      `const done = arguments[0];
       let a = {}; for (let i = 0; i < 100000; i++) a = [a];
       window.lwDesktop.call('appInfo', { a }).then((v) => done({ ok: v }), (e) => done({ error: e.message }));`,
    );
    assert.deepEqual(deep, { error: 'bad argument' });

    const created = await app.session.call('createIdentity', { preKeyCount: 5 });
    assert.ok(created.ok, JSON.stringify(created));
    assert.deepEqual(await app.session.call('hasIdentity'), { ok: { value: true } });
  } finally {
    await app.close();
  }

  // The same data directory reopened keeps both.
  const again = await launch({ dataDir: dir });
  try {
    assert.deepEqual(await again.session.call('secureGet', { key: 'state/e2e' }), { ok: { value: '{"a":1}' } });
    assert.deepEqual(await again.session.call('hasIdentity'), { ok: { value: true } });
  } finally {
    await again.close();
  }
});

test('the embedded web UI boots in the app and keeps its state in the vault', async () => {
  const app = await launch({ dataDir: dataDir() });
  try {
    await waitFor(app.session, 'document.querySelector("#root") && document.querySelector("#root").children.length > 0');
    // The page saves its whole state under state/v1 through secureSet once it has loaded.
    let saved;
    for (let i = 0; i < 50 && !saved?.ok?.value; i++) {
      saved = await app.session.call('secureGet', { key: 'state/v1' });
      if (!saved?.ok?.value) await new Promise((r) => setTimeout(r, 100));
    }
    const state = JSON.parse(saved.ok.value);
    assert.equal(state.account, null);
    assert.equal(typeof state.settings, 'object');
    const shot = await app.session.screenshot();
    assert.ok(shot.length > 1000);
    if (process.env.TL_E2E_SHOTS) {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(`${process.env.TL_E2E_SHOTS}/first-screen.png`, Buffer.from(shot, 'base64'));
    }
  } finally {
    await app.close();
  }
});

test('callers without the launch secret are refused', async () => {
  const app = await launch({ dataDir: dataDir() });
  try {
    // Page code that goes around lwDesktop straight to the message handler.
    const direct = await app.session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.lw.postMessage('{"m":"appInfo","a":{}}')
         .then((v) => done({ ok: v }), (e) => done({ error: String(e.message || e) }));`,
    );
    assert.deepEqual(direct, { error: 'not allowed' });
    const forged = await app.session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.lw.postMessage('{"s":"00","m":"appInfo","a":{}}')
         .then((v) => done({ ok: v }), (e) => done({ error: String(e.message || e) }));`,
    );
    assert.deepEqual(forged, { error: 'not allowed' });
    // lwDesktop cannot be replaced by page code.
    const replaced = await app.session.execute(
      `try { window.lwDesktop = null; } catch {}
       try { Object.defineProperty(window, 'lwDesktop', { value: 1 }); } catch {}
       return typeof window.lwDesktop.call;`,
    );
    assert.equal(replaced, 'function');
    // Navigation away from the app's origin is refused; the page stays on the app.
    await app.session.execute(`window.location.href = 'https://example.invalid/';`);
    await new Promise((r) => setTimeout(r, 300));
    assert.match(await app.session.url(), /^app:\/\/localhost\//);
  } finally {
    await app.close();
  }
});

// The process of the app started on `dir` (the wrapper execs it, so its pid is the app's).
function appPid(dir) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (cmd[0].endsWith('/tessaline') && cmd.includes(dir)) return Number(entry);
    } catch {}
  }
  throw new Error(`no app running on ${dir}`);
}

test('a second launch brings the first window forward and exits', async () => {
  const dir = dataDir();
  const otherDir = dataDir();
  const first = await launch({ dataDir: dir });
  const other = await launch({ dataDir: otherDir });
  try {
    const firstPid = appPid(dir);
    const otherPid = appPid(otherDir);
    await activate(otherPid);
    await first.session.execute(
      `window.__fronts = 0; window.addEventListener('lw-window-front', () => { window.__fronts += 1; });`,
    );

    const started = Date.now();
    const code = await new Promise((resolve) => {
      const second = spawn(appBinary, ['--data-dir', dir], { stdio: 'ignore' });
      second.on('exit', (c) => resolve(c));
    });
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 5000, 'the second copy exits within the nudge time-out');
    await until('the first window comes forward', async () => (await activePid()) === firstPid);
    await waitFor(first.session, 'window.__fronts === 1');

    // One event per focus gain, none on losing focus.
    for (let i = 2; i <= 4; i++) {
      await activate(otherPid);
      await activate(firstPid);
      await waitFor(first.session, `window.__fronts >= ${i}`);
    }
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await first.session.execute('return window.__fronts;'), 4);
    assert.equal((await first.session.call('focused')).ok, true);
    await activate(otherPid);
    assert.equal((await first.session.call('focused')).ok, false);
  } finally {
    await other.close();
    await first.close();
  }
});

test('without a keyring the key goes to a private file once the user agrees', async () => {
  const { existsSync, statSync } = await import('node:fs');
  const path = await import('node:path');
  const dir = dataDir();
  const launching = launch({ dataDir: dir, keyring: false });
  // Answer "Continue anyway" (the default button) in the "No secure key storage found" box.
  // (xdotool may trip over a window that goes away while it walks the tree: try again.)
  const end = Date.now() + 30000;
  for (;;) {
    try {
      const found = (await xdotool('search', '--onlyvisible', '--name', '^Tessaline$')).split('\n')[0];
      await xdotool('windowfocus', '--sync', found, 'key', 'Return');
      break;
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  const app = await launching;
  try {
    assert.equal((await app.session.call('appInfo')).ok.platform, 'linux');
    const keyFile = path.join(dir, 'vault.key');
    assert.ok(existsSync(keyFile));
    assert.equal(statSync(keyFile).mode & 0o777, 0o600);
    assert.equal(statSync(keyFile).size, 44);
    assert.ok(existsSync(path.join(dir, 'vault.db')));
  } finally {
    await app.close();
  }
});

test('a private authority is trusted for the default server only when asked for', async () => {
  const { execFileSync } = await import('node:child_process');
  const { readFileSync } = await import('node:fs');
  const https = await import('node:https');
  const path = await import('node:path');
  const certs = dataDir();
  execFileSync(path.join(root, 'tl-desktop/tests/make_test_ca.sh'), [certs], { stdio: 'ignore' });
  const server = https.createServer(
    { cert: readFileSync(path.join(certs, 'leaf.pem')), key: readFileSync(path.join(certs, 'leaf.key')) },
    (req, res) => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': 'app://localhost', 'Content-Type': 'text/plain' });
      res.end('pong');
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  const ping = (app) =>
    app.session.executeAsync(
      `const done = arguments[0];
       const late = setTimeout(() => done({ error: 'no answer within 10 s' }), 10000);
       fetch('${origin}/ping').then((r) => r.text()).then((t) => done({ ok: t }), (e) => done({ error: String(e) }))
         .finally(() => clearTimeout(late));`,
    );
  try {
    const trusting = await launch({
      dataDir: dataDir(),
      extraArgs: ['--default-server', origin, '--trust-ca', path.join(certs, 'ca.pem'), '--setup-invite', 'E2E-INVITE'],
    });
    try {
      const info = (await trusting.session.call('appInfo')).ok;
      assert.equal(info.defaultServer, origin);
      assert.equal(info.setupInvite, 'E2E-INVITE');
      assert.deepEqual(await ping(trusting), { ok: 'pong' });
    } finally {
      await trusting.close();
    }
    for (const extra of [[], ['--trust-ca', path.join(certs, 'other-ca.pem')]]) {
      const plain = await launch({ dataDir: dataDir(), extraArgs: ['--default-server', origin, ...extra] });
      try {
        const result = await ping(plain);
        assert.ok(result.error, `${extra.join(' ') || 'no authority'}: ${JSON.stringify(result)}`);
      } finally {
        await plain.close();
      }
    }
  } finally {
    server.closeAllConnections();
    server.close();
  }
});
