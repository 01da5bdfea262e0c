import { test, mock, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pipeline, person, ownMessage, flush, ME, BOB, CAROL, DAN, PROFILE_KEY } from '../helpers/pipeline.js';
import { readPayload, isPadded, sendError, apiError } from '../helpers/fake-engine.js';
import { applyStatus } from '../../src/client/messages.js';
import { OWN_DEVICE_WARNING, SYNC_QUEUE_MAX } from '../../src/client/send.js';

afterEach(() => mock.timers.reset());

const msgPayload = { v: 1, t: 'msg', id: 'm1', ts: 1, text: 'hi' };

test('fan-out passes: which devices get the payload and how the call ends', async () => {
  const cases = [
    {
      name: 'every device confirms',
      devices: { [BOB]: { devices: [1, 2], caps: {} } },
      behave: () => ({}),
      sent: ['1', '2'],
      done: [1, 2],
    },
    {
      name: 'the own account skips this very device',
      to: ME,
      devices: { [ME]: { devices: [1, 2, 3], caps: {} } },
      behave: () => ({}),
      sent: ['2', '3'],
      done: [2, 3],
    },
    {
      name: 'no_device refreshes the list and reaches the new device in the same call',
      devices: (() => {
        let n = 0;
        return () => (n++ === 0 ? { devices: [1, 2], caps: {} } : { devices: [1, 3], caps: {} });
      })(),
      behave: (f) => (f.device === 2 ? sendError('no_device') : {}),
      sent: ['1', '2', '3'],
      done: [1, 3],
      lookups: 2,
    },
    {
      name: 'a reply naming a new device adds a second pass',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: (f) => (f.device === 1 ? { devices: [1, 4] } : {}),
      sent: ['1', '4'],
      done: [1, 4],
    },
    {
      name: 'the first error of a pass fails the call after the pass',
      devices: { [BOB]: { devices: [1, 2, 3], caps: {} } },
      behave: (f) => (f.device === 1 ? sendError('rate_limited') : f.device === 2 ? sendError('server_error') : {}),
      sent: ['1', '2', '3'],
      done: [3],
      error: 'rate_limited',
    },
    {
      name: 'a list that keeps growing ends after three passes',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: (f) => ({ devices: [...Array(f.device + 1).keys()].map((i) => i + 1) }),
      sent: ['1', '2', '3'],
      done: [1, 2, 3],
      error: 'timeout',
      message: 'not every device got it yet',
    },
  ];
  for (const c of cases) {
    const p = await pipeline({ session: { devices: { ...(typeof c.devices === 'function' ? {} : c.devices) } } });
    if (typeof c.devices === 'function') p.session.devices.fetchDevices = async () => c.devices();
    p.conn.behave = c.behave;
    const done = new Set();
    const to = c.to || BOB;
    let error = null;
    try {
      await p.sender.sendToAccount(to, msgPayload, { done });
    } catch (e) {
      error = e;
    }
    assert.deepEqual(p.conn.sends.map((s) => String(s.device)), c.sent, c.name);
    assert.deepEqual([...done].sort(), c.done, c.name);
    assert.equal(error ? error.code : undefined, c.error, c.name);
    if (c.message) assert.equal(error.message, c.message, c.name);
    assert.ok(p.conn.sends.every((s) => s.to === to && s.alert === 'message'), c.name);
  }
});

test('a device already in the done set is skipped, and offline fails at once', async () => {
  const p = await pipeline({ session: { devices: { [BOB]: { devices: [1, 2], caps: {} } } } });
  await p.sender.sendToAccount(BOB, msgPayload, { done: new Set([1]) });
  assert.deepEqual(p.conn.sends.map((s) => s.device), [2]);
  p.conn.open = false;
  await assert.rejects(p.sender.sendToAccount(BOB, msgPayload), (e) => e.code === 'offline');
  assert.equal(p.conn.sends.length, 1, 'nothing written while offline');
});

test('sessions are made from a fetched bundle only when the engine has none', async () => {
  const p = await pipeline({ session: { devices: { [BOB]: { devices: [1, 2], caps: {} } } } });
  p.host.sessions.add(`${BOB}.1`);
  await p.sender.sendToAccount(BOB, msgPayload);
  assert.deepEqual(p.api.bundleCalls, [[BOB, 2]]);
  assert.equal(p.host.count('processBundle'), 1);
  await p.sender.sendToAccount(BOB, msgPayload);
  assert.equal(p.host.count('processBundle'), 1, 'the second send finds both sessions');
});

