// New accounts through the setup screen against a real server: the form's refusals, the
// first-account invite making the admin, an invite made by the admin, and finding each other.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { removeDir, waitFor } from './lib/harness.mjs';
import { startServer } from './lib/server.mjs';
import {
  account,
  chatWithMember,
  fillNewAccount,
  formProblem,
  goBackTo,
  makeInvite,
  setupLog,
  signUp,
  startApp,
  submitNewAccount,
} from './lib/people.mjs';

let server;
const apps = [];
before(async () => {
  server = await startServer();
});
after(async () => {
  for (const app of apps) {
    await app.close().catch(() => {});
    removeDir(app.dataDir);
  }
  if (server) await server.stop();
});

async function start(options) {
  const app = await startApp(server, options);
  apps.push(app);
  return app;
}

test('the form refuses wrong inputs with its own words, before asking the server', async () => {
  const app = await start({ invite: true });
  await fillNewAccount(app, {});
  // The host's defaults are in the form.
  await waitFor(app.session, 'document.querySelector(\'input[name="invite"]\').value !== ""');
  assert.equal(await app.session.execute('return document.querySelector(\'input[name="server"]\').value;'), server.url);
  assert.equal(await app.session.execute('return document.querySelector(\'input[name="invite"]\').value;'), server.firstInvite);
  const good = { server: server.url, invite: server.firstInvite, handle: 'alice', name: 'Alice', terms: true };
  const cases = [
    [{ server: '' }, 'enter your server address'],
    [{ server: 'https://exa mple.org' }, 'that server address does not look right'],
    [{ invite: '' }, 'enter the invite code you were given'],
    [{ handle: 'a' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ handle: 'no spaces' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ name: '   ' }, 'enter a display name'],
    [{ terms: false }, "agree to the server's terms of service and privacy policy first"],
  ];
  for (const [change, text] of cases) {
    await fillNewAccount(app, { ...good, ...change });
    await submitNewAccount(app);
    assert.equal(await formProblem(app), `> ${text}`, JSON.stringify(change));
    assert.equal(await setupLog(app), '', 'nothing was sent');
  }
  // The invite field reads what people type the way codes are written.
  await fillNewAccount(app, { invite: 'abcd-efgh-ijkl-o' });
  assert.equal(await app.session.execute('return document.querySelector(\'input[name="invite"]\').value;'), 'ABCD-EFGH-1JK1');
  // A well-formed invite the server does not know is refused by the server.
  await fillNewAccount(app, { ...good, invite: 'ABCD-EFGH-1JK1' });
  await submitNewAccount(app);
  await waitForLog(app, /> error: invite code is wrong, used up or expired/);
  assert.equal(await app.session.call('hasIdentity').then((r) => r.ok.value), false, 'no identity is left behind');
  // A server that is not there.
  await fillNewAccount(app, { ...good, server: 'https://127.0.0.1:1' });
  await submitNewAccount(app);
  await waitForLog(app, /> error: can't reach https:\/\/127\.0\.0\.1:1\. check the address and your connection/);
  await waitFor(app.session, 'document.querySelector(\'[data-step="new"] button[type="submit"]:not([disabled])\')');
});

async function waitForLog(app, pattern, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const log = await setupLog(app);
    if (pattern.test(log)) return log;
    if (Date.now() > end) assert.fail(`log never matched ${pattern}: ${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('the first invite makes the admin, who invites a second person; they find each other', async () => {
  const first = server.firstInvite;
  assert.match(first, /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/);
  const a = apps[0] ?? (await start({ invite: true }));
  // The form still holds what was typed last: the failed attempts above left their server.
  await signUp(a, { server: server.url, invite: first, handle: 'alice', name: 'Alice A.' });
  const alice = await account(a);
  assert.equal(alice.isAdmin, true);
  assert.equal(alice.server, server.url);
  assert.equal(server.firstInvite, '', 'the first invite is used up');

  const code = await makeInvite(a);
  assert.notEqual(code, first);

  // The used first invite no longer works for anyone.
  const b = await start();
  await fillNewAccount(b, { invite: first, handle: 'bob', name: 'Bob', terms: true });
  await submitNewAccount(b);
  await waitForLog(b, /> error: invite code is wrong, used up or expired/);
  // With the admin's invite it does.
  await signUp(b, { invite: code, handle: 'Bob', name: 'Bob B.' });
  const bob = await account(b);
  assert.equal(bob.isAdmin, false);
  assert.equal(bob.handle, 'bob', 'handles are lower-cased');

  // Each finds the other under ON YOUR SERVER and can open a chat.
  await chatWithMember(a, 'bob');
  assert.equal(await a.session.execute('return document.querySelector(\'[data-screen="thread"]\').dataset.chat;'), bob.accountId);
  await goBackTo(a, 'chats');
  await chatWithMember(b, 'alice');
  assert.equal(await b.session.execute('return document.querySelector(\'[data-screen="thread"]\').dataset.chat;'), alice.accountId);
});
