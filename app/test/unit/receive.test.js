import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pipeline, person, flush, ME, BOB, CAROL } from '../helpers/pipeline.js';
import { readPayload, sealedBody, sendError } from '../helpers/fake-engine.js';
import { encodePayload } from '../../src/proto/codec.js';
import { NOTICES } from '../../src/client/receive.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_700_000_000_000 }));
afterEach(() => mock.timers.reset());

const tick = async (ms) => {
  mock.timers.tick(ms);
  await flush();
};

let serial = 0;
function envelope(payload, extra = {}) {
  serial += 1;
  return { serverId: `s${serial}`, from: BOB, fromDevice: 1, type: 2, body: encodePayload(payload), ts: Date.now(), ephemeral: false, ...extra };
}
const msg = (id, extra = {}) => ({ v: 1, t: 'msg', id, ts: Date.now(), text: `hello ${id}`, ...extra });

test('a received message is stored, saved, and only then acknowledged to the server and the engine', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB, { name: 'Bob' })] } });
  const env = envelope(msg('m1', { name: 'Bobby' }));
  await p.receiver.receiveEnvelope(env);
  const chat = p.chat(BOB);
  assert.equal(chat.msgs[0].text, 'hello m1');
  assert.equal(chat.msgs[0].sts, env.ts);
  assert.equal(chat.unread, 1);
  assert.equal(p.store.getState().contacts[0].name, 'Bobby', 'the display name is taken over');
  assert.equal(chat.msgs.at(-1).text, 'hello m1');
  assert.equal(p.host.journal.size, 1, 'the engine keeps the plaintext until it is stored');
  assert.deepEqual(p.conn.acks, []);
  const savesBefore = p.host.count('secureSet');
  await tick(150);
  assert.equal(p.host.count('secureSet'), savesBefore + 1, 'saved first');
  assert.deepEqual(p.conn.acks, [[env.serverId]]);
  assert.equal(p.host.journal.size, 0);
  const saveIndex = p.host.calls.findLastIndex(([m]) => m === 'secureSet');
  const doneIndex = p.host.calls.findIndex(([m]) => m === 'inboxDone');
  assert.ok(saveIndex < doneIndex, 'inboxDone after the save');
});

test('ack batching with a failing save: nothing is acknowledged until a save succeeds, then all together', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] } });
  p.host.failSaves = 1000;
  const a = envelope(msg('a'));
  const b = envelope(msg('b'));
  await p.receiver.receiveEnvelope(a);
  await tick(150);
  assert.deepEqual(p.conn.acks, [], 'the save failed');
  assert.deepEqual(p.receiver.pendingAcks(), [a.serverId], 'the id went back into the batch');
  await p.receiver.receiveEnvelope(b);
  await tick(4999);
  assert.deepEqual(p.conn.acks, []);
  await tick(1);
  assert.deepEqual(p.conn.acks, [], 'failed again after 5 s; the back-off doubles to 10 s');
  assert.deepEqual(p.receiver.pendingAcks(), [a.serverId, b.serverId]);
  p.host.failSaves = 0;
  await tick(9999);
  assert.deepEqual(p.conn.acks, []);
  assert.equal(p.host.count('inboxDone'), 0);
  await tick(1);
  assert.deepEqual(p.conn.acks, [[a.serverId, b.serverId]], 'all waiting ids together');
  assert.equal(p.host.journal.size, 0);
  const c = envelope(msg('c'));
  p.host.failSaves = 1000;
  await p.receiver.receiveEnvelope(c);
  await tick(150);
  p.host.failSaves = 0;
  await tick(5000);
  assert.deepEqual(p.conn.acks.at(-1), [c.serverId], 'the back-off returned to 5 s after the success');
});

