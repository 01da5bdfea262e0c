import { test } from 'node:test';
import assert from 'node:assert/strict';
import { changeTimer, createExpirySweeper, defaultTimerDue, expireField, expiresAtFor, expirySweep } from '../../src/client/rules/expiry.js';
import { applyTyping, typingDue, typingNow, typingPayload, typingRecipients } from '../../src/client/rules/typing.js';
import { applyOwnProfile, choosePicture, ownCopyDue, pictureOffer, setOwnPicture } from '../../src/client/rules/profile.js';
import { applyFeatureFromOther, applyFeatureFromOwn } from '../../src/client/rules/apply.js';
import { validatePayload } from '../../src/proto/validate.js';
import { pictureFingerprint } from '../../src/state/fingerprint.js';
import { emptyState } from '../../src/state/defaults.js';
import { jpegDataUrl } from '../helpers/jpeg.js';

const ALICE = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const HOUR = 3600;

const base = () => ({
  ...emptyState(),
  account: { accountId: BOB, deviceId: 1 },
  contacts: [
    { id: ALICE, kind: 'dm', name: 'Alice' },
    { id: 'g:team', kind: 'group', name: 'team', members: [ALICE] },
    { id: 'g:inv', kind: 'group', name: 'inv', members: [ALICE], invitedBy: ALICE },
  ],
  chats: { [ALICE]: { id: ALICE, unread: 0, msgs: [] }, 'g:team': { id: 'g:team', unread: 0, msgs: [] } },
});

test('timer changes set the chat timer with their system line', () => {
  const cases = [
    [0, 'disappearing messages off'],
    [30, 'messages now vanish after 30 s'],
    [HOUR, 'messages now vanish after 1 hour'],
    [5400, 'messages now vanish after 2 h'],
    [86400, 'messages now vanish after 1 day'],
    [604800, 'messages now vanish after 1 week'],
    [2419200, 'messages now vanish after 28 days'],
  ];
  for (const [seconds, line] of cases) {
    const r = applyFeatureFromOther(base(), ALICE, { v: 1, t: 'timer', seconds }, { now: 7, serverTs: 7 });
    const chat = r.state.chats[ALICE];
    assert.equal(chat.timer, seconds);
    assert.deepEqual(chat.msgs.map((m) => [m.text, m.system, m.ts]), [[line, true, 7]]);
  }
  const s = base();
  assert.equal(applyFeatureFromOther(s, BOB, { v: 1, t: 'timer', seconds: 60, group: { id: 'team' } }, { now: 1 }).state, s, 'a non-member cannot set a group timer');
  assert.equal(applyFeatureFromOwn(s, 'g:inv', { v: 1, t: 'timer', seconds: 60 }, { now: 1 }).chats['g:inv'].timer, 60, 'own devices need no membership');
});

test('the user sets a timer, refused in blocked chats and invites', () => {
  const s = base();
  const r = changeTimer(s, 'g:team', HOUR, 10);
  assert.equal(r.state.chats['g:team'].timer, HOUR);
  assert.deepEqual(validatePayload(r.payload), { v: 1, t: 'timer', seconds: HOUR, group: { id: 'team' } });
  assert.equal(changeTimer(s, 'g:inv', HOUR, 10).refused, 'accept the group invite first');
  const blocked = { ...s, chats: { ...s.chats, [ALICE]: { ...s.chats[ALICE], blocked: true } } };
  assert.equal(changeTimer(blocked, ALICE, HOUR, 10).refused, 'unblock this contact first');
  const on = { ...s, settings: { ...s.settings, disappear: true } };
  const cases = [
    ['setting off', s, ALICE, false],
    ['new chat', on, ALICE, true],
    ['chat that does not exist yet', on, 'cccccccc-1', true],
    ['timer set to 0 before', { ...on, chats: { ...on.chats, [ALICE]: { ...on.chats[ALICE], timer: 0 } } }, ALICE, false],
    ['chat with a message', { ...on, chats: { ...on.chats, [ALICE]: { ...on.chats[ALICE], msgs: [{ id: 'x', from: ALICE, ts: 1, text: 'x' }] } } }, ALICE, false],
    ['only system lines', { ...on, chats: { ...on.chats, [ALICE]: { ...on.chats[ALICE], msgs: [{ id: 'x', from: 'system', ts: 1, text: 'x', system: true }] } } }, ALICE, true],
    ['invite', on, 'g:inv', false],
  ];
  for (const [name, state, chatId, due] of cases) assert.equal(defaultTimerDue(state, chatId), due, name);
});

