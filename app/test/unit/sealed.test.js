import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createSealedUpkeep } from '../../src/client/sealed.js';
import { verifierForProfileKey, dayNumber } from '../../src/client/access.js';
import { LOCAL_KEYS } from '../../src/state/local.js';
import { pipeline, person, ME, BOB, CAROL } from '../helpers/pipeline.js';
import { readPayload } from '../helpers/fake-engine.js';

// The page's local storage, for the flags the upkeep keeps.
const local = new Map();
globalThis.localStorage = {
  getItem: (k) => (local.has(k) ? local.get(k) : null),
  setItem: (k, v) => local.set(k, String(v)),
  removeItem: (k) => local.delete(k),
};
beforeEach(() => local.clear());

async function setup(options) {
  const p = await pipeline(options);
  const upkeep = createSealedUpkeep(p.rt);
  return { ...p, upkeep };
}

test('on connect the primary device makes a profile key, publishes its verifier once a day and shares it with own devices', async () => {
  const p = await setup({ session: { devices: { [ME]: { devices: [1, 2], caps: {} } } } });
  await p.upkeep.onConnect(p.session);
  const key = p.store.getState().settings.profileKey;
  assert.match(key, /^[A-Za-z0-9+/]{43}=$/);
  assert.match(p.host.vault.get('state/v1'), new RegExp(key.replace(/[+/]/g, '\\$&')), 'saved at once');
  const verifier = await verifierForProfileKey(key);
  assert.deepEqual(p.api.access, [verifier]);
  assert.equal(local.get(LOCAL_KEYS.accessTold), `${dayNumber(Date.now())}:${verifier}`);
  assert.equal(p.rt.sealed.serverSeals, true);
  const own = p.conn.sends.filter((s) => s.to === ME).map((s) => readPayload(s.body));
  assert.deepEqual(own.map((x) => [x.t, x.inner.t, x.inner.key]), [['sync', 'pk', key]]);
  await p.upkeep.onConnect(p.session);
  assert.equal(p.api.access.length, 1, 'not again the same day');
  assert.equal(p.conn.sends.filter((s) => s.to === ME).length, 1);
  assert.equal(p.store.getState().settings.profileKey, key, 'the key is kept');
});

test('a new key is told to known people; a blocked one gets a random key', async () => {
  const p = await setup({
    state: {
      contacts: [person(BOB, { known: true }), person(CAROL, { known: true })],
      chats: { [CAROL]: { id: CAROL, msgs: [], unread: 0, blocked: true } },
    },
    session: { devices: { [ME]: { devices: [1], caps: {} }, [BOB]: { devices: [1], caps: {} }, [CAROL]: { devices: [1], caps: {} } } },
  });
  p.store.setSettings({ profileKey: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=' });
  const verifier = await verifierForProfileKey(p.store.getState().settings.profileKey);
  local.set(LOCAL_KEYS.profileKeyTell, verifier);
  await p.upkeep.onConnect(p.session);
  const told = Object.fromEntries(p.conn.sends.map((s) => [s.to, readPayload(s.body)]));
  assert.equal(told[BOB].key, p.store.getState().settings.profileKey);
  assert.equal(told[CAROL].t, 'pk');
  assert.notEqual(told[CAROL].key, p.store.getState().settings.profileKey);
  assert.equal(local.get(LOCAL_KEYS.profileKeyTell), '', 'everyone told: cleared');
});

test('linked computers and servers without sealing skip the key steps', async () => {
  const linked = await setup({ deviceId: 2 });
  await linked.upkeep.onConnect(linked.session);
  assert.equal(linked.store.getState().settings.profileKey, undefined);
  assert.deepEqual(linked.api.access, []);
  const plain = await setup();
  plain.api.serverInfo = async () => ({ sealedSender: false });
  await plain.upkeep.onConnect(plain.session);
  assert.equal(plain.rt.sealed.serverSeals, false);
  assert.equal(plain.store.getState().settings.profileKey, undefined);
});

test('a chat blocked from another own device rotates the profile key and tells the others', async () => {
  const p = await setup({
    state: { contacts: [person(BOB, { known: true })], chats: { [BOB]: { id: BOB, msgs: [], unread: 0 } } },
    session: { devices: { [ME]: { devices: [1, 2], caps: {} }, [BOB]: { devices: [1], caps: {} } } },
  });
  await p.upkeep.onConnect(p.session);
  const first = p.store.getState().settings.profileKey;
  let rotated = null;
  p.rt.onBlocked = () => (rotated = p.upkeep.rotate());
  const { encodePayload } = await import('../../src/proto/codec.js');
  await p.receiver.receiveEnvelope({ serverId: 's1', from: ME, fromDevice: 2, type: 2, body: encodePayload({ v: 1, t: 'sync', chat: BOB, inner: { v: 1, t: 'flags', blocked: true } }), ts: Date.now(), ephemeral: false });
  assert.ok(rotated, 'blocking asked for a new key');
  await rotated;
  const second = p.store.getState().settings.profileKey;
  assert.equal(p.chat(BOB).blocked, true);
  assert.notEqual(second, first);
  assert.equal(p.api.access.at(-1), await verifierForProfileKey(second), 'the new verifier is published');
  const toBob = p.conn.sends.filter((s) => s.to === BOB).map((s) => readPayload(s.body));
  assert.equal(toBob.length, 1);
  assert.notEqual(toBob[0].key, second, 'the blocked person gets a random key, not the new one');
});
