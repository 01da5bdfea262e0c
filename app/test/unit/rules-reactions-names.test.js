import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_REACTION_EMOJI, pushRecentEmoji, reactionCounts, reactionLine, toggleReaction } from '../../src/client/rules/reactions.js';
import { composeReact } from '../../src/client/rules/compose.js';
import { applyFeatureFromOther, applyFeatureFromOwn } from '../../src/client/rules/apply.js';
import { storedName, takeOverName } from '../../src/client/rules/names.js';
import { validatePayload } from '../../src/proto/validate.js';
import { emptyState } from '../../src/state/defaults.js';

const ALICE = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const CAROL = 'cccccccc-0000-4000-8000-000000000003';

const EMOJI = Array.from({ length: 30 }, (_, i) => String.fromCodePoint(0x1f600 + i));
const withEmoji = (n) => Object.fromEntries(EMOJI.slice(0, n).map((e) => [e, [ALICE]]));
const msg = (extra = {}) => ({ id: 'm', from: 'me', ts: 1, text: 'hi', status: 'sent', ...extra });

test('reactions toggle per reactor and stop at 24 distinct emoji', () => {
  const cases = [
    { name: 'first reaction', m: msg(), emoji: '👍', who: ALICE, on: true, reacts: { '👍': [ALICE] } },
    { name: 'second reactor', m: msg({ reacts: { '👍': [ALICE] } }), emoji: '👍', who: BOB, on: true, reacts: { '👍': [ALICE, BOB] } },
    { name: 'switched off, list emptied', m: msg({ reacts: { '👍': [ALICE], '🔥': [BOB] } }), emoji: '👍', who: ALICE, on: false, reacts: { '🔥': [BOB] } },
    { name: 'last one off removes the map', m: msg({ reacts: { '👍': ['me'] } }), emoji: '👍', who: 'me', on: false, reacts: undefined },
    { name: 'the 24th distinct emoji', m: msg({ reacts: withEmoji(23) }), emoji: EMOJI[23], who: BOB, on: true, count: 24 },
    { name: 'a 25th distinct emoji', m: msg({ reacts: withEmoji(24) }), emoji: EMOJI[24], who: BOB, on: true, same: true },
    { name: 'an existing emoji at 24', m: msg({ reacts: withEmoji(24) }), emoji: EMOJI[0], who: BOB, on: true, count: 24 },
    { name: 'on twice changes nothing', m: msg({ reacts: { '👍': [ALICE] } }), emoji: '👍', who: ALICE, on: true, same: true },
    { name: 'off without a reaction', m: msg(), emoji: '👍', who: ALICE, on: false, same: true },
    { name: 'deleted stub', m: msg({ deleted: true, text: '' }), emoji: '👍', who: ALICE, on: true, same: true },
  ];
  for (const c of cases) {
    const after = toggleReaction(c.m, c.emoji, c.who, c.on);
    if (c.same) assert.equal(after, c.m, c.name);
    else if (c.count) {
      assert.equal(Object.keys(after.reacts).length, c.count, c.name);
      assert.ok(after.reacts[c.emoji].includes(c.who), c.name);
    } else assert.deepEqual(after.reacts, c.reacts, c.name);
  }
  assert.equal(MAX_REACTION_EMOJI, 24);
});

const groupState = () => ({
  ...emptyState(),
  contacts: [
    { id: 'g:team', kind: 'group', name: 'team', members: [ALICE] },
    { id: 'g:invite', kind: 'group', name: 'invite', members: [ALICE], invitedBy: ALICE },
    { id: BOB, kind: 'dm', name: 'Bob' },
  ],
  chats: {
    'g:team': { id: 'g:team', unread: 0, msgs: [msg({ id: 'mine' }), msg({ id: 'theirs', from: ALICE, text: 'a'.repeat(50) })] },
    'g:invite': { id: 'g:invite', unread: 0, msgs: [msg({ id: 'inv', from: ALICE })] },
    [BOB]: { id: BOB, unread: 0, msgs: [msg({ id: 'b' })] },
  },
});

test('reactions count only from the chat person or group members', () => {
  const s = groupState();
  const cases = [
    ['member in a group', 'g:team', ALICE, true],
    ['a non-member in a group', 'g:team', BOB, false],
    ['a non-member who is a contact', 'g:team', CAROL, false],
    ['the person in their own chat', BOB, BOB, true],
    ['someone else in a person chat', BOB, ALICE, false],
    ['pending group invite', 'g:invite', ALICE, false],
    ['unknown group', 'g:none', ALICE, false],
  ];
  for (const [name, chatId, from, counts] of cases) assert.equal(reactionCounts(s, chatId, from), counts, name);
});

test('a reaction switched on becomes the chat preview line', () => {
  const s = groupState();
  const ctx = { now: 99, serverTs: 99 };
  const react = (target, on = true, from = ALICE) => applyFeatureFromOther(s, from, { v: 1, t: 'react', target, emoji: '🔥', on, group: { id: 'team' } }, ctx);
  const mine = react('mine');
  assert.equal(mine.reaction, 'reacted 🔥 to your message');
  assert.deepEqual(mine.state.chats['g:team'].lastReact, { from: ALICE, text: 'reacted 🔥 to your message', ts: 99 });
  assert.equal(react('theirs').reaction, `reacted 🔥 to "${'a'.repeat(39)}…"`);
  assert.equal(reactionLine({ from: ALICE, text: 'short' }, '🔥'), 'reacted 🔥 to "short"');
  assert.equal(react('mine', false).state, s, 'switching off a reaction that is not there changes nothing');
  assert.equal(react('mine', true, BOB).state, s, 'a non-member is ignored');
  assert.equal(react('missing').state, s, 'an unknown target is ignored');
  const own = applyFeatureFromOwn(s, 'g:team', { v: 1, t: 'react', target: 'theirs', emoji: '👍', on: true }, { now: 1 });
  assert.deepEqual(own.chats['g:team'].msgs[1].reacts, { '👍': ['me'] });
});