test('expiry times take the smaller positive of message and chat, and the sender writes expire back', () => {
  const now = 1_000_000;
  const cases = [
    [undefined, undefined, undefined],
    [undefined, 0, undefined],
    [60, undefined, now + 60000],
    [undefined, HOUR, now + HOUR * 1000],
    [HOUR, 60, now + 60000],
    [60, HOUR, now + 60000],
  ];
  for (const [expire, timer, at] of cases) assert.equal(expiresAtFor(now, expire, timer), at, `${expire}/${timer}`);
  assert.equal(expireField({ ts: now, expiresAt: now + HOUR * 1000 + 400 }), HOUR);
  assert.equal(expireField({ ts: now }), undefined);
});

test('the expiry sweep with a faked clock removes messages on time and names their files', () => {
  const t0 = 2_000_000;
  const chat = (id, msgs) => ({ id, unread: 0, msgs });
  const state = {
    ...base(),
    chats: {
      [ALICE]: chat(ALICE, [
        { id: 'keep', from: ALICE, ts: t0, text: 'stays' },
        { id: 'hour', from: ALICE, ts: t0, text: 'x', expiresAt: t0 + HOUR * 1000, att: { id: 'file-1', kind: 'photo' } },
      ]),
      'g:team': chat('g:team', [{ id: 'min', from: 'me', ts: t0, text: 'y', status: 'sent', expiresAt: t0 + 60000 }]),
    },
  };
  let clock = t0;
  let current = state;
  const dropped = [];
  let tick = null;
  const sweeper = createExpirySweeper({
    getState: () => current,
    setState: (s) => (current = s),
    now: () => clock,
    dropCopy: (id) => dropped.push(id),
    setInterval: (fn, ms) => ((tick = fn), assert.equal(ms, 15000), 1),
    clearInterval: () => (tick = null),
  });
  sweeper.start();
  const steps = [
    [t0 + 59999, ['keep', 'hour', 'min'], []],
    [t0 + 60000, ['keep', 'hour'], []],
    [t0 + HOUR * 1000 - 1, ['keep', 'hour'], []],
    [t0 + HOUR * 1000, ['keep'], ['file-1']],
  ];
  for (const [time, ids, files] of steps) {
    clock = time;
    tick();
    assert.deepEqual([...current.chats[ALICE].msgs, ...current.chats['g:team'].msgs].map((m) => m.id), ids, `at +${time - t0}`);
    assert.deepEqual(dropped, files, `at +${time - t0}`);
  }
  const again = expirySweep(current, clock + 1e9);
  assert.equal(again.state, current, 'nothing left to remove keeps the same state');
  sweeper.stop();
  assert.equal(tick, null);
});

test('typing dots show for 5 s, only for chat members and with indicators on', () => {
  const s = base();
  const shown = applyFeatureFromOther(s, ALICE, { v: 1, t: 'typing', group: { id: 'team' } }, { now: 1000 }).state;
  const cases = [
    [1000, ALICE],
    [5999, ALICE],
    [6000, ''],
  ];
  for (const [now, who] of cases) assert.equal(typingNow(shown.chats['g:team'], now), who, `at ${now}`);
  assert.equal(applyTyping(s, 'g:team', BOB, 1000), s, 'non-member');
  assert.equal(applyTyping(s, 'cccccccc-1', 'cccccccc-1', 1000), s, 'no chat yet');
  const off = { ...s, settings: { ...s.settings, typingInd: false } };
  assert.equal(applyTyping(off, ALICE, ALICE, 1000), off, 'indicators off');
  assert.deepEqual(validatePayload(typingPayload('g:team')), { v: 1, t: 'typing', group: { id: 'team' } });
  assert.deepEqual(validatePayload(typingPayload(ALICE)), { v: 1, t: 'typing' });
  const dues = [
    ['first', ALICE, -Infinity, 0, true],
    ['within 3 s', ALICE, 0, 2999, false],
    ['after 3 s', ALICE, 0, 3000, true],
    ['note to self', BOB, -Infinity, 0, false],
    ['invite', 'g:inv', -Infinity, 0, false],
  ];
  for (const [name, chatId, last, now, due] of dues) assert.equal(typingDue(s, chatId, last, now), due, name);
  const blocked = { ...s, chats: { ...s.chats, [ALICE]: { ...s.chats[ALICE], blocked: true } } };
  assert.deepEqual(typingRecipients(blocked, 'g:team'), []);
  assert.deepEqual(typingRecipients(s, 'g:team'), [ALICE]);
});

