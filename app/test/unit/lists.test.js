import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { listChats, rowPreview, typingLine, archivedCount, chatName } from '../../src/ui/chat-list.js';
import { serverMembers, deviceRows, fingerprint, verifiedCount } from '../../src/ui/people.js';
import { previewLine } from '../../src/client/messages.js';
import { emptyState } from '../../src/state/defaults.js';

const tr = (s, v) => (v ? s.replace(/\{(\w+)\}/g, (w, k) => (k in v ? v[k] : w)) : s);
const id = (n) => `${String(n).repeat(8)}-0000-4000-8000-00000000000${n}`;

function state(contacts, chats) {
  return { ...emptyState(), contacts, chats };
}
const msg = (mid, from, ts, extra = {}) => ({ id: mid, from, ts, text: `t${mid}`, ...extra });

test('the chat list: which chats, and in which order', () => {
  const [a, b, c, d, e] = [1, 2, 3, 4, 5].map(id);
  const s = state(
    [
      { id: a, kind: 'dm', name: 'Ann', handle: 'ann' },
      { id: b, kind: 'dm', name: 'Ben', handle: 'benny' },
      { id: c, kind: 'dm', name: 'Cy', handle: 'cy' },
      { id: d, kind: 'dm', name: 'Di', handle: 'di' },
      { id: 'g:x', kind: 'group', name: 'Crew', members: [a] },
      { id: e, kind: 'self', name: 'Note to Self' },
    ],
    {
      [a]: { id: a, msgs: [msg('1', a, 100)], unread: 0 },
      [b]: { id: b, msgs: [msg('2', b, 50)], unread: 3 },
      [c]: { id: c, msgs: [msg('3', c, 10)], unread: 0, pinned: true },
      [d]: { id: d, msgs: [], unread: 0 },
      'g:x': { id: 'g:x', msgs: [msg('4', a, 200)], unread: 0, archived: true },
      [e]: { id: e, msgs: [], unread: 0, lastReact: { from: a, text: 'x', ts: 300 } },
    },
  );
  const ids = (rows) => rows.map((r) => r.contact.id);
  assert.deepEqual(ids(listChats(s)), [c, b, e, a], 'pinned, unread, then last activity (reactions count); empty chats of people hidden; archived apart');
  assert.deepEqual(ids(listChats(s, { archived: true })), ['g:x']);
  assert.equal(archivedCount(s), 1);
  assert.deepEqual(ids(listChats(s, { query: 'BENN' })), [b], 'handles match too');
  assert.deepEqual(ids(listChats(s, { query: 'crew' })), ['g:x'], 'a search looks into the archive');
  assert.equal(chatName({ kind: 'group', name: 'Crew', invitedBy: a }), 'Group chat invite');
});

test('row previews', () => {
  const me = id(9);
  const bob = id(2);
  const people = [{ id: bob, kind: 'dm', name: 'Bob' }, { id: 'g:x', kind: 'group', name: 'Crew', members: [bob] }, { id: me, kind: 'self', name: 'Note to Self' }];
  const cases = [
    [bob, { msgs: [] }, 'say hi_'],
    [me, { msgs: [] }, 'notes, links and files just for you_'],
    ['g:x', { msgs: [] }, 'group created'],
    [bob, { msgs: [msg('1', 'me', 1, { text: 'yo' })] }, 'you: yo'],
    [bob, { msgs: [msg('1', bob, 1, { text: '' })] }, '[message]'],
    [bob, { msgs: [msg('1', bob, 1, { text: '-----BEGIN PGP MESSAGE-----\nxx' })] }, '[OpenPGP message]'],
    ['g:x', { msgs: [msg('1', bob, 1, { text: 'hey' })] }, 'Bob: hey'],
    [bob, { msgs: [msg('1', 'system', 1, { text: 'messages now vanish after 1 day', system: true })] }, 'messages now vanish after 1 day'],
    [bob, { msgs: [msg('1', bob, 1)], blocked: true }, '[blocked]'],
    [bob, { msgs: [msg('1', bob, 1)], identityChanged: true }, '! safety number changed · verify'],
    [bob, { msgs: [msg('1', bob, 1)], lastReact: { from: bob, ts: 2, text: 'reacted 👍 to your message' } }, 'reacted 👍 to your message'],
    ['g:x', { msgs: [msg('1', bob, 5)], lastReact: { from: bob, ts: 6, text: 'reacted 🔥 to "hey"' } }, 'Bob reacted 🔥 to "hey"'],
  ];
  const s = state(people, {});
  for (const [cid, chat, expected] of cases) {
    const contact = people.find((c) => c.id === cid);
    assert.equal(rowPreview(s, contact, { id: cid, unread: 0, ...chat }, tr).text, expected, expected);
  }
  const typing = { id: 'g:x', msgs: [], typingUntil: 2000, typingWho: bob };
  assert.equal(typingLine(s, people[1], typing, 1000, tr), 'Bob is typing');
  assert.equal(typingLine(s, people[0], { ...typing, id: bob }, 1000, tr), 'typing');
  assert.equal(typingLine(s, people[0], typing, 2000, tr), '', 'over after its time');
});