test('the same envelope twice gives one message; an engine duplicate is acknowledged', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] } });
  const env = envelope(msg('m1'));
  await p.receiver.receiveEnvelope(env);
  await p.receiver.receiveEnvelope({ ...env, serverId: 'again' });
  p.host.decryptErrors.push('duplicate_message: already decrypted');
  await p.receiver.receiveEnvelope({ ...env, serverId: 'dup' });
  await tick(150);
  assert.equal(p.chat(BOB).msgs.length, 1);
  assert.equal(p.chat(BOB).unread, 1);
  assert.deepEqual(p.conn.acks, [[env.serverId, 'again', 'dup']]);
});

test('storage failures are retried after 5 and 10 s and acknowledged only at the end', async () => {
  const cases = [
    { name: 'locked twice then opens', errors: ['database is locked', 'database is locked'], stored: true, acked: true, line: false },
    { name: 'locked three times: fails for good, acknowledged with a line', errors: ['database is locked', 'database is locked', 'database is locked'], stored: false, acked: true, line: true },
    { name: 'a bad message is not retried', errors: ['invalid message: bad mac'], stored: false, acked: true, line: true, retries: 0 },
  ];
  for (const c of cases) {
    const p = await pipeline({ state: { contacts: [person(BOB)] } });
    p.host.decryptErrors = c.errors.slice();
    const env = envelope(msg('m1'));
    await p.receiver.receiveEnvelope(env);
    if (c.retries !== 0) {
      assert.deepEqual(p.conn.acks, [], `${c.name}: not acknowledged while retrying`);
      assert.equal(p.host.count('decrypt'), 1);
      await tick(4999);
      assert.equal(p.host.count('decrypt'), 1, c.name);
      await tick(1);
      assert.equal(p.host.count('decrypt'), 2, `${c.name}: second try after 5 s`);
      await tick(9999);
      assert.equal(p.host.count('decrypt'), 2, c.name);
      await tick(1);
      assert.equal(p.host.count('decrypt'), 3, `${c.name}: third try 10 s later`);
    }
    await tick(150);
    const texts = p.chat(BOB)?.msgs.map((m) => m.text) || [];
    assert.equal(texts.includes('hello m1'), c.stored, c.name);
    assert.equal(texts.includes(NOTICES.line), c.line, c.name);
    assert.deepEqual(p.conn.acks, c.acked ? [[env.serverId]] : [], c.name);
    if (c.retries !== 0) assert.ok(p.logs.includes(`receive: ${NOTICES.retrying}`), c.name);
  }
});

test('a sealed message whose sender certificate cannot be fetched stays on the server', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] }, session: { certificateFails: true } });
  const env = { serverId: 'sealed1', type: 6, from: '', body: sealedBody(BOB, 1, msg('m1')), ts: Date.now(), ephemeral: false };
  await p.receiver.receiveEnvelope(env);
  await tick(5000);
  await tick(10000);
  await tick(150);
  assert.equal(p.host.count('sealedDecrypt'), 0);
  assert.deepEqual(p.conn.acks, []);
  assert.ok(p.logs.includes(`receive: ${NOTICES.stays}`));
  p.api.certificateFails = false;
  await p.receiver.receiveEnvelope({ ...env, serverId: 'sealed2' });
  await tick(150);
  assert.equal(p.chat(BOB).msgs[0].text, 'hello m1', 'sealed messages name their sender');
  assert.deepEqual(p.conn.acks, [['sealed2']]);
});