test('the user reacting toggles "me", keeps 16 recent emoji and is refused in blocked chats and invites', () => {
  const s = groupState();
  const on = composeReact(s, 'g:team', 'theirs', '🦊');
  assert.deepEqual(on.state.chats['g:team'].msgs[1].reacts, { '🦊': ['me'] });
  assert.deepEqual(validatePayload(on.payload), { v: 1, t: 'react', target: 'theirs', emoji: '🦊', on: true, group: { id: 'team' } });
  assert.equal(on.state.settings.recentEmoji[0], '🦊');
  const off = composeReact(on.state, 'g:team', 'theirs', '🦊');
  assert.equal(off.payload.on, false);
  assert.equal(off.state.chats['g:team'].msgs[1].reacts, undefined);
  assert.equal(composeReact(s, 'g:invite', 'inv', '👍').refused, 'accept the group invite first');
  const blocked = { ...s, chats: { ...s.chats, [BOB]: { ...s.chats[BOB], blocked: true } } };
  assert.equal(composeReact(blocked, BOB, 'b', '👍').refused, 'unblock this contact first');
  const recent = pushRecentEmoji(EMOJI.slice(0, 16), EMOJI[5]);
  assert.deepEqual(recent, [EMOJI[5], ...EMOJI.slice(0, 5), ...EMOJI.slice(6, 16)]);
  assert.equal(pushRecentEmoji(EMOJI.slice(0, 16), '🦊').length, 16);
  assert.equal(pushRecentEmoji(EMOJI.slice(0, 16), '🦊').includes(EMOJI[15]), false);
});

const people = (myName, ...contacts) => ({ ...emptyState(), settings: { ...emptyState().settings, myName }, contacts });

test('display names are cleaned, cut and get the handle on collisions', () => {
  const alice = { id: ALICE, kind: 'dm', name: 'unknown', handle: 'alice' };
  const cases = [
    { name: 'plain name', s: people('', alice), raw: 'Alice', stored: 'Alice' },
    { name: 'cleaned and trimmed', s: people('', alice), raw: ' Al\u200Bice\u202E ', stored: 'Alice' },
    { name: 'cut to 64', s: people('', alice), raw: 'x'.repeat(80), stored: 'x'.repeat(64) },
    { name: 'same as the own name', s: people('Sam', alice), raw: 'sam', stored: 'sam (@alice)' },
    { name: 'same as another person', s: people('', alice, { id: BOB, kind: 'dm', name: 'BOB' }), raw: 'Bob', stored: 'Bob (@alice)' },
    { name: 'same as a group name is no collision', s: people('', alice, { id: 'g:x', kind: 'group', name: 'Bob' }), raw: 'Bob', stored: 'Bob' },
    { name: 'collision without a handle', s: people('Sam', { ...alice, handle: undefined }), raw: 'Sam', stored: 'Sam' },
    { name: 'nothing left after cleaning', s: people('', alice), raw: '\u200B \u0007', stored: '' },
  ];
  for (const c of cases) assert.equal(storedName(c.s, ALICE, c.raw), c.stored, c.name);
});

test('a person who had a proper name gets the name-change line in their chat and the group', () => {
  const chats = { [ALICE]: { id: ALICE, unread: 0, msgs: [] }, 'g:team': { id: 'g:team', unread: 0, msgs: [] } };
  const withName = (name) => ({ ...people('', { id: ALICE, kind: 'dm', name, handle: 'alice' }), chats });
  const lines = (s, id) => (s.chats[id] ? s.chats[id].msgs.filter((m) => m.system).map((m) => m.text) : []);
  const cases = [
    { name: 'proper name changed', before: 'Alice', raw: 'Ally', group: 'g:team', line: 'Alice is now called Ally', groupLine: true },
    { name: 'from unknown', before: 'unknown', raw: 'Ally', group: 'g:team', line: null },
    { name: 'from the handle', before: 'alice', raw: 'Ally', group: null, line: null },
    { name: 'unchanged', before: 'Alice', raw: 'Alice', group: null, line: null },
    { name: 'group chat that does not exist', before: 'Alice', raw: 'Ally', group: 'g:gone', line: 'Alice is now called Ally' },
  ];
  for (const c of cases) {
    const before = withName(c.before);
    const after = takeOverName(before, ALICE, c.raw, { groupChat: c.group, now: 42 });
    if (c.before !== c.raw) assert.equal(after.contacts[0].name, c.raw, c.name);
    assert.deepEqual(lines(after, ALICE), c.line ? [c.line] : [], c.name);
    assert.deepEqual(lines(after, 'g:team'), c.groupLine ? [c.line] : [], c.name);
    assert.equal(after.chats['g:gone'], undefined, c.name);
  }
  const taken = takeOverName({ ...people('Ally', { id: ALICE, kind: 'dm', name: 'Alice', handle: 'alice' }), chats }, ALICE, 'Ally', { now: 1 });
  assert.deepEqual(lines(taken, ALICE), ['Alice is now called Ally (@alice)']);
  const again = { ...people('Ally', { id: ALICE, kind: 'dm', name: 'Ally (@alice)', handle: 'alice' }), chats };
  assert.equal(takeOverName(again, ALICE, 'Ally', { now: 1 }), again, 'a collided name sent again changes nothing');
});