test('profile pictures: the quality steps, own-device times and offers', async () => {
  const small = jpegDataUrl(256, 256);
  const big = jpegDataUrl(256, 256, { padTo: 50000 });
  const tried = [];
  const picked = await choosePicture(async (q) => (tried.push(q), q > 0.6 ? big : small));
  assert.equal(picked, small);
  assert.deepEqual(tried, [0.85, 0.72, 0.6]);
  assert.equal(await choosePicture(async () => big), null, 'too large at every quality is refused');
  assert.equal(await choosePicture(async () => 'data:image/png;base64,iVBORw0KGgo='), null, 'not a JPEG is refused');

  const cases = [
    { name: 'no picture, any time', settings: {}, at: 0, taken: true },
    { name: 'picture without a time counts as 0', settings: { myAvatar: small }, at: 0, taken: false },
    { name: 'picture without a time, newer', settings: { myAvatar: small }, at: 1, taken: true },
    { name: 'older than current', settings: { myAvatar: small, myAvatarAt: 500 }, at: 400, taken: false },
    { name: 'newer than current', settings: { myAvatar: small, myAvatarAt: 500 }, at: 501, taken: true },
    { name: 'without at counts as new', settings: { myAvatar: small, myAvatarAt: 500 }, at: undefined, taken: true },
  ];
  for (const c of cases) {
    const payload = c.at === undefined ? { v: 1, t: 'profile', avatar: '' } : { v: 1, t: 'profile', avatar: '', at: c.at };
    const after = applyOwnProfile(c.settings, payload, 9999);
    assert.equal(after !== c.settings, c.taken, c.name);
    if (c.taken) assert.equal(after.myAvatarAt, c.at === undefined ? 9999 : c.at, c.name);
  }

  const mine = setOwnPicture({}, small, 100);
  const contact = { id: ALICE, kind: 'dm', name: 'Alice' };
  const offer = pictureOffer(mine, contact, false);
  assert.deepEqual(validatePayload(offer.payload), { v: 1, t: 'profile', avatar: small });
  assert.equal(offer.print, pictureFingerprint(small));
  assert.equal(pictureOffer(mine, { ...contact, avatarSent: offer.print }, false), null);
  assert.equal(pictureOffer(mine, contact, true), null, 'blocked people get no offer');
  assert.deepEqual(pictureOffer({}, contact, false).payload, { v: 1, t: 'profile', avatar: '' });
  assert.equal(ownCopyDue({}, 1e12), null, 'never set');
  assert.equal(ownCopyDue(mine, 100 + 86399999), null);
  assert.deepEqual(ownCopyDue(mine, 100 + 86400000), { v: 1, t: 'profile', avatar: small, at: 100 });

  const s = base();
  const got = applyFeatureFromOther(s, ALICE, { v: 1, t: 'profile', avatar: small }, { now: 1 }).state;
  assert.equal(got.contacts[0].avatar, small);
  assert.equal(applyFeatureFromOther(got, ALICE, { v: 1, t: 'profile', avatar: '' }, { now: 1 }).state.contacts[0].avatar, undefined);
  assert.equal(applyFeatureFromOther(s, ALICE, { v: 1, t: 'profile', avatar: big }, { now: 1 }).state, s, 'a huge picture is refused');
  const own = applyFeatureFromOwn(s, BOB, { v: 1, t: 'profile', avatar: small, at: 5 }, { now: 9 });
  assert.equal(own.settings.myAvatar, small);
});