test('failure notices are rate-limited', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB), person(CAROL)] } });
  const bad = (from, type = 2) => ({ serverId: `x${++serial}`, from, fromDevice: 1, type, body: type === 6 ? '{' : 'AA==', ts: Date.now(), ephemeral: false });
  p.host.decryptErrors = ['bad mac', 'bad mac', 'bad mac'];
  await p.receiver.receiveEnvelope(bad(BOB));
  await p.receiver.receiveEnvelope(bad(BOB));
  await p.receiver.receiveEnvelope(bad(CAROL));
  const lines = (id) => (p.chat(id)?.msgs || []).filter((m) => m.text === NOTICES.line).length;
  assert.equal(lines(BOB), 1, 'one line per sender per 10 minutes');
  assert.equal(lines(CAROL), 1);
  await tick(600000);
  p.host.decryptErrors = ['bad mac'];
  await p.receiver.receiveEnvelope(bad(BOB));
  assert.equal(lines(BOB), 2, 'again after 10 minutes');

  p.host.decryptErrors = ['bad mac', 'bad mac'];
  await p.receiver.receiveEnvelope(bad(BOB, 6));
  assert.equal(p.store.getState().ui.toast, NOTICES.sealedToast);
  await tick(3000);
  assert.equal(p.store.getState().ui.toast, '');
  await p.receiver.receiveEnvelope(bad(BOB, 6));
  assert.equal(p.store.getState().ui.toast, '', 'one sealed toast per 10 minutes');
});

test('receipt ordering: statuses only go up', async () => {
  const own = (id, status) => ({ id, from: 'me', ts: 1, text: id, status });
  const p = await pipeline({
    state: {
      contacts: [person(BOB), person(CAROL)],
      chats: { [BOB]: { id: BOB, unread: 0, msgs: [own('a', 'sent'), own('b', 'read'), own('c', 'delivered'), own('d', 'sending'), { id: 'e', from: BOB, ts: 1, text: 'x' }] } },
    },
  });
  const receipt = (ids, status, from = BOB) => p.receiver.receiveEnvelope(envelope({ v: 1, t: 'receipt', ids, status }, { from }));
  const before = p.chat(BOB);
  await receipt(['b'], 'read');
  assert.equal(p.chat(BOB), before, 'a read receipt for a read message changes nothing');
  await receipt(['a', 'b', 'c', 'd', 'e'], 'delivered');
  assert.deepEqual(p.chat(BOB).msgs.map((m) => m.status), ['delivered', 'read', 'delivered', 'delivered', undefined]);
  await receipt(['a'], 'read', CAROL);
  assert.equal(p.msg(BOB, 'a').status, 'delivered', 'another person cannot confirm these messages');
  await receipt(['a', 'c'], 'read');
  assert.deepEqual(p.chat(BOB).msgs.map((m) => m.status), ['read', 'read', 'read', 'delivered', undefined]);
});

test('delivery receipts are batched for 400 ms, chunked by 500 and dropped after 5 failures', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] }, session: { devices: { [BOB]: { devices: [1], caps: {} }, [ME]: { devices: [1], caps: {} } } } });
  for (let i = 0; i < 501; i++) await p.receiver.receiveEnvelope(envelope(msg(`m${i}`)));
  await tick(399);
  assert.equal(p.conn.sends.length, 0);
  await tick(1);
  const receipts = p.conn.sends.map((s) => readPayload(s.body));
  assert.deepEqual(receipts.map((r) => [r.t, r.status, r.ids.length]), [['receipt', 'delivered', 500], ['receipt', 'delivered', 1]]);

  p.conn.behave = () => sendError('server_error', 'down');
  await p.receiver.receiveEnvelope(envelope(msg('late')));
  await tick(400);
  for (let i = 0; i < 3; i++) await p.receiver.flushReceipts();
  assert.deepEqual([...p.receiver.pendingReceipts().get(BOB)], ['late'], 'kept after 4 failures');
  await p.receiver.flushReceipts();
  assert.equal(p.receiver.pendingReceipts().has(BOB), false, 'dropped at the fifth');
  p.conn.open = false;
  await p.receiver.receiveEnvelope(envelope(msg('offline')));
  for (let i = 0; i < 8; i++) await p.receiver.flushReceipts();
  assert.deepEqual(p.receiver.pendingReceipts().get(BOB), ['offline'], 'failures while offline do not count');
});