test('sealed or identified per device', async () => {
  const base = { [BOB]: { devices: [1], caps: { 1: ['sealed', 'pad'] } } };
  const cases = [
    { name: 'all conditions hold: sealed', sealed: true, key: PROFILE_KEY, expect: 'sealed' },
    { name: 'server does not seal', sealed: false, key: PROFILE_KEY, expect: 'identified' },
    { name: 'no profile key for the contact', sealed: true, key: undefined, expect: 'identified' },
    { name: 'device without the sealed capability', sealed: true, key: PROFILE_KEY, caps: {}, expect: 'identified' },
    { name: 'the user is the admin', sealed: true, key: PROFILE_KEY, admin: true, expect: 'identified' },
    { name: 'a call offer goes identified', sealed: true, key: PROFILE_KEY, payload: { v: 1, t: 'call', op: 'offer', call: 'a'.repeat(32), at: 1, key: PROFILE_KEY }, expect: 'identified' },
    { name: 'a call hangup goes identified', sealed: true, key: PROFILE_KEY, payload: { v: 1, t: 'call', op: 'hangup', call: 'a'.repeat(32), at: 1 }, expect: 'identified' },
    { name: 'refused as identified_only: falls back', sealed: true, key: PROFILE_KEY, refuse: 'identified_only', expect: 'both' },
    { name: 'refused as bad_access: falls back, key dropped', sealed: true, key: PROFILE_KEY, refuse: 'bad_access', expect: 'both' },
    { name: 'queue_full: falls back', sealed: true, key: PROFILE_KEY, refuse: 'queue_full', expect: 'both' },
    { name: 'certificate missing: falls back', sealed: true, key: PROFILE_KEY, noCert: true, expect: 'identified' },
    { name: 'other sealed failures are the result', sealed: true, key: PROFILE_KEY, refuse: 'forbidden', expect: 'sealed', error: 'forbidden' },
  ];
  for (const c of cases) {
    const devices = { [BOB]: { devices: [1], caps: c.caps ?? base[BOB].caps } };
    const p = await pipeline({
      sealed: c.sealed,
      isAdmin: !!c.admin,
      state: { contacts: [person(BOB, c.key ? { profileKey: c.key } : {})] },
      session: {
        devices,
        certificateFails: !!c.noCert,
        sealedBehave: () => (c.refuse ? apiError(403, c.refuse) : { devices: [1] }),
      },
    });
    let error;
    await p.sender.sendToAccount(BOB, c.payload || msgPayload).catch((e) => (error = e));
    const sealedCount = p.sealedSends.length;
    const identified = p.conn.sends.length;
    const got = sealedCount && identified ? 'both' : sealedCount ? 'sealed' : identified ? 'identified' : 'none';
    assert.equal(got, c.expect, c.name);
    assert.equal(error?.code, c.error, c.name);
    if (sealedCount) {
      const s = p.sealedSends[0];
      assert.equal(s.to, BOB);
      assert.equal(typeof s.accessKey, 'string');
      assert.equal(s.accessKey.length, 24, `${c.name}: 16-byte access key`);
      assert.ok(isPadded(s.body), `${c.name}: padded for a pad device`);
    }
    if (c.refuse === 'bad_access') assert.equal(p.store.getState().contacts[0].profileKey, undefined, c.name);
    if (c.refuse === 'identified_only') {
      await p.sender.sendToAccount(BOB, msgPayload);
      assert.equal(p.sealedSends.length, 1, 'later sends to that person go identified directly');
      assert.equal(p.conn.sends.length, 2);
    }
  }
});

test('a blocked chat gets a msg without the profile key; padding follows the capability', async () => {
  const p = await pipeline({
    state: { chats: { [BOB]: { id: BOB, msgs: [], unread: 0, blocked: true } } },
    session: { devices: { [BOB]: { devices: [1, 2], caps: { 2: ['pad'] } } } },
  });
  await p.sender.sendToAccount(BOB, { ...msgPayload, pk: PROFILE_KEY });
  const [one, two] = p.conn.sends;
  assert.equal(readPayload(one.body).pk, undefined);
  assert.equal(isPadded(one.body), false);
  assert.equal(isPadded(two.body), true);
  assert.equal(readPayload(two.body).text, 'hi');
});

