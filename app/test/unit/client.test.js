import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '../../src/client/index.js';
import { createStore } from '../../src/state/store.js';
import { translate } from '../../src/ui/i18n.js';
import { fakeEngineHost } from '../helpers/fake-engine.js';
import { createRelay } from '../helpers/relay.js';
import { flush, ME as A, BOB as B } from '../helpers/pipeline.js';

const running = [];
afterEach(() => {
  for (const c of running.splice(0)) c.session.stop();
});
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = async () => {
  for (let i = 0; i < 8; i++) {
    await flush(20);
    await new Promise((r) => setTimeout(r, 5));
  }
};

async function person(relay, id, other, { focused = false, stored } = {}) {
  const account = { server: 'https://relay.example', accountId: id, deviceId: 1, token: `tok-${id}`, handle: id === A ? 'ada' : 'bob', isAdmin: false };
  const host = fakeEngineHost({ focused, stored: stored || JSON.stringify({ account, settings: { myName: id === A ? 'Ada' : 'Bob' }, contacts: [], chats: {} }) });
  const store = createStore({ host, translate, log: () => {} });
  await store.loadState();
  const { RelaySocket, sockets } = relay.socketClass();
  const logs = [];
  const client = createClient({ store, call: host.call, version: '0.1.0', WebSocketImpl: RelaySocket, fetchImpl: relay.fetchImpl, log: (l) => logs.push(l) });
  running.push(client);
  return { host, store, client, sockets, logs, other, chat: (cid) => store.getState().chats[cid] };
}

test('two clients through a relay: statuses go sending, sent, delivered, read; unread follows', async () => {
  const relay = createRelay({ [A]: { token: `tok-${A}`, devices: [1] }, [B]: { token: `tok-${B}`, devices: [1] } });
  const ada = await person(relay, A, B);
  const bob = await person(relay, B, A);
  ada.store.updateState((s) => ({ ...s, contacts: [{ id: B, kind: 'dm', name: 'Bob', handle: 'bob' }, ...s.contacts] }));
  ada.client.session.start();
  bob.client.session.start();
  await settle();
  assert.equal(ada.store.getState().ui.connection, 'connected');
  assert.equal(ada.store.getState().contacts.some((c) => c.kind === 'self'), true, 'Note to Self is ensured');

  assert.equal(ada.client.sendText(B, 'hi bob'), true);
  const id = ada.chat(B).msgs[0].id;
  assert.equal(ada.chat(B).msgs[0].status, 'sending');
  await settle();
  const got = bob.chat(A);
  assert.equal(got.msgs[0].text, 'hi bob');
  assert.equal(got.msgs[0].id, id);
  assert.equal(got.unread, 1);
  assert.equal(bob.store.getState().contacts.find((c) => c.id === A).name, 'Ada', 'the name travels inside the message');
  await wait(200);
  await settle();
  assert.equal(relay.pending(B), 0, 'Bob acknowledged after saving');
  assert.equal(bob.host.journal.size, 0);
  await new Promise((r) => setTimeout(r, 450));
  await settle();
  assert.equal(ada.chat(B).msgs[0].status, 'delivered', 'the delivery receipt came back');

  bob.store.setUi({ screen: 'chats' });
  bob.client.openChat(A);
  await settle();
  assert.equal(bob.chat(A).unread, 0);
  assert.equal(ada.chat(B).msgs[0].status, 'read');

  const alerts = bob.host.args('notify');
  assert.deepEqual(alerts, [{ title: 'Tessaline', body: 'new encrypted message', silent: false, chat: A }]);
  assert.ok(relay.log.every((f) => f.t === 'send'));
  ada.client.session.stop();
  bob.client.session.stop();
});

test('offline: twenty messages wait on the server and arrive once, in order, when the receiver starts', async () => {
  const relay = createRelay({ [A]: { token: `tok-${A}`, devices: [1] }, [B]: { token: `tok-${B}`, devices: [1] } });
  const ada = await person(relay, A, B);
  ada.store.updateState((s) => ({ ...s, contacts: [{ id: B, kind: 'dm', name: 'Bob', handle: 'bob' }, ...s.contacts] }));
  ada.client.session.start();
  await settle();
  for (let i = 0; i < 20; i++) ada.client.sendText(B, `message ${i}`);
  await settle();
  assert.ok(ada.chat(B).msgs.every((m) => m.status === 'sent'));
  assert.equal(relay.pending(B), 21, 'the 20 messages and one offer of (no) picture');
  const bob = await person(relay, B, A);
  bob.client.session.start();
  await settle();
  await wait(200);
  await settle();
  assert.deepEqual(bob.chat(A).msgs.map((m) => m.text), Array.from({ length: 20 }, (_, i) => `message ${i}`));
  assert.equal(bob.chat(A).unread, 20);
  assert.equal(relay.pending(B), 0);
  // the same envelopes delivered again (a lost acknowledgement) change nothing
  bob.client.session.stop();
  ada.client.session.stop();
});

test('kept plaintexts in the engine journal are applied before the connection opens', async () => {
  const relay = createRelay({ [A]: { token: `tok-${A}`, devices: [1] }, [B]: { token: `tok-${B}`, devices: [1] } });
  const bob = await person(relay, B, A);
  const { encodePayload } = await import('../../src/proto/codec.js');
  bob.host.journal.set('e-old', { id: 'e-old', from: A, device: 1, ts: Date.now(), plaintext: encodePayload({ v: 1, t: 'msg', id: 'kept', ts: Date.now(), text: 'from last run' }), identityChanged: false });
  bob.client.session.start();
  assert.equal(bob.sockets.length, 0, 'no socket before the drain');
  await settle();
  assert.equal(bob.chat(A).msgs[0].text, 'from last run');
  assert.equal(bob.host.journal.size, 0);
  assert.equal(bob.sockets.length, 1);
  const methods = bob.host.calls.map(([m]) => m);
  assert.ok(methods.indexOf('inboxList') < methods.indexOf('inboxDone'));
  bob.client.session.stop();
});

test('saving a profile keeps the name on this computer and sends only the handle to the server', async () => {
  const relay = createRelay({ [A]: { token: `tok-${A}`, devices: [1] } });
  const ada = await person(relay, A, B);
  const puts = [];
  const fetchImpl = relay.fetchImpl;
  relay.fetchImpl = async (url, init) => {
    if (new URL(url).pathname === '/v2/me' && init.method === 'PUT') {
      puts.push(JSON.parse(init.body));
      return new Response('{}', { status: 200 });
    }
    return fetchImpl(url, init);
  };
  const client = createClient({ store: ada.store, call: ada.host.call, WebSocketImpl: relay.socketClass().RelaySocket, fetchImpl: relay.fetchImpl, log: () => {} });
  running.push(client);
  assert.equal(await client.saveProfile('   ', 'x'), false);
  assert.equal(ada.store.getState().ui.toast, 'name cannot be empty');
  await client.saveProfile('A'.repeat(70), 'b'.repeat(90));
  assert.equal(ada.store.getState().ui.toast, 'profile saved on this device', 'no session: saved here only');
  assert.equal(ada.store.getState().settings.myName.length, 64);
  assert.equal(ada.store.getState().settings.myAbout.length, 80);
  client.session.start();
  await settle();
  await client.saveProfile('Ada Lovelace', 'maths');
  assert.deepEqual(puts, [{ displayName: 'ada' }]);
  assert.equal(ada.store.getState().ui.toast, 'profile saved · your name goes only to the people you write to, end-to-end encrypted');
  client.session.stop();
});