test('opening a chat with 1200 unread: 3 read-receipt chunks and 2 own-device copies', async () => {
  const msgs = Array.from({ length: 1200 }, (_, i) => ({ id: `i${i}`, from: BOB, ts: i + 1, text: 't' }));
  const p = await pipeline({
    state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs, unread: 1200 } } },
    session: { devices: { [BOB]: { devices: [1], caps: {} }, [ME]: { devices: [1, 2], caps: {} } } },
  });
  p.receiver.markRead(BOB);
  await flush();
  const sent = p.conn.sends.map((s) => ({ to: s.to, p: readPayload(s.body) }));
  const toBob = sent.filter((s) => s.to === BOB);
  const toMe = sent.filter((s) => s.to === ME);
  assert.deepEqual(toBob.map((s) => s.p.ids.length), [500, 500, 200]);
  assert.ok(toBob.every((s) => s.p.t === 'receipt' && s.p.status === 'read'));
  assert.deepEqual(toMe.map((s) => [s.p.inner.t, s.p.inner.status, s.p.inner.ids.length]), [['receipt', 'read', 500], ['receipt', 'read', 500]]);
  assert.equal(toMe[0].p.inner.ids[0], 'i200', 'the copy covers the last 1000');
  assert.equal(p.chat(BOB).unread, 0);
  assert.ok(p.chat(BOB).msgs.every((m) => m.status === 'read'));
  assert.equal(p.chat(BOB).msgs.filter((m) => m.readTold).length, 1000);
});

test('a failed read-receipt chunk puts the previous statuses back; receipts off sends none', async () => {
  const msgs = [{ id: 'a', from: BOB, ts: 1, text: 't' }];
  const p = await pipeline({ state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs, unread: 1 } } }, session: { devices: { [BOB]: { devices: [1], caps: {} } } } });
  p.conn.behave = () => sendError('forbidden');
  p.receiver.markRead(BOB);
  assert.equal(p.msg(BOB, 'a').status, 'read', 'marked read at once');
  await flush();
  assert.equal(p.msg(BOB, 'a').status, undefined);
  const q = await pipeline({ state: { settings: { receipts: false }, contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs, unread: 1 } } } });
  q.receiver.markRead(BOB);
  await flush();
  assert.equal(q.conn.sends.filter((s) => s.to === BOB).length, 0);
  assert.equal(q.chat(BOB).unread, 0);
});

test('a message in the open chat with the window in front: unread stays 0 and the read receipt goes at once', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs: [], unread: 0 } } },
    host: { focused: true },
    session: { devices: { [BOB]: { devices: [1], caps: {} } } },
  });
  p.store.setUi({ screen: 'thread', active: BOB });
  await p.receiver.receiveEnvelope(envelope(msg('m1')));
  await flush();
  assert.equal(p.chat(BOB).unread, 0);
  const read = p.conn.sends.map((s) => readPayload(s.body)).filter((x) => x.t === 'receipt' && x.status === 'read');
  assert.deepEqual(read.map((r) => r.ids), [['m1']]);
  assert.equal(p.host.count('notify'), 0, 'no alert while in front');
});

test('alerts: content, silence, muting and host failures', async () => {
  const cases = [
    { name: 'content hidden', settings: {}, notify: { title: 'Tessaline', body: 'new encrypted message', silent: false } },
    { name: 'content shown', settings: { showContent: true }, notify: { title: 'Bob', body: 'hello m1', silent: false } },
    { name: 'sounds off', settings: { sounds: false }, notify: { title: 'Tessaline', body: 'new encrypted message', silent: true } },
    { name: 'silent chat', settings: {}, chat: { silent: true }, notify: { title: 'Tessaline', body: 'new encrypted message', silent: true } },
    { name: 'alerts off', settings: { notify: false }, notify: null, attention: true },
    { name: 'muted chat', settings: {}, chat: { muted: true }, notify: null, attention: false },
    { name: 'host has no alerts', settings: {}, host: { notifyThrows: true, focused: 'throw' }, notify: { title: 'Tessaline', body: 'new encrypted message', silent: false } },
  ];
  for (const c of cases) {
    const p = await pipeline({
      state: { settings: c.settings, contacts: [person(BOB, { name: 'Bob' })], chats: { [BOB]: { id: BOB, msgs: [], unread: 0, ...c.chat } } },
      host: c.host,
    });
    await p.receiver.receiveEnvelope(envelope(msg('m1')));
    await flush();
    const notes = p.host.args('notify');
    assert.deepEqual(notes, c.notify ? [{ ...c.notify, chat: BOB }] : [], c.name);
    assert.equal(p.host.count('attention'), c.attention === false ? 0 : 1, c.name);
    assert.equal(p.chat(BOB).msgs.length, 1, `${c.name}: the message is stored whatever the alert did`);
  }
});

