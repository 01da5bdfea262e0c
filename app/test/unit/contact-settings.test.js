import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pipeline, person, flush, ME, BOB, CAROL } from '../helpers/pipeline.js';
import { createChatSettings } from '../../src/client/chat-settings.js';
import { IDENTITY_TEXTS } from '../../src/client/rules/identity.js';
import { jpegDataUrl } from '../helpers/jpeg.js';

const tinyJpeg = () => jpegDataUrl(256, 256);

const GROUP = 'g:team';

// A client's chat settings over the fake pipeline. What goes to other accounts and to own
// devices is recorded instead of sent; `engine` answers the safety-number calls.
async function settings({ contacts = [], chats = {}, settings: own = {}, engine = {}, sendFails = null } = {}) {
  const p = await pipeline({
    state: {
      settings: own,
      contacts: [{ id: ME, kind: 'self', name: 'Note to Self' }, person(BOB, { name: 'Bob' }), person(CAROL, { name: 'Carol' }), ...contacts],
      chats,
    },
  });
  const sent = [];
  const synced = [];
  const calls = [];
  const blocked = [];
  p.rt.sender.sendToAccount = async (to, payload) => {
    sent.push({ to, payload });
    if (sendFails) throw sendFails;
  };
  p.rt.sender.syncToOwnDevices = (chat, inner) => synced.push({ chat, inner });
  p.rt.onBlocked = (id) => blocked.push(id);
  const hostCall = p.rt.call;
  p.rt.call = async (method, args) => {
    if (method in engine) {
      calls.push([method, args]);
      const answer = engine[method];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer(args) : answer;
    }
    return hostCall(method, args);
  };
  const client = createChatSettings(p.rt);
  const toast = () => p.store.getState().ui.toast;
  return { ...p, client, sent, synced, calls, blocked, toast };
}

const chatWith = (id, extra = {}, msgs = []) => ({ id, msgs, unread: 0, ...extra });

test('flags: what each change stores, copies to own devices and says', async () => {
  const pinnedFive = Object.fromEntries(['p1', 'p2', 'p3', 'p4', 'p5'].map((id) => [id, chatWith(id, { pinned: true })]));
  const cases = [
    { name: 'pin', flag: 'pinned', on: true, chat: {}, stored: { pinned: true }, payload: { pinned: true }, toast: '' },
    {
      name: 'pinning an archived chat brings it back',
      flag: 'pinned',
      on: true,
      chat: { archived: true },
      stored: { pinned: true },
      payload: { pinned: true, archived: false },
      toast: '',
    },
    {
      name: 'archiving unpins',
      flag: 'archived',
      on: true,
      chat: { pinned: true },
      stored: { archived: true },
      payload: { archived: true, pinned: false },
      toast: 'Bob archived',
    },
    { name: 'unarchive', flag: 'archived', on: false, chat: { archived: true }, stored: {}, payload: { archived: false }, toast: 'Bob back in your chats' },
    { name: 'mute', flag: 'muted', on: true, chat: {}, stored: { muted: true }, payload: { muted: true }, toast: '' },
    { name: 'silent', flag: 'silent', on: true, chat: {}, stored: { silent: true }, payload: { silent: true }, toast: '' },
    {
      name: 'a sixth pinned chat is refused',
      flag: 'pinned',
      on: true,
      chat: {},
      others: pinnedFive,
      refused: true,
      toast: 'you can pin up to 5 chats; unpin one first',
    },
    { name: 'setting a flag it already has sends nothing', flag: 'muted', on: true, chat: { muted: true }, stored: { muted: true }, payload: null, toast: '' },
  ];
  for (const c of cases) {
    const s = await settings({ chats: { [BOB]: chatWith(BOB, c.chat), ...(c.others || {}) } });
    const answer = s.client.setFlag(BOB, c.flag, c.on);
    assert.equal(answer, !c.refused, c.name);
    const chat = s.chat(BOB);
    for (const f of ['pinned', 'archived', 'muted', 'silent', 'blocked']) {
      const want = c.refused ? c.chat[f] : c.stored[f];
      assert.equal(chat[f], want, `${c.name}: ${f}`);
    }
    const wantSync = c.refused || !c.payload ? [] : [{ chat: BOB, inner: { v: 1, t: 'flags', ...c.payload } }];
    assert.deepEqual(s.synced, wantSync, c.name);
    assert.equal(s.toast() || '', c.toast, c.name);
    assert.deepEqual(s.blocked, [], c.name);
  }
});