test('the status rule: sent and later never goes back', () => {
  const cases = [
    [{ status: 'sending' }, 'sent', {}, { status: 'sent' }],
    [{ status: 'sending' }, 'failed', {}, { status: 'failed' }],
    [{ status: 'failed' }, 'sending', {}, { status: 'sending' }],
    [{ status: 'sent' }, 'sending', {}, { status: 'sent', pending: true }],
    [{ status: 'delivered' }, 'sending', {}, { status: 'delivered', pending: true }],
    [{ status: 'sent', pending: true }, 'failed', {}, { status: 'sent' }],
    [{ status: 'read', pending: true }, 'sent', {}, { status: 'read' }],
    [{ status: 'sent' }, 'delivered', {}, { status: 'delivered' }],
    [{ status: 'sending' }, 'sent', { pending: true }, { status: 'sent', pending: true }],
    [{ status: 'sending' }, 'sending', { pending: true }, { status: 'sending' }],
  ];
  for (const [before, asked, options, after] of cases) {
    assert.deepEqual(applyStatus({ id: 'x', ...before }, asked, options), { id: 'x', ...after }, `${JSON.stringify(before)} + ${asked}`);
  }
  const m = { id: 'x', status: 'sent', pending: true };
  assert.equal(applyStatus(m, 'sending'), m, 'no change keeps the object');
});

async function messageCase({ chatId = BOB, contacts, devices, behave, status = 'sending', memory, chats = {} }) {
  const m = ownMessage('m1', { status });
  const p = await pipeline({
    state: { contacts, chats: { [chatId]: { id: chatId, msgs: [m], unread: 0 }, ...chats } },
    session: { devices },
  });
  if (memory) for (const [r, set] of Object.entries(memory)) p.sender.memory.set('m1', new Map([[r, new Set(set)]]));
  p.conn.behave = behave;
  await p.sender.sendChatMessage(chatId, 'm1');
  return { p, m: p.msg(chatId, 'm1'), toast: p.store.getState().ui.toast };
}

test('message statuses after a send', async () => {
  const group = { id: 'g:team', kind: 'group', name: 'team', members: [BOB, CAROL, DAN], owner: ME };
  const cases = [
    {
      name: 'every device confirms: sent',
      devices: { [BOB]: { devices: [1, 2], caps: {} } },
      behave: () => ({}),
      status: 'sent',
      pending: undefined,
    },
    {
      name: 'second device times out: sent with pending',
      devices: { [BOB]: { devices: [1, 2], caps: {} } },
      behave: (f) => (f.device === 2 ? sendError('timeout', 'server did not confirm in time') : {}),
      status: 'sent',
      pending: true,
    },
    {
      name: 'nobody reached, transient: stays sending',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: () => sendError('offline', 'not connected to the server'),
      status: 'sending',
    },
    {
      name: 'a refusal that is not transient: failed with the toast',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: () => sendError('forbidden', 'not allowed'),
      status: 'failed',
      toast: "couldn't send: not allowed. tap the message to retry",
    },
    {
      name: 'the person is gone from the server (no_recipient): counts as sent',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: () => sendError('no_recipient', 'gone'),
      status: 'sent',
    },
    {
      name: 'a person whose devices are not found: failed',
      devices: {},
      behave: () => ({}),
      status: 'failed',
      toast: "couldn't send: no such account. tap the message to retry",
    },
    {
      name: 'an already sent message that fails for good stays sent, with the partial toast',
      devices: { [BOB]: { devices: [1], caps: {} } },
      behave: () => sendError('forbidden', 'not allowed'),
      before: 'sent',
      status: 'sent',
      toast: "couldn't reach everyone: not allowed",
    },
    {
      name: 'a group where one member left the server: sent',
      chatId: 'g:team',
      contacts: [group],
      devices: { [BOB]: { devices: [1], caps: {} }, [CAROL]: { devices: [1], caps: {} } },
      behave: () => ({}),
      status: 'sent',
    },
    {
      name: 'a group where one member is reached on one device of two and another times out entirely',
      chatId: 'g:team',
      contacts: [group],
      devices: { [BOB]: { devices: [1, 2], caps: {} }, [CAROL]: { devices: [1], caps: {} }, [DAN]: { devices: [1], caps: {} } },
      behave: (f) => (f.to === CAROL || (f.to === BOB && f.device === 2) ? sendError('timeout') : {}),
      status: 'sending',
    },
  ];
  for (const c of cases) {
    const { p, m, toast } = await messageCase({ ...c, status: c.before || 'sending' });
    assert.equal(m.status, c.status, c.name);
    assert.equal(m.pending, c.pending, c.name);
    if (c.toast) assert.equal(toast, c.toast, c.name);
    if (c.status === 'sent' && !c.pending && !c.before) assert.equal(p.sender.memory.has('m1'), false, `${c.name}: memory dropped`);
  }
});