test('kept messages are applied at start and released after the save', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] } });
  const entry = (id, payload) => ({ id, from: BOB, device: 1, ts: Date.now(), plaintext: encodePayload(payload), identityChanged: false });
  p.host.journal.set('k1', entry('k1', msg('m1')));
  p.host.journal.set('k2', null);
  p.host.journal.set('k3', entry('k3', msg('m3')));
  await p.receiver.drainKept();
  assert.deepEqual(p.chat(BOB).msgs.map((m) => m.id), ['m1', 'm3']);
  assert.deepEqual(p.host.args('inboxDone'), [{ ids: ['k1', 'k3'] }]);
  assert.ok(p.logs.some((l) => l.startsWith(`receive: ${NOTICES.kept}`)));
  await p.receiver.drainKept();
  assert.equal(p.chat(BOB).msgs.length, 2, 'a second run adds nothing');
});

test('kept messages stay in the journal when saving fails', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] } });
  p.host.journal.set('k1', { id: 'k1', from: BOB, device: 1, ts: Date.now(), plaintext: encodePayload(msg('m1')), identityChanged: false });
  p.host.failSaves = 1;
  await p.receiver.drainKept();
  assert.equal(p.host.count('inboxDone'), 0);
  assert.equal(p.host.journal.size, 1);
});

test('own actions from other devices', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, unread: 3, msgs: [{ id: 'x', from: BOB, ts: 1, text: 'a' }, { id: 'y', from: BOB, ts: 2, text: 'b' }, { id: 'z', from: BOB, ts: 3, text: 'c' }] } } },
  });
  const sync = (inner) => p.receiver.receiveEnvelope(envelope({ v: 1, t: 'sync', chat: BOB, inner }, { from: ME, fromDevice: 2 }));
  await sync({ v: 1, t: 'msg', id: 'mine', ts: Date.now(), text: 'sent elsewhere' });
  assert.deepEqual(p.msg(BOB, 'mine'), { id: 'mine', from: 'me', ts: Date.now(), text: 'sent elsewhere', status: 'sent' });
  await sync({ v: 1, t: 'receipt', ids: ['x'], status: 'read' });
  assert.equal(p.chat(BOB).unread, 2, 'the newest is not among them: the last unread not listed');
  assert.deepEqual([p.msg(BOB, 'x').status, p.msg(BOB, 'x').readTold], ['read', true]);
  await sync({ v: 1, t: 'receipt', ids: ['z'], status: 'read' });
  assert.equal(p.chat(BOB).unread, 0, 'the newest read: zero');
  await sync({ v: 1, t: 'flags', muted: true });
  assert.equal(p.chat(BOB).muted, true);
  await sync({ v: 1, t: 'hide', target: 'y' });
  assert.equal(p.msg(BOB, 'y'), undefined);
  // someone else cannot send a sync, and the own account sends nothing else
  await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'sync', chat: BOB, inner: { v: 1, t: 'hide', target: 'x' } }));
  await p.receiver.receiveEnvelope(envelope(msg('fromme'), { from: ME }));
  assert.ok(p.msg(BOB, 'x'));
  assert.equal(p.msg(ME, 'fromme'), undefined);
});