test('blocking says so, rotates the profile key once and unblocking restores sending', async () => {
  const s = await settings({ chats: { [BOB]: chatWith(BOB) } });
  assert.equal(s.client.block(BOB), true);
  assert.equal(s.chat(BOB).blocked, true);
  assert.equal(s.toast(), 'Bob blocked');
  assert.deepEqual(s.blocked, [BOB]);
  assert.deepEqual(s.synced, [{ chat: BOB, inner: { v: 1, t: 'flags', blocked: true } }]);
  assert.equal(s.sender.guard(BOB).text, 'unblock this contact to send messages');
  assert.equal(s.client.block(BOB), true, 'blocking again is no change');
  assert.deepEqual(s.blocked, [BOB], 'no second rotation');

  assert.equal(s.client.unblock(BOB), true);
  assert.equal(s.chat(BOB).blocked, undefined);
  assert.equal(s.sender.guard(BOB), null);
  assert.deepEqual(s.synced.at(-1), { chat: BOB, inner: { v: 1, t: 'flags', blocked: false } });
  assert.deepEqual(s.blocked, [BOB], 'unblocking does not rotate');

  for (const id of [ME, GROUP, 'nobody-known']) {
    assert.equal(s.client.block(id), false, `${id} cannot be blocked`);
  }
});

test('timer changes: system line, recipients, own devices and refusals', async () => {
  const group = { id: GROUP, kind: 'group', name: 'Team', members: [BOB, CAROL] };
  const cases = [
    { name: 'a person', chat: BOB, seconds: 3600, to: [BOB], line: 'messages now vanish after 1 hour' },
    { name: 'off', chat: BOB, seconds: 0, chats: { [BOB]: chatWith(BOB, { timer: 86400 }) }, to: [BOB], line: 'disappearing messages off' },
    { name: 'Note to Self goes to own devices only', chat: ME, seconds: 604800, to: [], line: 'messages now vanish after 1 week' },
    { name: 'a group, blocked member skipped', chat: GROUP, seconds: 86400, chats: { [CAROL]: chatWith(CAROL, { blocked: true }) }, to: [BOB], line: 'messages now vanish after 1 day' },
    { name: 'a blocked chat is refused', chat: BOB, seconds: 3600, chats: { [BOB]: chatWith(BOB, { blocked: true }) }, refused: 'unblock this contact first' },
    { name: 'an invitation is refused', chat: 'g:inv', seconds: 3600, refused: 'accept the group invite first' },
    { name: 'an unchanged timer does nothing', chat: BOB, seconds: 3600, chats: { [BOB]: chatWith(BOB, { timer: 3600 }) }, unchanged: true },
  ];
  for (const c of cases) {
    const s = await settings({ contacts: [group, { id: 'g:inv', kind: 'group', name: 'Inv', members: [BOB], invitedBy: BOB }], chats: c.chats || {} });
    const answer = s.client.setTimer(c.chat, c.seconds);
    s.client.stopExpiry();
    await flush();
    assert.equal(answer, !c.refused, c.name);
    if (c.refused || c.unchanged) {
      assert.equal(s.toast() || '', c.refused || '', c.name);
      assert.deepEqual(s.sent, [], c.name);
      assert.deepEqual(s.synced, [], c.name);
      continue;
    }
    const chat = s.chat(c.chat);
    assert.equal(chat.timer, c.seconds, c.name);
    const last = chat.msgs.at(-1);
    assert.equal(last.system, true, c.name);
    assert.equal(last.text, c.line, c.name);
    const payload = c.chat === GROUP ? { v: 1, t: 'timer', seconds: c.seconds, group: { id: 'team' } } : { v: 1, t: 'timer', seconds: c.seconds };
    assert.deepEqual(s.sent, c.to.map((to) => ({ to, payload })), c.name);
    assert.deepEqual(s.synced, [{ chat: c.chat, inner: payload }], c.name);
  }
});

test('the expiry sweep removes messages whose time came, and only those', async () => {
  let now = 10000;
  const msgs = [
    { id: 'gone', from: BOB, ts: 1, text: 'a', expiresAt: 9000 },
    { id: 'due', from: 'me', ts: 2, text: 'b', status: 'sent', expiresAt: 10000 },
    { id: 'later', from: BOB, ts: 3, text: 'c', expiresAt: 20000 },
    { id: 'kept', from: BOB, ts: 4, text: 'd' },
  ];
  const s = await settings({ chats: { [BOB]: chatWith(BOB, {}, msgs) } });
  s.rt.now = () => now;
  const sweeper = s.client.startExpiry();
  assert.equal(s.client.startExpiry(), sweeper, 'started once');
  s.client.stopExpiry();
  assert.deepEqual(s.chat(BOB).msgs.map((m) => m.id), ['later', 'kept']);
  now = 20000;
  sweeper.run();
  assert.deepEqual(s.chat(BOB).msgs.map((m) => m.id), ['kept']);
});

