import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac, createHash } from 'node:crypto';
import { checkNewAccount, normalizeInvite, createAccount, createLog, SETUP_TEXTS } from '../../src/client/setup.js';
import { accessKey, verifierForProfileKey } from '../../src/client/access.js';
import { createEngine } from '../../src/client/engine.js';
import { createStore } from '../../src/state/store.js';
import { fakeEngineHost } from '../helpers/fake-engine.js';
import { withServer } from '../helpers/server.js';
import { shareText, createInvites } from '../../src/client/invites.js';
import { isStorageFailure } from '../../src/client/errors.js';

const good = { server: 'chat.example.org', invite: 'ABCD-EFGH-JKMN', handle: 'Ada_1', name: 'Ada', terms: true };

test('the new-account form: wrong inputs in the order they are checked', () => {
  const cases = [
    [{ server: '' }, 'enter your server address'],
    [{ server: '   ' }, 'enter your server address'],
    [{ server: 'https://exa mple.org' }, 'that server address does not look right'],
    [{ server: 'https://[::1' }, 'that server address does not look right'],
    [{ server: '', invite: '' }, 'enter your server address'],
    [{ invite: '' }, 'enter the invite code you were given'],
    [{ invite: '', handle: '' }, 'enter the invite code you were given'],
    [{ handle: 'a' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ handle: 'x'.repeat(33) }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ handle: 'ada lovelace' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ handle: 'ada!' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ name: '  ' }, 'enter a display name'],
    [{ name: '', terms: false }, 'enter a display name'],
    [{ terms: false }, "agree to the server's terms of service and privacy policy first"],
    [{ handle: 'ADA.lovelace-1' }, null],
    [{ server: 'http://127.0.0.1:8443/path' }, null],
    [{}, null],
  ];
  for (const [change, expected] of cases) assert.equal(checkNewAccount({ ...good, ...change }), expected, JSON.stringify(change));
});

test('invite codes are normalised as they are typed', () => {
  const cases = [
    ['abcd-efgh-ijkl-o', undefined, 'ABCD-EFGH-1JK1', 14],
    ['abcd', undefined, 'ABCD', 4],
    ['abcde', undefined, 'ABCD-E', 6],
    ['o0Ilu', undefined, '0011-', 4],
    ['ab cd ef', undefined, 'ABCD-EF', 7],
    ['ABCDEF', 2, 'ABCD-EF', 2],
    ['ABCDEF', 5, 'ABCD-EF', 6],
    ['', undefined, '', 0],
    ['#$%', undefined, '', 0],
  ];
  for (const [typed, caret, value, at] of cases) {
    const out = normalizeInvite(typed, caret);
    if (typed === 'o0Ilu') {
      assert.equal(out.value, '0011', 'u is outside the alphabet');
      continue;
    }
    assert.deepEqual(out, { value, caret: at }, `${typed} @${caret}`);
  }
});

test('the access key and verifier follow their definition', async () => {
  const key = Buffer.alloc(32, 7).toString('base64');
  const expectedAccess = createHmac('sha256', Buffer.alloc(32, 7)).update('Tessaline sealed sender access key v1').digest().subarray(0, 16);
  assert.equal(await accessKey(key), expectedAccess.toString('base64'));
  assert.equal(await verifierForProfileKey(key), createHash('sha256').update(expectedAccess).digest('base64'));
  assert.equal(await accessKey('short'), null);
});

test('local storage failures are told by whole words', () => {
  const cases = [
    ['database is locked', true],
    ['disk I/O error', true],
    ['the vault is closed', true],
    ['Keystore unavailable', true],
    ['operation timed out', true],
    ['the disk is full', true],
    ['bad mac', false],
    ['fullness', false],
    ['restored key', false],
    ['duplicate_message: database locked', false],
    ['invalid message', false],
  ];
  for (const [text, expected] of cases) assert.equal(isStorageFailure(new Error(text)), expected, text);
});

// A tiny server for the setup flow: routes by path.
function setupServer({ valid = true, register } = {}) {
  const requests = [];
  const handler = (req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ path: req.url, body: body ? JSON.parse(body) : null });
      const send = (status, obj) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      if (req.url === '/v2/server') return send(200, { name: 'tl-server', version: '0.3.0', sealedSender: true });
      if (req.url === '/v2/invites/check') return send(200, { valid });
      if (req.url === '/v2/register') return register ? send(...register) : send(200, { accountId: 'aaaaaaaa-0000-4000-8000-000000000001', token: 'tok', handle: 'ada', isAdmin: true });
      return send(404, { error: 'not_found' });
    });
  };
  return { handler, requests };
}