test('typing, timers and profile keys from others', async () => {
  const KEY = 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=';
  const p = await pipeline({ state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, unread: 0, msgs: [] } } } });
  await tick(400);
  const saves = p.host.count('secureSet');
  await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'typing' }, { ephemeral: true }));
  assert.equal(p.chat(BOB).typingUntil, Date.now() + 5000);
  await tick(1000);
  assert.equal(p.host.count('secureSet'), saves, 'typing alone schedules no save');
  for (const [seconds, line] of [[3600, 'messages now vanish after 1 hour'], [90, 'messages now vanish after 2 min'], [0, 'disappearing messages off'], [172800, 'messages now vanish after 2 days']]) {
    await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'timer', seconds }));
    assert.equal(p.chat(BOB).timer, seconds);
    assert.equal(p.chat(BOB).msgs.at(-1).text, line);
  }
  await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'pk', key: KEY }));
  assert.equal(p.store.getState().contacts[0].profileKey, KEY);
  await tick(150);
  assert.equal(p.conn.acks.flat().length, 5, 'the ephemeral typing envelope is not acknowledged');
});

test('a blocked sender: messages ignored, receipts still apply; unknown senders become contacts', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, unread: 0, blocked: true, msgs: [{ id: 'o', from: 'me', ts: 1, text: 'x', status: 'sent' }] } } },
    session: { user: () => ({ displayName: 'Carol\u200b C', handle: 'carol' }) },
  });
  await p.receiver.receiveEnvelope(envelope(msg('m1')));
  await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'receipt', ids: ['o'], status: 'delivered' }));
  assert.deepEqual(p.chat(BOB).msgs.map((m) => [m.id, m.status]), [['o', 'delivered']]);
  await p.receiver.receiveEnvelope(envelope(msg('c1'), { from: CAROL }));
  const carol = p.store.getState().contacts.find((c) => c.id === CAROL);
  assert.deepEqual([carol.name, carol.handle, carol.kind], ['Carol C', 'carol', 'dm']);
  assert.equal(p.chat(CAROL).msgs[0].id, 'c1');
});

test('message times are clamped to the server time and expiry uses the smaller timer', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, unread: 0, msgs: [], timer: 3600 } } } });
  const now = Date.now();
  await p.receiver.receiveEnvelope(envelope(msg('future', { ts: now + 3600000, expire: 60 })));
  await p.receiver.receiveEnvelope(envelope(msg('past', { ts: 0 })));
  assert.equal(p.msg(BOB, 'future').ts, now + 60000);
  assert.equal(p.msg(BOB, 'future').expiresAt, now + 60000);
  assert.equal(p.msg(BOB, 'past').ts, now - 2678400000);
  assert.equal(p.msg(BOB, 'past').expiresAt, now + 3600000);
});

test('an identity change on receipt marks the chat once', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, unread: 0, msgs: [], verified: true } } } });
  const plaintext = encodePayload(msg('m1'));
  await p.receiver.applyPlaintext(BOB, 1, { plaintext, identityChanged: true }, Date.now());
  await p.receiver.applyPlaintext(BOB, 1, { plaintext: encodePayload(msg('m2')), identityChanged: true }, Date.now());
  const lines = p.chat(BOB).msgs.filter((m) => m.system).map((m) => m.text);
  assert.deepEqual(lines, ['safety number changed · sending to them is paused until you verify']);
  await p.receiver.applyPlaintext(BOB, 1, { plaintext: encodePayload(msg('m3')), identityChanged: true, identityReplaced: true }, Date.now());
  assert.equal(p.chat(BOB).msgs.filter((m) => m.system).at(-1).text, 'safety number changed again · verify before trusting what they send');
  assert.equal(p.chat(BOB).verified, false);
});

test('the engine is told about at most 1000 ids per call', async () => {
  const p = await pipeline();
  const ids = Array.from({ length: 2500 }, (_, i) => `id${i}`);
  await p.rt.engine.inboxDone(ids);
  assert.deepEqual(p.host.args('inboxDone').map((a) => a.ids.length), [1000, 1000, 500]);
  assert.deepEqual(p.host.args('inboxDone').flatMap((a) => a.ids), ids);
});

