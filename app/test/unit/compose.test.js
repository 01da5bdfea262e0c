import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pipeline, person, flush, ME, BOB, CAROL } from '../helpers/pipeline.js';
import { readPayload } from '../helpers/fake-engine.js';
import { createComposer, COMPOSE_TEXTS } from '../../src/client/compose.js';

const NOW = Date.now();
const DEVICES = { [BOB]: { devices: [1], caps: {} }, [CAROL]: { devices: [1], caps: {} }, [ME]: { devices: [1, 2], caps: {} } };

// A pipeline with Bob's chat (an incoming, an own sent, an own failed, an own photo message and
// a stub) and the composer; `toasts` collects what was shown.
async function setup({ chats, contacts, behave } = {}) {
  const p = await pipeline({
    state: {
      contacts: contacts || [person(BOB, { name: 'Bob' })],
      chats: chats || {
        [BOB]: {
          id: BOB,
          unread: 0,
          msgs: [
            { id: 'in', from: BOB, ts: NOW - 50, text: 'hello   there\nfriend' },
            { id: 'own', from: 'me', ts: NOW - 40, text: 'mine', status: 'delivered' },
            { id: 'bad', from: 'me', ts: NOW - 30, text: 'failed one', status: 'failed' },
            { id: 'pic', from: 'me', ts: NOW - 20, text: '[photo] a.jpg', status: 'sent', att: { id: 'ATT', kind: 'photo', name: 'a.jpg' } },
            { id: 'stub', from: BOB, ts: NOW - 10, text: '', deleted: true },
          ],
        },
      },
    },
    session: { devices: DEVICES },
  });
  if (behave) p.conn.behave = behave;
  const toasts = [];
  const show = p.store.showToast;
  p.store.showToast = (text, values) => {
    toasts.push(text);
    show(text, values);
  };
  const deleted = [];
  p.api.deleteAttachment = async (id) => deleted.push(id);
  const dropped = [];
  p.rt.dropAttachmentCopy = (id) => dropped.push(id);
  const composer = createComposer(p.rt);
  const sent = () => p.conn.sends.map((f) => ({ to: f.to, device: f.device, payload: readPayload(f.body) }));
  return { p, composer, toasts, deleted, dropped, sent };
}

test('reactions toggle the user, keep recent emoji and reach the person and own devices', async () => {
  const { p, composer, sent } = await setup();
  assert.equal(composer.react(BOB, 'in', '🔥'), true);
  await flush();
  assert.deepEqual(p.msg(BOB, 'in').reacts, { '🔥': ['me'] });
  assert.equal(p.store.getState().settings.recentEmoji[0], '🔥');
  assert.equal(composer.react(BOB, 'in', '🔥'), true);
  await flush();
  assert.ok(!('reacts' in p.msg(BOB, 'in')), 'toggled off leaves no empty list');
  const out = sent();
  const toBob = out.filter((s) => s.to === BOB).map((s) => [s.payload.t, s.payload.emoji, s.payload.on]);
  assert.deepEqual(toBob, [['react', '🔥', true], ['react', '🔥', false]]);
  const own = out.filter((s) => s.to === ME).map((s) => [s.payload.t, s.payload.chat, s.payload.inner.on]);
  assert.deepEqual(own, [['sync', BOB, true], ['sync', BOB, false]]);
  assert.equal(out.find((s) => s.to === BOB).payload.target, 'in');
});

test('reactions are refused where they cannot count', async () => {
  const cases = [
    { name: 'a stub', chat: BOB, id: 'stub', toast: null },
    { name: 'a blocked chat', chat: BOB, id: 'in', blocked: true, toast: 'unblock this contact first' },
    { name: 'an unknown message', chat: BOB, id: 'nope', toast: null },
  ];
  for (const c of cases) {
    const { p, composer, toasts, sent } = await setup();
    if (c.blocked) p.store.updateState((s) => ({ ...s, chats: { ...s.chats, [BOB]: { ...s.chats[BOB], blocked: true } } }));
    assert.equal(composer.react(c.chat, c.id, '👍'), false, c.name);
    await flush();
    assert.deepEqual(sent(), [], c.name);
    assert.deepEqual(toasts, c.toast ? [c.toast] : [], c.name);
  }
});

test('edits: answered by the rules, sent to everyone only when allowed', async () => {
  const cases = [
    { name: 'an own delivered message', id: 'own', text: 'mine, changed', done: true, text2: 'mine, changed', toast: null },
    { name: 'the same text', id: 'own', text: 'mine', done: true, text2: 'mine', toast: null },
    { name: 'someone else\'s message', id: 'in', text: 'x', done: false, toast: COMPOSE_TEXTS.editGone },
    { name: 'a failed message', id: 'bad', text: 'x', done: false, text2: 'failed one', toast: COMPOSE_TEXTS.editUnsent },
    { name: 'an empty text', id: 'own', text: '   ', done: false, text2: 'mine', toast: COMPOSE_TEXTS.editEmpty },
    { name: 'after 24 hours', id: 'own', text: 'late', now: NOW + 86400001, done: false, text2: 'mine', toast: COMPOSE_TEXTS.editTooLate },
    { name: 'offline', id: 'own', text: 'x', offline: true, done: false, text2: 'mine', toast: COMPOSE_TEXTS.editOffline },
    { name: 'a photo whose caption is emptied', id: 'pic', text: '', done: false, text2: '[photo] a.jpg', toast: null, sameAnyway: true },
  ];
  for (const c of cases) {
    const { p, composer, toasts, sent } = await setup();
    if (c.now) p.rt.now = () => c.now;
    if (c.offline) p.conn.open = false;
    const done = composer.editMessage(BOB, c.id, c.text);
    await flush();
    if (!c.sameAnyway) assert.equal(done, c.done, c.name);
    if (c.text2 !== undefined) assert.equal(p.msg(BOB, c.id).text, c.text2, c.name);
    if (!c.sameAnyway) assert.deepEqual(toasts, c.toast ? [c.toast] : [], c.name);
    const edits = sent().filter((s) => s.payload.t === 'edit' || s.payload.inner?.t === 'edit');
    const changed = c.done && c.text2 !== 'mine';
    assert.equal(edits.length, changed ? 2 : 0, c.name);
    if (changed) {
      const edit = edits.find((s) => s.to === BOB).payload;
      assert.equal(edit.text, c.text2);
      assert.equal(edit.at, p.msg(BOB, c.id).editedAt);
    }
  }
});

