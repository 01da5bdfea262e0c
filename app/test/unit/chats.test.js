import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  appendMessage,
  isKnownPerson,
  mapMessage,
  raiseStatus,
  removeChat,
  repairContacts,
  sweepExpired,
  totalUnread,
  upsertContact,
  withChat,
} from '../../src/state/chats.js';
import { emptyState } from '../../src/state/defaults.js';

const m = (id, ts, extra = {}) => ({ id, from: 'me', ts, text: id, ...extra });
const chatOf = (...msgs) => ({ id: 'c', msgs, unread: 0 });

test('appendMessage keeps messages ordered by time and ignores known ids', () => {
  const cases = [
    { name: 'empty chat', msgs: [], add: m('a', 5), ids: ['a'] },
    { name: 'newer goes last', msgs: [m('a', 1), m('b', 2)], add: m('c', 3), ids: ['a', 'b', 'c'] },
    { name: 'same time goes last', msgs: [m('a', 1), m('b', 2)], add: m('c', 2), ids: ['a', 'b', 'c'] },
    { name: 'older is sorted in', msgs: [m('a', 1), m('b', 3)], add: m('c', 2), ids: ['a', 'c', 'b'] },
    { name: 'oldest goes first', msgs: [m('a', 1), m('b', 3)], add: m('c', 0), ids: ['c', 'a', 'b'] },
  ];
  for (const c of cases) {
    const after = appendMessage(chatOf(...c.msgs), c.add);
    assert.deepEqual(after.msgs.map((x) => x.id), c.ids, c.name);
  }
  const chat = chatOf(m('a', 1));
  assert.equal(appendMessage(chat, m('a', 9)), chat, 'duplicate id changes nothing');
});

test('appendMessage caps a chat at 3000 messages', () => {
  const full = chatOf(...Array.from({ length: 3000 }, (_, i) => m(`m${i}`, i)));
  const after = appendMessage(full, m('new', 5000));
  assert.equal(after.msgs.length, 3000);
  assert.equal(after.msgs[0].id, 'm1');
  assert.equal(after.msgs.at(-1).id, 'new');
  const older = appendMessage(full, m('old', -1));
  assert.equal(older.msgs.length, 3000);
  assert.equal(older.msgs.some((x) => x.id === 'old'), false, 'an older 3001st message is the one dropped');
});

test('statuses never go down', () => {
  const order = ['failed', 'sending', 'sent', 'delivered', 'read'];
  for (const [i, current] of order.entries()) {
    for (const [j, next] of order.entries()) {
      assert.equal(raiseStatus(current, next), j > i ? next : current, `${current} -> ${next}`);
    }
  }
});

test('withChat and mapMessage return the same objects when nothing changed', () => {
  const state = { ...emptyState(), chats: { c: chatOf(m('a', 1)) } };
  assert.equal(withChat(state, 'c', (chat) => chat), state);
  assert.equal(withChat(state, 'new', (chat) => chat), state);
  const created = withChat(state, 'new', (chat) => appendMessage(chat, m('x', 1)));
  assert.deepEqual(created.chats.new, { id: 'new', msgs: [m('x', 1)], unread: 0 });
  assert.equal(created.chats.c, state.chats.c);
  const chat = state.chats.c;
  assert.equal(mapMessage(chat, 'a', (x) => x), chat);
  assert.equal(mapMessage(chat, 'missing', (x) => ({ ...x, text: 'y' })), chat);
  assert.equal(mapMessage(chat, 'a', (x) => ({ ...x, text: 'y' })).msgs[0].text, 'y');
  const proto = withChat(state, '__proto__', (c) => appendMessage(c, m('p', 1)));
  assert.equal(Object.getPrototypeOf(proto.chats), Object.prototype);
  assert.deepEqual(Object.keys(proto.chats).sort(), ['__proto__', 'c']);
});

test('upsertContact merges or puts new contacts first', () => {
  const state = { ...emptyState(), contacts: [{ id: 'a', kind: 'dm', name: 'A' }] };
  assert.equal(upsertContact(state, { id: 'a', name: 'A' }), state);
  assert.deepEqual(upsertContact(state, { id: 'a', name: 'Ann' }).contacts, [{ id: 'a', kind: 'dm', name: 'Ann' }]);
  assert.deepEqual(upsertContact(state, { id: 'b', kind: 'dm', name: 'B' }).contacts.map((c) => c.id), ['b', 'a']);
});