test('safety number: the engine answer, the missing session and errors', async () => {
  const digits = '0'.repeat(60);
  const cases = [
    { name: 'known', answer: { digits, scannable: 'AAEC', changed: false }, want: { digits, scannable: 'AAEC', changed: false } },
    { name: 'changed', answer: { digits, scannable: 'AAEC', changed: true }, want: { digits, scannable: 'AAEC', changed: true } },
    { name: 'no session yet', answer: new Error(`no identity for ${BOB} yet`), want: { missing: 'send or receive one message first, then the safety number appears here' } },
    { name: 'other failure', answer: new Error('safety number: bad key'), want: { error: 'safety number: bad key' } },
  ];
  for (const c of cases) {
    const s = await settings({ engine: { safetyNumber: c.answer } });
    assert.deepEqual(await s.client.safetyNumber(BOB), c.want, c.name);
    assert.deepEqual(s.calls, [['safetyNumber', { name: BOB }]], c.name);
  }
});

test('verifying and accepting a changed number: engine call, chat flags, texts', async () => {
  const digits = '12345'.repeat(12);
  const changedAgain = new Error(`identity_changed: the safety number for ${BOB} changed again; check the new one`);
  const cases = [
    { name: 'mark verified', act: (c) => c.markVerified(BOB, true, digits), ack: true, answer: 'ok', verified: true, changed: undefined, toast: '' },
    {
      name: 'accept without verifying',
      act: (c) => c.acceptNewNumber(BOB, digits),
      ack: true,
      answer: 'ok',
      verified: false,
      changed: undefined,
      toast: 'new safety number accepted. Bob stays unverified until you compare it',
    },
    {
      name: 'the number changed meanwhile',
      engine: changedAgain,
      act: (c) => c.markVerified(BOB, true, digits),
      ack: true,
      answer: 'changed',
      verified: false,
      changed: true,
      toast: 'the safety number changed while this screen was open: compare the new one',
    },
    {
      name: 'accepting when it changed meanwhile',
      engine: changedAgain,
      act: (c) => c.acceptNewNumber(BOB, digits),
      ack: true,
      answer: 'changed',
      verified: false,
      changed: true,
      toast: 'the safety number changed while this screen was open: compare the new one',
    },
    { name: 'unmark', start: { verified: true }, act: (c) => c.markVerified(BOB, false), ack: false, answer: 'ok', verified: false, changed: undefined, toast: '' },
  ];
  for (const c of cases) {
    const s = await settings({
      chats: { [BOB]: chatWith(BOB, c.start || { identityChanged: true, verified: false }) },
      engine: { acknowledgeIdentity: c.engine || null },
    });
    if (!c.start) assert.equal(s.sender.guard(BOB).text, IDENTITY_TEXTS.person, c.name);
    assert.equal(await c.act(s.client), c.answer, c.name);
    assert.deepEqual(s.calls, c.ack ? [['acknowledgeIdentity', { name: BOB, digits }]] : [], c.name);
    assert.equal(s.chat(BOB).verified, c.verified, c.name);
    assert.equal(s.chat(BOB).identityChanged, c.changed, c.name);
    assert.equal(s.toast() || '', c.toast, c.name);
    if (c.answer === 'ok') assert.equal(s.sender.guard(BOB), null, `${c.name}: sending resumes`);
  }
});

test('own picture: stored, copied to own devices, offered once to known people', async () => {
  const pic = tinyJpeg();
  const s = await settings({
    contacts: [person('dddddddd-0000-4000-8000-000000000004', { name: 'Stranger' })],
    chats: {
      [BOB]: chatWith(BOB, {}, [{ id: 'm', from: 'me', ts: 1, text: 'hi', status: 'sent' }]),
      [CAROL]: chatWith(CAROL, { blocked: true }, [{ id: 'n', from: 'me', ts: 1, text: 'hi', status: 'sent' }]),
    },
  });
  s.rt.now = () => 5000;
  assert.equal(s.client.setOwnPicture(pic), true);
  await flush();
  const st = s.store.getState().settings;
  assert.equal(st.myAvatar, pic);
  assert.equal(st.myAvatarAt, 5000);
  assert.equal(st.avatarSyncedAt, 5000);
  assert.deepEqual(s.synced, [{ chat: ME, inner: { v: 1, t: 'profile', avatar: pic, at: 5000 } }]);
  assert.deepEqual(s.sent, [{ to: BOB, payload: { v: 1, t: 'profile', avatar: pic } }], 'only the known, unblocked person');
  const print = s.store.getState().contacts.find((c) => c.id === BOB).avatarSent;
  assert.match(print, /^\d+-[0-9a-f]+$/);
  assert.equal(await s.client.offerPicture(BOB), false, 'already has it');

  s.rt.now = () => 6000;
  assert.equal(s.client.removeOwnPicture(), true);
  await flush();
  const after = s.store.getState().settings;
  assert.equal('myAvatar' in after, false, 'removal drops the field');
  assert.equal(after.myAvatarAt, 6000);
  assert.deepEqual(s.synced.at(-1), { chat: ME, inner: { v: 1, t: 'profile', avatar: '', at: 6000 } });
  assert.deepEqual(s.sent.at(-1), { to: BOB, payload: { v: 1, t: 'profile', avatar: '' } });
  assert.equal(s.store.getState().contacts.find((c) => c.id === BOB).avatarSent, 'none');
});