test('an edit that does not reach everyone says so', async () => {
  const { composer, toasts } = await setup({ behave: (f) => (f.to === BOB ? new Error('boom') : {}) });
  assert.equal(composer.editMessage(BOB, 'own', 'again'), true);
  await flush();
  assert.deepEqual(toasts, [COMPOSE_TEXTS.editPartial]);
});

test('the delete menu: for everyone, removed here, hidden, offline', async () => {
  const cases = [
    { name: 'an own sent message', id: 'own', stub: true, toast: COMPOSE_TEXTS.deletedEveryone, toBob: ['delete'], toOwn: ['delete'] },
    { name: 'an own photo: the server copy and the decrypted copy go too', id: 'pic', stub: true, toast: COMPOSE_TEXTS.deletedEveryone, toBob: ['delete'], toOwn: ['delete'], attachment: 'ATT' },
    { name: 'an own failed message', id: 'bad', removed: true, toast: COMPOSE_TEXTS.deleted, toBob: [], toOwn: [] },
    { name: 'someone else\'s message', id: 'in', removed: true, toast: COMPOSE_TEXTS.removed, toBob: [], toOwn: ['hide'] },
    { name: 'an own message while offline', id: 'own', offline: true, toast: COMPOSE_TEXTS.offline, toBob: [], toOwn: [] },
    { name: 'someone else\'s message while offline', id: 'in', offline: true, toast: COMPOSE_TEXTS.offline, toBob: [], toOwn: [] },
    { name: 'one that does not reach everyone', id: 'own', stub: true, fail: true, toast: COMPOSE_TEXTS.deletePartial, toBob: ['delete'], toOwn: ['delete'] },
  ];
  for (const c of cases) {
    const { p, composer, toasts, sent, deleted, dropped } = await setup({ behave: c.fail ? (f) => (f.to === BOB ? new Error('boom') : {}) : undefined });
    if (c.offline) p.conn.open = false;
    const before = p.msg(BOB, c.id);
    composer.deleteMessage(BOB, c.id);
    await flush();
    const after = p.msg(BOB, c.id);
    if (c.stub) assert.deepEqual(after, { id: c.id, from: 'me', ts: before.ts, text: '', deleted: true, status: before.status }, c.name);
    else if (c.removed) assert.equal(after, undefined, c.name);
    else assert.deepEqual(after, before, c.name);
    assert.deepEqual(toasts, [c.toast], c.name);
    const out = sent();
    assert.deepEqual([...new Set(out.filter((s) => s.to === BOB).map((s) => s.payload.t))], c.toBob, c.name);
    assert.deepEqual(out.filter((s) => s.to === ME).map((s) => s.payload.inner.t), c.toOwn, c.name);
    assert.deepEqual(deleted, c.attachment ? [c.attachment] : [], c.name);
    assert.deepEqual(dropped, c.attachment ? [c.attachment] : [], c.name);
  }
});

test('in Note to Self a delete goes to own devices only', async () => {
  const { p, composer, toasts, sent } = await setup({
    contacts: [{ id: ME, kind: 'self', name: 'Note to Self' }],
    chats: { [ME]: { id: ME, unread: 0, msgs: [{ id: 'n1', from: 'me', ts: NOW, text: 'note', status: 'sent' }] } },
  });
  assert.equal(composer.deleteKind(ME, 'n1'), 'note');
  composer.deleteMessage(ME, 'n1');
  await flush();
  assert.equal(p.msg(ME, 'n1').deleted, true);
  assert.deepEqual(toasts, [COMPOSE_TEXTS.deletedNote]);
  assert.deepEqual(sent().map((s) => [s.to, s.payload.t, s.payload.inner.t]), [[ME, 'sync', 'delete']]);
});

test('a reply carries the quote of the message as it stands here; a meme card is a message', async () => {
  const { p, sent } = await setup();
  assert.equal(p.sender.sendText(BOB, 'answer', { reply: 'in' }), true);
  assert.equal(p.sender.sendText(BOB, 'to myself', { reply: { id: 'own', from: 'forged', text: 'forged' } }), true);
  assert.equal(p.sender.sendText(BOB, 'to a stub', { reply: 'stub' }), true);
  assert.equal(p.sender.sendMeme(BOB, { e: '🐸', bg: '#0a0', top: 'when the build', bottom: 'is green' }), true);
  await flush(60);
  const msgs = sent().filter((s) => s.to === BOB && s.payload.t === 'msg').map((s) => s.payload);
  assert.deepEqual(msgs[0].reply, { id: 'in', from: BOB, text: 'hello there friend' });
  assert.deepEqual(msgs[1].reply, { id: 'own', from: ME, text: 'mine' });
  assert.equal(msgs[2].reply, undefined);
  assert.deepEqual(msgs[3].meme, { e: '🐸', bg: '#0a0', top: 'when the build', bottom: 'is green' });
  assert.equal(msgs[3].text, '[meme] when the build');
});