test('pending messages are finished by the resend sweep without sending to confirmed devices again', async () => {
  let failSecond = true;
  const { p, m } = await messageCase({
    devices: { [BOB]: { devices: [1, 2], caps: {} } },
    behave: (f) => (f.device === 2 && failSecond ? sendError('timeout') : {}),
  });
  assert.equal(m.pending, true);
  assert.deepEqual(p.conn.sends.map((s) => s.device), [1, 2]);
  failSecond = false;
  await p.sender.resendSweep();
  assert.deepEqual(p.conn.sends.map((s) => s.device), [1, 2, 2], 'only the second device again');
  const after = p.msg(BOB, 'm1');
  assert.equal(after.status, 'sent');
  assert.equal(after.pending, undefined);
  assert.equal(p.sender.memory.has('m1'), false);
});

test('an identity change on send fails the message and marks the chat', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB, { name: 'Bob' })], chats: { [BOB]: { id: BOB, msgs: [ownMessage('m1')], unread: 0, verified: true } } },
    session: { devices: { [BOB]: { devices: [1], caps: {} } } },
  });
  p.host.encryptError = 'identity_changed: safety number changed for bob';
  await p.sender.sendChatMessage(BOB, 'm1');
  const chat = p.chat(BOB);
  assert.equal(p.msg(BOB, 'm1').status, 'failed');
  assert.equal(chat.identityChanged, true);
  assert.equal(chat.verified, false);
  assert.equal(chat.msgs.at(-1).text, 'safety number changed · sending to them is paused until you verify');
  assert.equal(p.store.getState().ui.toast, 'safety number changed for Bob: verify them, then tap the message to send');
  assert.equal(p.sender.sendText(BOB, 'again'), false, 'sending is refused while the change is not verified');
  assert.equal(p.store.getState().ui.toast, 'safety number changed: tap the red bar and verify before sending');
});

test('sending guards refuse before a message is made', async () => {
  const cases = [
    { name: 'blocked', chat: { blocked: true }, contact: person(BOB), id: BOB, toast: 'unblock this contact to send messages' },
    { name: 'invite', contact: { id: 'g:x', kind: 'group', name: 'x', members: [BOB], invitedBy: BOB }, id: 'g:x', toast: 'accept the group invite first' },
    { name: 'ended', contact: { id: 'g:x', kind: 'group', name: 'x', members: [BOB], ended: true }, id: 'g:x', toast: 'this group was deleted by its owner' },
  ];
  for (const c of cases) {
    const p = await pipeline({ state: { contacts: [c.contact], chats: { [c.id]: { id: c.id, msgs: [], unread: 0, ...c.chat } } } });
    assert.equal(p.sender.sendText(c.id, 'hello'), false, c.name);
    assert.equal(p.chat(c.id).msgs.length, 0, c.name);
    assert.equal(p.store.getState().ui.toast, c.toast, c.name);
  }
});

test('a message typed offline stays sending and goes out on the sweep after reconnecting', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] }, session: { devices: { [BOB]: { devices: [1], caps: {} } } } });
  p.conn.open = false;
  assert.equal(p.sender.sendText(BOB, '  hello  '), true);
  await flush();
  const [m] = p.chat(BOB).msgs;
  assert.equal(m.text, 'hello');
  assert.equal(m.status, 'sending');
  await p.sender.resendSweep();
  assert.equal(p.conn.sends.length, 0, 'the sweep waits for the connection');
  p.conn.open = true;
  await p.sender.resendSweep();
  assert.equal(p.msg(BOB, m.id).status, 'sent');
  const sent = readPayload(p.conn.sends[0].body);
  assert.equal(sent.id, m.id);
  assert.equal(sent.text, 'hello');
  assert.equal(p.store.getState().contacts[0].known, true, 'the recipient becomes known');
});