test('feature payloads from others go through the conversation rules', async () => {
  const STS = Date.now();
  const base = () => ({
    contacts: [person(BOB, { name: 'Bob' }), person(CAROL, { name: 'Carol' })],
    chats: {
      [BOB]: {
        id: BOB,
        unread: 0,
        msgs: [
          { id: 'b1', from: BOB, ts: STS - 10, sts: STS - 10, text: 'original' },
          { id: 'o1', from: 'me', ts: STS - 5, text: 'mine', status: 'read' },
          { id: 'f1', from: BOB, ts: STS - 4, sts: STS - 4, text: '[photo] a.jpg', att: { id: 'ATT1', kind: 'photo', name: 'a.jpg' } },
          { id: 'd1', from: BOB, ts: STS - 3, text: '', deleted: true },
          { id: 's1', from: 'system', ts: STS - 2, text: 'line', system: true },
        ],
      },
    },
  });
  const cases = [
    { name: 'an edit from the author', payload: { v: 1, t: 'edit', target: 'b1', text: 'changed', at: 0 }, check: (p) => assert.equal(p.msg(BOB, 'b1').text, 'changed') },
    { name: 'an edit of the user\'s message by the peer', payload: { v: 1, t: 'edit', target: 'o1', text: 'forged', at: 0 }, check: (p) => assert.equal(p.msg(BOB, 'o1').text, 'mine') },
    { name: 'an edit after 87000000 ms', at: STS + 87000000, payload: { v: 1, t: 'edit', target: 'b1', text: 'late', at: 0 }, check: (p) => assert.equal(p.msg(BOB, 'b1').text, 'original') },
    { name: 'a delete of the user\'s message by the peer', payload: { v: 1, t: 'delete', target: 'o1' }, check: (p) => assert.equal(p.msg(BOB, 'o1').deleted, undefined) },
    {
      name: 'a delete from the author drops the attachment copy',
      payload: { v: 1, t: 'delete', target: 'f1' },
      check: (p, dropped) => {
        assert.deepEqual(p.msg(BOB, 'f1'), { id: 'f1', from: BOB, ts: STS - 4, text: '', deleted: true });
        assert.deepEqual(dropped, ['ATT1']);
      },
    },
    { name: 'a reaction on a deleted stub', payload: { v: 1, t: 'react', target: 'd1', emoji: '👍', on: true }, check: (p) => assert.equal(p.msg(BOB, 'd1').reacts, undefined) },
    { name: 'a reaction on a system line', payload: { v: 1, t: 'react', target: 's1', emoji: '👍', on: true }, check: (p) => assert.equal(p.msg(BOB, 's1').reacts, undefined) },
    {
      name: 'a reaction on and off leaves no empty list',
      payload: { v: 1, t: 'react', target: 'o1', emoji: '👍', on: true },
      then: { v: 1, t: 'react', target: 'o1', emoji: '👍', on: false },
      check: (p) => assert.ok(!('reacts' in p.msg(BOB, 'o1'))),
    },
    { name: 'a picture removed by the person drops the field', contacts: [person(BOB, { avatar: 'data:image/jpeg;base64,/9j/' })], payload: { v: 1, t: 'profile', avatar: '' }, check: (p) => assert.ok(!('avatar' in p.store.getState().contacts.find((c) => c.id === BOB))) },
    { name: 'a reaction from a third person in a one-to-one chat', from: CAROL, payload: { v: 1, t: 'react', target: 'o1', emoji: '👍', on: true }, check: (p) => assert.equal(p.msg(BOB, 'o1').reacts, undefined) },
  ];
  for (const c of cases) {
    const state = base();
    if (c.contacts) state.contacts = c.contacts;
    const p = await pipeline({ state });
    const dropped = [];
    p.rt.dropAttachmentCopy = (id) => dropped.push(id);
    await p.receiver.receiveEnvelope(envelope(c.payload, { from: c.from || BOB, ts: c.at || STS + 1000 }));
    if (c.then) await p.receiver.receiveEnvelope(envelope(c.then, { from: c.from || BOB, ts: STS + 2000 }));
    c.check(p, dropped);
  }
});

