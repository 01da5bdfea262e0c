// The host as a person starts it: first run, the bridge, reopening, refusals, single instance.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { appBinary, launch, removeDir, tempDir, waitFor } from './lib/harness.mjs';

const dirs = [];
after(() => dirs.forEach(removeDir));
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

test('a second launch on the same data directory hands over and exits', async () => {
  const dir = dataDir();
  const app = await launch({ dataDir: dir });
  try {
    const started = Date.now();
    const code = await new Promise((resolve) => {
      const second = spawn(appBinary, ['--data-dir', dir], { stdio: 'ignore' });
      second.on('exit', (c) => resolve(c));
    });
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 5000, 'the second copy exits within the nudge time-out');
    // The first instance still answers.
    assert.equal((await app.session.call('appInfo')).ok.platform, 'linux');
  } finally {
    await app.close();
  }
});

test('without a keyring the key goes to a private file once the user agrees', async () => {
  const { execFile } = await import('node:child_process');
  const { existsSync, statSync } = await import('node:fs');
  const path = await import('node:path');
  const dir = dataDir();
  const launching = launch({ dataDir: dir, keyring: false });
  // Answer "Continue anyway" (the default button) in the "No secure key storage found" box.
  await new Promise((resolve, reject) => {
    execFile('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tessaline$', 'windowfocus', '--sync', 'key', 'Return'],
      { timeout: 20000 }, (err) => (err ? reject(err) : resolve()));
  });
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