test('a new message is stored before it goes out; a burst in one millisecond keeps its order', async () => {
  const p = await pipeline({ state: { contacts: [person(BOB)] }, session: { devices: { [BOB]: { devices: [1], caps: {} } } } });
  p.rt.now = () => 1700000000000;
  const storedAtSend = [];
  p.conn.behave = (frame) => {
    const sent = readPayload(frame.body);
    const saved = JSON.parse(p.host.vault.get('state/v1'));
    storedAtSend.push(saved.chats[BOB].msgs.some((m) => m.id === sent.id));
    return {};
  };
  let release;
  p.host.hold = new Promise((r) => (release = r));
  for (const text of ['one', 'two', 'three']) p.sender.sendText(BOB, text);
  await flush();
  assert.equal(p.conn.sends.length, 0, 'nothing goes out while the state is not stored');
  p.host.hold = null;
  release();
  await flush();
  assert.deepEqual(storedAtSend, [true, true, true], 'each message was in the vault when it went out');
  const msgs = p.chat(BOB).msgs;
  assert.deepEqual(msgs.map((m) => m.text), ['one', 'two', 'three']);
  assert.deepEqual(msgs.map((m) => m.ts - 1700000000000), [0, 1, 2], 'times rise within the millisecond');
  assert.deepEqual(msgs.map((m) => m.status), ['sent', 'sent', 'sent']);
});

test('a delivered message offers the own picture to the people it reached', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB), person(CAROL)] },
    session: { devices: { [BOB]: { devices: [1], caps: {} }, [CAROL]: { devices: [1], caps: {} } } },
  });
  const offered = [];
  p.rt.offerPicture = (id) => offered.push(id);
  p.sender.sendText(BOB, 'hello');
  await flush();
  assert.deepEqual(offered, [BOB]);
  p.conn.behave = () => sendError('server_error');
  p.sender.sendText(CAROL, 'hello');
  await flush();
  assert.deepEqual(offered, [BOB], 'not offered where the message did not arrive');
});

test('the default timer: the first message of a new chat sets it when the setting is on', async () => {
  const older = { id: 'old', from: BOB, ts: 1, text: 'hi' };
  const cases = [
    { name: 'a new chat', chat: undefined, timer: 86400, told: true },
    { name: 'a chat with a message already', chat: { id: BOB, msgs: [older], unread: 0 }, timer: undefined, told: false },
    { name: 'a chat whose timer was set (off)', chat: { id: BOB, msgs: [], unread: 0, timer: 0 }, timer: 0, told: false },
  ];
  for (const c of cases) {
    const p = await pipeline({
      state: { settings: { disappear: true }, contacts: [person(BOB)], chats: c.chat ? { [BOB]: c.chat } : {} },
      session: { devices: { [BOB]: { devices: [1], caps: {} } } },
    });
    p.sender.sendText(BOB, 'hello');
    await flush();
    const chat = p.chat(BOB);
    assert.equal(chat.timer, c.timer, c.name);
    const kinds = p.conn.sends.map((f) => readPayload(f.body).t);
    const message = chat.msgs.find((m) => m.text === 'hello');
    if (c.told) {
      assert.deepEqual(kinds.slice(0, 2), ['timer', 'msg'], c.name);
      assert.equal(readPayload(p.conn.sends[0].body).seconds, 86400, c.name);
      assert.ok(chat.msgs.some((m) => m.system && m.text === 'messages now vanish after 1 day'), c.name);
      assert.equal(message.expiresAt, message.ts + 86400000, c.name);
    } else {
      assert.equal(kinds.includes('timer'), false, c.name);
      assert.equal(message.expiresAt, undefined, c.name);
    }
  }
});

test('retry by tap sends a failed message again; lost files are left alone', async () => {
  const p = await pipeline({
    state: {
      contacts: [person(BOB)],
      chats: { [BOB]: { id: BOB, msgs: [ownMessage('m1', { status: 'failed' }), ownMessage('m2', { status: 'failed', upload: false }), ownMessage('m3', { status: 'sent' })], unread: 0 } },
    },
    session: { devices: { [BOB]: { devices: [1], caps: {} } } },
  });
  assert.equal(p.sender.retry(BOB, 'm1'), true);
  assert.equal(p.sender.retry(BOB, 'm2'), false);
  assert.equal(p.sender.retry(BOB, 'm3'), false);
  await flush();
  assert.equal(p.msg(BOB, 'm1').status, 'sent');
  assert.equal(p.msg(BOB, 'm2').status, 'failed');
  assert.equal(p.conn.sends.length, 1);
});

test('one message is never sent twice at once', async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const q = await pipeline({ state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs: [ownMessage('m1')], unread: 0 } } }, session: { devices: { [BOB]: { devices: [1], caps: {} } } } });
  q.conn.behave = () => gate.then(() => ({}));
  const a = q.sender.sendChatMessage(BOB, 'm1');
  const b = q.sender.sendChatMessage(BOB, 'm1');
  await flush();
  release();
  await Promise.all([a, b]);
  assert.equal(q.conn.sends.length, 1);
});