test('a reaction to the user\'s message raises unread, asks for attention and alerts', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB, { name: 'Bob' })], chats: { [BOB]: { id: BOB, unread: 0, msgs: [{ id: 'o1', from: 'me', ts: 1, text: 'mine', status: 'read' }] } } } });
  await p.receiver.receiveEnvelope(envelope({ v: 1, t: 'react', target: 'o1', emoji: '🔥', on: true }));
  await flush();
  assert.deepEqual(p.msg(BOB, 'o1').reacts, { '🔥': [BOB] });
  assert.equal(p.chat(BOB).unread, 1);
  assert.equal(p.chat(BOB).lastReact.text, 'reacted 🔥 to your message');
  assert.equal(p.host.count('attention'), 1);
  assert.equal(p.host.count('notify'), 1);
});

test('own devices: edits, deletes, reactions and pictures mirrored', async () => {
  const now = Date.now();
  const p = await pipeline({
    state: {
      contacts: [person(BOB)],
      chats: { [BOB]: { id: BOB, unread: 0, msgs: [{ id: 'o1', from: 'me', ts: now - 10, text: 'mine', status: 'sent' }, { id: 'o2', from: 'me', ts: now - 9, text: 'file', status: 'sent', att: { id: 'ATT2', kind: 'file', name: 'f' } }] } },
    },
  });
  const dropped = [];
  p.rt.dropAttachmentCopy = (id) => dropped.push(id);
  const sync = (inner) => p.receiver.receiveEnvelope(envelope({ v: 1, t: 'sync', chat: BOB, inner }, { from: ME, fromDevice: 2 }));
  await sync({ v: 1, t: 'edit', target: 'o1', text: 'changed', at: now });
  assert.deepEqual([p.msg(BOB, 'o1').text, p.msg(BOB, 'o1').editedAt], ['changed', now]);
  await sync({ v: 1, t: 'react', target: 'o1', emoji: '👍', on: true });
  assert.deepEqual(p.msg(BOB, 'o1').reacts, { '👍': ['me'] });
  await sync({ v: 1, t: 'delete', target: 'o2' });
  assert.equal(p.msg(BOB, 'o2').deleted, true);
  assert.deepEqual(dropped, ['ATT2']);
  const picture = 'data:image/jpeg;base64,/9j/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==';
  await sync({ v: 1, t: 'profile', avatar: picture, at: 5 });
  assert.equal(p.store.getState().settings.myAvatar, picture, 'a picture from an own device is taken');
});

test('a looked-up name that collides with another person\'s gets the handle', async () => {
  const p = await pipeline({
    state: { contacts: [person(CAROL, { name: 'Bob' })] },
    session: { user: () => ({ displayName: 'Bob', handle: 'bobby' }) },
  });
  await p.receiver.receiveEnvelope(envelope(msg('m1')));
  assert.equal(p.store.getState().contacts.find((c) => c.id === BOB).name, 'Bob (@bobby)');
});

test('a message with a new name renames the person and says so in their chat', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB, { name: 'Bob', handle: 'bob' })], chats: { [BOB]: { id: BOB, unread: 0, msgs: [] } } } });
  await p.receiver.receiveEnvelope(envelope(msg('m1', { name: 'Robert' })));
  assert.equal(p.store.getState().contacts[0].name, 'Robert');
  assert.deepEqual(p.chat(BOB).msgs.filter((m) => m.system).map((m) => m.text), ['Bob is now called Robert']);
  await p.receiver.receiveEnvelope(envelope(msg('m2', { name: 'Robert' })));
  assert.equal(p.chat(BOB).msgs.filter((m) => m.system).length, 1, 'the same name again says nothing');
});