test('own picture: bad data is refused, a failed offer is tried again later', async () => {
  const cases = ['data:image/png;base64,iVBORw0KGgo=', `data:image/jpeg;base64,${'A'.repeat(60000)}`, ''];
  for (const bad of cases) {
    const s = await settings();
    assert.equal(s.client.setOwnPicture(bad), false, bad.slice(0, 30));
    assert.equal(s.store.getState().settings.myAvatar, undefined);
    assert.deepEqual(s.synced, []);
    if (bad) assert.equal(s.toast(), "that picture can't be used");
  }
  const s = await settings({ chats: { [BOB]: chatWith(BOB, {}, [{ id: 'm', from: 'me', ts: 1, text: 'hi', status: 'sent' }]) }, sendFails: new Error('offline') });
  s.client.setOwnPicture(tinyJpeg());
  await flush();
  assert.equal(s.store.getState().contacts.find((c) => c.id === BOB).avatarSent, undefined);
  assert.equal(await s.client.offerPicture(BOB), false);
  assert.equal(s.sent.length, 2, 'offered again');
});

test('picture upkeep copies the picture to own devices once a day', async () => {
  const pic = tinyJpeg();
  const cases = [
    { name: 'never set', settings: {}, now: 1e9, copy: null },
    { name: 'fresh copy', settings: { myAvatar: pic, myAvatarAt: 5, avatarSyncedAt: 1000 }, now: 1000 + 86399999, copy: null },
    { name: 'a day old', settings: { myAvatar: pic, myAvatarAt: 5, avatarSyncedAt: 1000 }, now: 1000 + 86400000, copy: { v: 1, t: 'profile', avatar: pic, at: 5 } },
    { name: 'removed picture', settings: { myAvatarAt: 7, avatarSyncedAt: 0 }, now: 86400000, copy: { v: 1, t: 'profile', avatar: '', at: 7 } },
  ];
  for (const c of cases) {
    const s = await settings({ settings: c.settings });
    s.rt.now = () => c.now;
    assert.equal(s.client.pictureUpkeep(), !!c.copy, c.name);
    assert.deepEqual(s.synced, c.copy ? [{ chat: ME, inner: c.copy }] : [], c.name);
    if (c.copy) assert.equal(s.store.getState().settings.avatarSyncedAt, c.now, c.name);
  }
});

test('pictures arriving from a person: the picture check decides, a removal drops the field', async () => {
  const { encodePayload } = await import('../../src/proto/codec.js');
  const good = tinyJpeg();
  const hugeChars = `data:image/jpeg;base64,${Buffer.concat([Buffer.from(jpegDataUrl(256, 256).slice(23), 'base64'), Buffer.alloc(46000)]).toString('base64')}`;
  const cases = [
    { name: 'a small JPEG is taken', avatar: good, want: good },
    { name: 'a PNG is refused', avatar: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', want: 'old' },
    { name: 'a JPEG over 60000 characters is refused', avatar: hugeChars, want: 'old' },
    { name: 'a JPEG over 2048 pixels a side is refused', avatar: jpegDataUrl(4096, 16), want: 'old' },
    { name: 'bytes that are not a JPEG behind the JPEG prefix are refused', avatar: `data:image/jpeg;base64,${Buffer.from('GIF89a not a jpeg').toString('base64')}`, want: 'old' },
    { name: 'the empty text removes the picture', avatar: '', want: undefined },
  ];
  assert.ok(hugeChars.length > 60000);
  for (const c of cases) {
    const old = jpegDataUrl(64, 64);
    const s = await settings({ contacts: [], chats: { [BOB]: chatWith(BOB, {}, [{ id: 'x', from: BOB, ts: 1, text: 'hi' }]) } });
    s.store.updateState((st) => ({ ...st, contacts: st.contacts.map((x) => (x.id === BOB ? { ...x, avatar: old } : x)) }));
    const env = { serverId: `pic-${c.name}`, from: BOB, fromDevice: 1, type: 2, body: encodePayload({ v: 1, t: 'profile', avatar: c.avatar }), ts: Date.now(), ephemeral: false };
    await s.receiver.receiveEnvelope(env);
    await flush();
    const bob = s.store.getState().contacts.find((x) => x.id === BOB);
    assert.equal(bob.avatar, c.want === 'old' ? old : c.want, c.name);
    if (c.want === undefined) assert.equal('avatar' in bob, false, c.name);
  }
});