async function runSetup(server, { identity = false } = {}) {
  const host = fakeEngineHost({ identity });
  const store = createStore({ host, log: () => {} });
  await store.loadState();
  let lines = [];
  const log = createLog((l) => (lines = l));
  let started = 0;
  const result = await createAccount({ ...good, server }, { engine: createEngine(host.call), store, startSession: () => started++, log }).then(
    (a) => ({ account: a }),
    (error) => ({ error }),
  );
  return { ...result, host, store, lines, started };
}

test('a new account: the log, the stored account and the session', async () => {
  const { handler, requests } = setupServer();
  await withServer(handler, async (origin) => {
    const host = origin.replace('http://', '');
    const r = await runSetup(origin, { identity: true });
    assert.equal(r.error, undefined);
    assert.deepEqual(r.lines, [
      `> contacting ${host} ... ok (tl-server v0.3.0)`,
      '> invite ABCD-EFGH-JKMN accepted ... ok',
      '> generating identity keypair (Curve25519) ... ok',
      '> generating 100 one-time prekeys + Kyber-1024 ... ok',
      '> sealing private keys in secure storage ... ok',
      '> uploading public keys ... ok',
      '> you are the server admin',
      '> welcome_',
    ]);
    const methods = r.host.calls.map(([m]) => m).filter((m) => !m.startsWith('secure'));
    assert.deepEqual(methods, ['hasIdentity', 'wipe', 'createIdentity', 'setAccountId'], 'a leftover identity is wiped first');
    assert.deepEqual(r.host.args('createIdentity'), [{ preKeyCount: 100 }]);
    const reg = requests.find((q) => q.path === '/v2/register').body;
    assert.deepEqual([reg.handle, reg.displayName, reg.invite, reg.registrationId], ['ada_1', 'ada_1', 'ABCD-EFGH-JKMN', 7]);
    const state = r.store.getState();
    assert.deepEqual(state.account, { server: origin, accountId: 'aaaaaaaa-0000-4000-8000-000000000001', deviceId: 1, token: 'tok', handle: 'ada', isAdmin: true });
    assert.equal(state.settings.myName, 'Ada');
    assert.equal(state.ui.prekeys, 100);
    assert.equal(r.started, 1);
    assert.match(r.host.vault.get('state/v1'), /"token":"tok"/, 'stored before the session starts');
  });
});

test('setup failures: the log ends with the error and a new identity is wiped', async () => {
  const cases = [
    { name: 'used invite', server: { valid: false }, error: SETUP_TEXTS.badInvite, wiped: false },
    { name: 'registration refused', server: { register: [409, { error: 'handle_taken', message: 'that handle is taken' }] }, error: 'that handle is taken', wiped: true },
  ];
  for (const c of cases) {
    const { handler } = setupServer(c.server);
    await withServer(handler, async (origin) => {
      const r = await runSetup(origin);
      assert.equal(r.error.message, c.error, c.name);
      assert.equal(r.lines.at(-1), `> error: ${c.error}`, c.name);
      assert.equal(r.host.count('wipe'), c.wiped ? 1 : 0, c.name);
      assert.equal(r.store.getState().account, null, c.name);
      assert.equal(r.started, 0, c.name);
    });
  }
  const r = await runSetup('http://127.0.0.1:9');
  assert.match(r.lines.at(-1), /^> error: can't reach http:\/\/127\.0\.0\.1:9/);
});

test('invites: reused within the run while an hour is left, and the share text', async () => {
  let now = 0;
  let made = 0;
  const session = { api: { createInvite: async (o) => ({ code: `CODE-${++made}-${o.uses}-${o.expiresInHours}`, expiresAt: now + 86400000 }) } };
  const invites = createInvites({ session: () => session, now: () => now });
  assert.equal((await invites.get()).code, 'CODE-1-1-24');
  now = 86400000 - 3600001;
  assert.equal((await invites.get()).code, 'CODE-1-1-24');
  now += 1;
  assert.equal((await invites.get()).code, 'CODE-2-1-24');
  assert.equal((await invites.get({ fresh: true })).code, 'CODE-3-1-24');
  assert.equal(
    shareText({ app: 'Tessaline', server: 'https://chat.example.org:8443', code: 'ABCD-EFGH-JKMN' }),
    'Join me on Tessaline (end-to-end encrypted).\n1. Get the app: https://chat.example.org:8443/download\n2. Server: chat.example.org:8443\n3. Invite code: ABCD-EFGH-JKMN (single use, 24 h)',
  );
});