test('sent messages are copied to own devices; Note to Self without other devices is simply sent', async () => {
  const p = await pipeline({
    state: { contacts: [person(BOB)], chats: { [BOB]: { id: BOB, msgs: [ownMessage('m1')], unread: 0 }, [ME]: { id: ME, msgs: [ownMessage('n1')], unread: 0 } } },
    session: { devices: { [BOB]: { devices: [1], caps: {} }, [ME]: { devices: [1, 2], caps: {} } } },
  });
  await p.sender.sendChatMessage(BOB, 'm1');
  await flush();
  const sync = p.conn.sends.filter((s) => s.to === ME).map((s) => readPayload(s.body));
  assert.equal(sync.length, 1);
  assert.equal(sync[0].t, 'sync');
  assert.equal(sync[0].chat, BOB);
  assert.equal(sync[0].inner.id, 'm1');
  assert.equal(p.conn.sends.find((s) => s.to === ME).device, 2);

  const alone = await pipeline({ state: { chats: { [ME]: { id: ME, msgs: [ownMessage('n1')], unread: 0 } } } });
  await alone.sender.sendChatMessage(ME, 'n1');
  assert.equal(alone.msg(ME, 'n1').status, 'sent');
  assert.equal(alone.conn.sends.length, 0);
});

test('the own-device sync queue: retries, the untrusted warning once, and the 500 cap', async () => {
  const p = await pipeline({ session: { devices: { [ME]: { devices: [1, 2], caps: {} } } } });
  p.conn.behave = () => sendError('server_error', 'down');
  p.sender.syncToOwnDevices(BOB, { v: 1, t: 'timer', seconds: 60 });
  await flush();
  assert.equal(p.sender.syncQueue.length, 1);
  assert.equal(p.sender.syncQueue[0].tries, 1);
  for (let i = 0; i < 19; i++) await p.sender.flushSync();
  assert.equal(p.sender.syncQueue.length, 0, 'dropped after 20 tries');

  p.conn.behave = () => new Error('untrusted_identity: device 2');
  p.sender.syncToOwnDevices(BOB, { v: 1, t: 'timer', seconds: 60 });
  p.sender.syncToOwnDevices(BOB, { v: 1, t: 'timer', seconds: 61 });
  await flush();
  assert.equal(p.sender.syncQueue.length, 0, 'untrusted entries are dropped and the flush goes on');
  assert.equal(p.store.getState().ui.toast, OWN_DEVICE_WARNING);

  p.conn.open = false;
  for (let i = 0; i < SYNC_QUEUE_MAX + 3; i++) p.sender.syncToOwnDevices(BOB, { v: 1, t: 'timer', seconds: i });
  assert.equal(p.sender.syncQueue.length, SYNC_QUEUE_MAX);
  assert.equal(p.sender.syncQueue[0].inner.seconds, 3, 'the oldest are dropped');
});

test('typing: ephemeral, at most once per 3 s across chats, never to blocked people', async () => {
  mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
  const group = { id: 'g:team', kind: 'group', name: 'team', members: [BOB, CAROL], owner: ME };
  const p = await pipeline({
    state: { contacts: [person(BOB), person(CAROL), group], chats: { [CAROL]: { id: CAROL, msgs: [], unread: 0, blocked: true } } },
    session: { devices: { [BOB]: { devices: [1], caps: {} }, [CAROL]: { devices: [1], caps: {} } } },
  });
  assert.equal(p.sender.typing('g:team'), true);
  await flush();
  assert.deepEqual(p.conn.sends.map((s) => [s.to, s.ephemeral, s.alert, readPayload(s.body).t, readPayload(s.body).group.id]), [[BOB, true, 'none', 'typing', 'team']]);
  assert.equal(p.sender.typing(BOB), false, 'within 3 s');
  mock.timers.tick(3000);
  assert.equal(p.sender.typing(CAROL), false, 'a blocked chat');
  assert.equal(p.sender.typing(BOB), true);
  p.conn.open = false;
  mock.timers.tick(3000);
  assert.equal(p.sender.typing(BOB), true, 'failures are ignored');
  p.store.setSettings({ typingInd: false });
  mock.timers.tick(3000);
  assert.equal(p.sender.typing(BOB), false, 'indicators off');
});
