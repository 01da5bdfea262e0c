import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setFlag } from '../../src/client/rules/flags.js';
import { identityChange, identityRefusal, settleIdentity } from '../../src/client/rules/identity.js';
import { validatePayload } from '../../src/proto/validate.js';
import { emptyState } from '../../src/state/defaults.js';

const ALICE = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const chat = (id, extra = {}) => ({ id, unread: 0, msgs: [], ...extra });

test('chat flags: five pinned at most, pin un-archives, archive unpins, blocking is reported', () => {
  const pinned = Object.fromEntries(['1', '2', '3', '4', '5'].map((id) => [id, chat(id, { pinned: true })]));
  const s = { ...emptyState(), chats: { ...pinned, a: chat('a', { archived: true }), p: chat('p') } };
  const cases = [
    { name: 'a sixth pin', chat: 'a', flag: 'pinned', on: true, refused: 'you can pin up to {n} chats; unpin one first' },
    { name: 'unpin', chat: '1', flag: 'pinned', on: false, payload: { pinned: false }, after: {} },
    { name: 'archive a pinned chat', chat: '2', flag: 'archived', on: true, payload: { archived: true, pinned: false }, after: { archived: true } },
    { name: 'mute', chat: 'p', flag: 'muted', on: true, payload: { muted: true }, after: { muted: true } },
    { name: 'block', chat: 'p', flag: 'blocked', on: true, payload: { blocked: true }, after: { blocked: true }, blocked: true },
    { name: 'already set', chat: 'a', flag: 'archived', on: true, payload: null, after: { archived: true } },
  ];
  for (const c of cases) {
    const r = setFlag(s, c.chat, c.flag, c.on);
    if (c.refused) {
      assert.equal(r.refused, c.refused, c.name);
      assert.deepEqual(r.values, { n: 5 }, c.name);
      continue;
    }
    const flags = Object.fromEntries(Object.entries(r.state.chats[c.chat]).filter(([k]) => ['blocked', 'muted', 'silent', 'pinned', 'archived'].includes(k)));
    assert.deepEqual(flags, c.after, c.name);
    if (c.payload) assert.deepEqual(validatePayload({ v: 1, t: 'sync', chat: c.chat, inner: r.payload }).inner, { v: 1, t: 'flags', ...c.payload }, c.name);
    else assert.equal(r.payload, null, c.name);
    assert.equal(r.becameBlocked, !!c.blocked, c.name);
  }
  const fewer = setFlag({ ...s, chats: { ...s.chats, 1: chat('1') } }, 'a', 'pinned', true);
  assert.deepEqual(fewer.payload, { v: 1, t: 'flags', pinned: true, archived: false }, 'pinning un-archives');
});

test('identity changes pause the chat until verified or accepted', () => {
  const base = { ...emptyState(), contacts: [{ id: ALICE, kind: 'dm', name: 'Alice' }, { id: BOB, kind: 'dm', name: 'Bob' }, { id: 'g:t', kind: 'group', name: 't', members: [ALICE, BOB] }], chats: { [ALICE]: chat(ALICE, { verified: true }) } };
  const lines = (s) => s.chats[ALICE].msgs.map((m) => m.text);
  const first = identityChange(base, ALICE, { now: 1 });
  assert.deepEqual(lines(first), ['safety number changed · sending to them is paused until you verify']);
  assert.equal(first.chats[ALICE].verified, false);
  assert.equal(identityChange(first, ALICE, { now: 2 }), first, 'the same change again adds nothing');
  assert.deepEqual(lines(identityChange(first, ALICE, { replaced: true, now: 2 })).slice(1), ['safety number changed again · verify before trusting what they send']);
  const stranger = identityChange(base, 'cccccccc-1', { now: 1 });
  assert.equal(stranger.contacts[0].name, 'unknown');

  const cases = [
    ['person with a change', first, ALICE, { text: 'safety number changed: tap the red bar and verify before sending' }],
    ['person without a change', base, ALICE, null],
    ['group with one changed member', first, 'g:t', { text: 'safety number changed for {names}: verify them in their chat before sending here', values: { names: 'Alice' } }],
    ['group with two', identityChange(first, BOB, { now: 3 }), 'g:t', { text: 'safety number changed for {names}: verify them in their chat before sending here', values: { names: 'Alice, Bob' } }],
    ['group after accepting', settleIdentity(first, ALICE, { verified: false }), 'g:t', null],
  ];
  for (const [name, state, chatId, refusal] of cases) assert.deepEqual(identityRefusal(state, chatId), refusal, name);
  const verified = settleIdentity(first, ALICE, { verified: true }).chats[ALICE];
  assert.equal(verified.identityChanged, undefined);
  assert.equal(verified.verified, true);
  assert.equal(settleIdentity(first, ALICE, { verified: false }).chats[ALICE].verified, false);
});