test('removeChat leaves chat screens for the chat list', () => {
  const base = { ...emptyState(), contacts: [{ id: 'a', kind: 'dm' }], chats: { a: chatOf() } };
  const cases = [
    [{ screen: 'thread', active: 'a', sheet: 'react' }, { screen: 'chats', active: '', sheet: '' }],
    [{ screen: 'profile', active: 'a' }, { screen: 'chats', active: '' }],
    [{ screen: 'settings', active: 'a' }, { screen: 'settings', active: 'a' }],
    [{ screen: 'thread', active: 'b' }, { screen: 'thread', active: 'b' }],
    [{ screen: 'lock', active: 'a', lockFrom: 'verify' }, { screen: 'lock', lockFrom: 'chats' }],
  ];
  for (const [ui, expected] of cases) {
    const after = removeChat({ ...base, ui: { ...base.ui, ...ui } }, 'a');
    assert.equal(after.contacts.length, 0);
    assert.equal('a' in after.chats, false);
    for (const [k, v] of Object.entries(expected)) assert.equal(after.ui[k], v, `${JSON.stringify(ui)} ${k}`);
  }
});

test('totalUnread counts shown, unmuted, unblocked chats once', () => {
  const contacts = [
    { id: 'p', kind: 'dm' },
    { id: 'p', kind: 'dm' },
    { id: 'empty', kind: 'dm' },
    { id: 'g', kind: 'group' },
    { id: 'muted', kind: 'dm' },
    { id: 'blocked', kind: 'dm' },
    { id: 'nan', kind: 'group' },
    { id: 'neg', kind: 'group' },
    { id: 'self', kind: 'self' },
  ];
  const chats = {
    p: { ...chatOf(m('x', 1)), unread: 2 },
    empty: { ...chatOf(), unread: 5 },
    g: { ...chatOf(), unread: 3 },
    muted: { ...chatOf(m('x', 1)), unread: 7, muted: true },
    blocked: { ...chatOf(m('x', 1)), unread: 7, blocked: true },
    nan: { ...chatOf(), unread: NaN },
    neg: { ...chatOf(), unread: -4 },
    self: { ...chatOf(), unread: 1 },
  };
  assert.equal(totalUnread(chats, contacts), 6);
});

test('known people for broadcasts', () => {
  const state = {
    ...emptyState(),
    contacts: [
      { id: 'flag', kind: 'dm', known: true },
      { id: 'wrote', kind: 'dm' },
      { id: 'member', kind: 'dm' },
      { id: 'invited', kind: 'dm' },
      { id: 'stranger', kind: 'dm' },
      { id: 'blockedflag', kind: 'dm', known: true },
      { id: 'g:1', kind: 'group', members: ['member'] },
      { id: 'g:2', kind: 'group', members: ['invited'], invitedBy: 'x' },
    ],
    chats: {
      wrote: chatOf(m('a', 1)),
      stranger: chatOf(m('s', 1, { from: 'me', system: true })),
      blockedflag: { ...chatOf(), blocked: true },
    },
  };
  const known = state.contacts.filter((c) => isKnownPerson(state, c)).map((c) => c.id);
  assert.deepEqual(known, ['flag', 'wrote', 'member']);
});

test('expired messages are swept', () => {
  const state = { ...emptyState(), chats: { a: chatOf(m('old', 1, { expiresAt: 100 }), m('now', 2, { expiresAt: 200 }), m('keep', 3, { expiresAt: 201 })), b: chatOf(m('x', 1)) } };
  const { state: after, removed } = sweepExpired(state, 200);
  assert.deepEqual(after.chats.a.msgs.map((x) => x.id), ['keep']);
  assert.deepEqual(removed.map((x) => x.id), ['old', 'now']);
  assert.equal(after.chats.b, state.chats.b);
  assert.equal(sweepExpired(after, 200).state, after);
});

test('session-start repairs add Note to Self and owners of groups created here', () => {
  const state = {
    ...emptyState(),
    account: { accountId: 'me-id' },
    contacts: [{ id: 'g:1', kind: 'group' }, { id: 'g:2', kind: 'group' }],
    chats: { 'g:1': chatOf(m('s', 1, { from: 'system', system: true, text: 'group created by you' })), 'g:2': chatOf() },
  };
  const after = repairContacts(state);
  assert.deepEqual(after.contacts[0], { id: 'me-id', kind: 'self', name: 'Note to Self' });
  assert.equal(after.contacts.find((c) => c.id === 'g:1').owner, 'me-id');
  assert.equal(after.contacts.find((c) => c.id === 'g:2').owner, undefined);
  assert.equal(repairContacts(after), after);
});