test('preview lines of attachments and memes', () => {
  const att = (name, kind = 'file') => ({ id: 'x', name, kind, size: 1, mime: 'a/b', key: 'k', iv: 'i' });
  const cases = [
    [{ text: '[photo] cat.jpg', att: att('cat.jpg', 'photo') }, '[photo] cat.jpg'],
    [{ text: 'look!', att: att('cat.jpg', 'photo') }, '[photo] look!'],
    [{ text: '[file] voice-message-1.ogg', att: att('voice-message-1.ogg') }, '[voice message]'],
    [{ text: '[meme] top', meme: { e: '😀', bg: '#000', top: 'top', bottom: 'bottom' } }, '[meme] top / bottom'],
    [{ text: '[meme]', meme: { e: '😀', bg: '#000', top: '', bottom: '' } }, '[meme]'],
  ];
  for (const [m, expected] of cases) assert.equal(previewLine(m), expected);
});

test('server members, devices and the own fingerprint', async () => {
  const me = id(1);
  const reply = { users: [{ accountId: me, handle: 'me' }, { accountId: id(2), handle: 'bob', displayName: 'Bob\u202e', online: true }, { accountId: 'nope', handle: 'x' }, null, { accountId: id(3), handle: 'cy' }] };
  assert.deepEqual(serverMembers(reply, me), [
    { id: id(2), handle: 'bob', name: 'Bob', online: true },
    { id: id(3), handle: 'cy', name: 'cy', online: false },
  ]);
  assert.deepEqual(serverMembers({ users: 'x' }, me), []);

  const devices = { devices: [{ deviceId: 1, name: 'phone x', online: true }, { deviceId: 3, name: 'laptop', online: false, lastSeen: 5 }, { deviceId: 2, name: 'desk' }] };
  const rows = deviceRows(devices, { deviceId: 2 }, { 1: '0.1.5' });
  assert.deepEqual(rows.map((r) => [r.id, r.label, r.self, r.app]), [[2, 'this computer', true, ''], [1, 'phone', false, '0.1.5'], [3, 'laptop', false, '']]);

  const key = Buffer.from([5, ...Array(32).fill(9)]);
  const hex = createHash('sha256').update(key).digest('hex').toUpperCase().slice(0, 32);
  assert.equal(await fingerprint(key.toString('base64')), hex.match(/.{4}/g).join(' '));

  const s = state([{ id: id(2), kind: 'dm', name: 'a' }, { id: id(3), kind: 'dm', name: 'b' }, { id: id(4), kind: 'dm', name: 'c' }], {
    [id(2)]: { msgs: [msg('1', 'me', 1)], verified: true },
    [id(3)]: { msgs: [msg('2', id(3), 1)] },
    [id(4)]: { msgs: [msg('3', 'system', 1, { system: true })], verified: true },
  });
  assert.deepEqual(verifiedCount(s), { verified: 1, total: 2 });
});
