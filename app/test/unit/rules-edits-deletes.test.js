import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyEdit, canEdit, checkOwnEdit, editedText, ownEditTime } from '../../src/client/rules/edits.js';
import { applyDelete, deleteAction } from '../../src/client/rules/deletes.js';
import { composeDelete, composeEdit } from '../../src/client/rules/compose.js';
import { applyFeatureFromOther, applyFeatureFromOwn } from '../../src/client/rules/apply.js';
import { validatePayload } from '../../src/proto/validate.js';
import { emptyState } from '../../src/state/defaults.js';

const ALICE = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const STS = 1_700_000_000_000;

const incoming = (extra = {}) => ({ id: 'm1', from: ALICE, ts: STS - 500, sts: STS, text: 'hello', ...extra });

test('received edits follow the author, time and count rules', () => {
  const cases = [
    { name: 'author within the window', m: incoming(), editor: ALICE, at: STS + 1000, applied: true },
    { name: 'someone who is not the author', m: incoming(), editor: BOB, at: STS + 1000, applied: false },
    { name: 'exactly 87000000 ms after the server time', m: incoming(), editor: ALICE, at: STS + 87000000, applied: true },
    { name: 'after 87000000 ms', m: incoming(), editor: ALICE, at: STS + 87000001, applied: false },
    { name: 'window counts from sts, not ts', m: incoming({ ts: STS - 60000 }), editor: ALICE, at: STS + 86999999, applied: true },
    { name: 'window from ts without sts', m: incoming({ sts: undefined, ts: STS }), editor: ALICE, at: STS + 87000001, applied: false },
    { name: 'the 10th edit', m: incoming({ edits: 9, editedAt: STS + 10 }), editor: ALICE, at: STS + 20, applied: true },
    { name: 'an 11th edit', m: incoming({ edits: 10, editedAt: STS + 10 }), editor: ALICE, at: STS + 20, applied: false },
    { name: 'not after the last edit', m: incoming({ edits: 1, editedAt: STS + 10 }), editor: ALICE, at: STS + 10, applied: false },
    { name: 'not after the server time', m: incoming(), editor: ALICE, at: STS, applied: false },
    { name: 'deleted message', m: incoming({ deleted: true, text: '' }), editor: ALICE, at: STS + 1, applied: false },
    { name: 'system line', m: incoming({ system: true }), editor: ALICE, at: STS + 1, applied: false },
    { name: 'meme card', m: incoming({ meme: { e: '🐸', bg: '#000', top: 'a', bottom: 'b' } }), editor: ALICE, at: STS + 1, applied: false },
  ];
  for (const c of cases) {
    const after = applyEdit(c.m, c.editor, 'changed', c.at);
    if (c.applied) {
      assert.equal(after.text, 'changed', c.name);
      assert.equal(after.editedAt, c.at, c.name);
      assert.equal(after.edits, (c.m.edits || 0) + 1, c.name);
    } else {
      assert.equal(after, c.m, c.name);
    }
  }
});

test('an edit keeps the preview only while the new text holds its link', () => {
  const m = incoming({ text: 'see https://a.example/x', preview: { url: 'https://a.example/x', title: 't' } });
  assert.ok(applyEdit(m, ALICE, 'still https://a.example/x here', STS + 1).preview);
  assert.equal(applyEdit(m, ALICE, 'link gone', STS + 1).preview, undefined);
});

test('an emptied caption falls back to the file kind and name', () => {
  const photo = { id: 'p', from: 'me', ts: 1, text: 'caption', att: { kind: 'photo', name: 'cat.jpg' } };
  const file = { ...photo, att: { kind: 'file', name: 'a.pdf' } };
  assert.equal(editedText(photo, '  '), '[photo] cat.jpg');
  assert.equal(editedText(file, ''), '[file] a.pdf');
  assert.equal(editedText({ id: 'x', from: 'me', ts: 1, text: 'x' }, ' '), '');
});

test('own edits are answered gone, unsent, too late, empty, same, offline or edited', () => {
  const now = 5_000_000_000;
  const own = (extra = {}) => ({ id: 'o', from: 'me', ts: now - 1000, text: 'old', status: 'sent', ...extra });
  const cases = [
    [own(), 'new', true, 'edited'],
    [own({ status: 'read' }), 'new', true, 'edited'],
    [own(), 'new', false, 'offline'],
    [own(), '  old ', true, 'same'],
    [own(), '   ', true, 'empty'],
    [own({ status: 'sending' }), 'new', true, 'unsent'],
    [own({ status: 'failed' }), 'new', true, 'unsent'],
    [own({ ts: now - 86400000 }), 'new', true, 'edited'],
    [own({ ts: now - 86400001 }), 'new', true, 'too late'],
    [own({ edits: 10 }), 'new', true, 'too late'],
    [own({ deleted: true }), 'new', true, 'gone'],
    [incoming(), 'new', true, 'gone'],
    [undefined, 'new', true, 'gone'],
  ];
  for (const [m, typed, connected, verdict] of cases) assert.equal(checkOwnEdit(m, typed, { now, connected }), verdict, JSON.stringify([m, typed, connected]));
  // the actions sheet offers EDIT exactly when the verdict does not depend on the typed text
  const offered = [
    [own(), true],
    [own({ ts: now - 86400001 }), false],
    [own({ edits: 9 }), true],
    [own({ edits: 10 }), false],
    [own({ status: 'sending' }), false],
    [own({ meme: { e: '🐸', bg: '#000', top: '', bottom: '' } }), false],
    [own({ system: true }), false],
    [own({ deleted: true }), false],
    [own({ text: '' }), true],
    [incoming(), false],
  ];
  for (const [m, yes] of offered) assert.equal(canEdit(m, now), yes, JSON.stringify(m));
  assert.equal(ownEditTime(own({ editedAt: now + 50 }), now), now + 51, 'always after the previous edit');
  assert.equal(ownEditTime(own(), now), now);
});

test('composeEdit changes the text here and builds an edit the receivers accept', () => {
  const now = 5_000_000_000;
  const state = { ...emptyState(), chats: { 'g:team': { id: 'g:team', unread: 0, msgs: [{ id: 'o', from: 'me', ts: now - 10, text: 'old', status: 'delivered' }] } } };
  const r = composeEdit(state, 'g:team', 'o', 'new text', { now, connected: true });
  assert.equal(r.verdict, 'edited');
  assert.equal(r.state.chats['g:team'].msgs[0].text, 'new text');
  assert.deepEqual(validatePayload(r.payload), { v: 1, t: 'edit', target: 'o', text: 'new text', at: now, group: { id: 'team' } });
  const twice = composeEdit(r.state, 'g:team', 'o', 'newer', { now, connected: true });
  assert.equal(twice.payload.at, now + 1);
  const refused = composeEdit(state, 'g:team', 'o', 'x', { now, connected: false });
  assert.equal(refused.verdict, 'offline');
  assert.equal(refused.state, state);
});

test('deletions apply only from the author', () => {
  const cases = [
    { name: 'author', m: incoming({ status: undefined, att: { id: 'x' } }), author: ALICE, deleted: true },
    { name: 'a non-author', m: incoming(), author: BOB, deleted: false },
    { name: 'the user is not the author of a received message', m: incoming(), author: 'me', deleted: false },
    { name: 'own message from own device', m: { id: 'o', from: 'me', ts: 3, text: 'x', status: 'read', reacts: { '👍': [ALICE] } }, author: 'me', deleted: true },
    { name: 'system line', m: { id: 's', from: 'system', ts: 3, text: 'x', system: true }, author: 'system', deleted: false },
  ];
  for (const c of cases) {
    const after = applyDelete(c.m, c.author);
    if (!c.deleted) {
      assert.equal(after, c.m, c.name);
      continue;
    }
    const expected = { id: c.m.id, from: c.m.from, ts: c.m.ts, text: '', deleted: true };
    if (c.m.status !== undefined) expected.status = c.m.status;
    assert.deepEqual(after, expected, c.name);
  }
});

test('the delete menu removes, deletes for everyone, hides or answers offline', () => {
  const own = (status) => ({ id: 'o', from: 'me', ts: 1, text: 'x', status });
  const cases = [
    [own('sending'), true, 'remove'],
    [own('failed'), false, 'remove'],
    [own('sent'), true, 'everyone'],
    [own('read'), false, 'offline'],
    [incoming(), true, 'hide'],
    [incoming(), false, 'offline'],
    [{ id: 's', from: 'system', ts: 1, text: 'x', system: true }, true, 'none'],
    [undefined, true, 'none'],
  ];
  for (const [m, connected, action] of cases) assert.equal(deleteAction(m, connected), action, JSON.stringify([m, connected]));

  const state = { ...emptyState(), chats: { [ALICE]: { id: ALICE, unread: 0, msgs: [incoming(), { ...own('sent'), att: { id: 'att-1' } }] } } };
  const everyone = composeDelete(state, ALICE, 'o', true);
  assert.deepEqual(everyone.state.chats[ALICE].msgs[1], { id: 'o', from: 'me', ts: 1, text: '', deleted: true, status: 'sent' });
  assert.deepEqual(validatePayload(everyone.toRecipients), { v: 1, t: 'delete', target: 'o' });
  assert.equal(everyone.attachment, 'att-1');
  const hide = composeDelete(state, ALICE, 'm1', true);
  assert.deepEqual(hide.state.chats[ALICE].msgs.map((m) => m.id), ['o']);
  assert.equal(hide.toRecipients, null);
  assert.equal(validatePayload({ v: 1, t: 'sync', chat: ALICE, inner: hide.toOwn }).inner.t, 'hide');
  assert.equal(composeDelete(state, ALICE, 'm1', false).state, state);
});

test('edits and deletes from others go through chat membership and the blocked rule', () => {
  const base = {
    ...emptyState(),
    contacts: [{ id: 'g:team', kind: 'group', name: 'team', members: [ALICE] }],
    chats: {
      'g:team': { id: 'g:team', unread: 0, msgs: [incoming()] },
      [BOB]: { id: BOB, unread: 0, msgs: [incoming({ id: 'b1', from: BOB })] },
    },
  };
  const edit = (group) => ({ v: 1, t: 'edit', target: group ? 'm1' : 'b1', text: 'new', at: 0, ...(group ? { group: { id: 'team' } } : {}) });
  const cases = [
    { name: 'member edits in the group', from: ALICE, p: edit(true), chat: 'g:team', changed: true },
    { name: 'non-member edit in the group', from: BOB, p: edit(true), chat: 'g:team', changed: false },
    { name: 'person edits in their chat', from: BOB, p: edit(false), chat: BOB, changed: true },
    { name: 'group delete by the author', from: ALICE, p: { v: 1, t: 'delete', target: 'm1', group: { id: 'team' } }, chat: 'g:team', changed: true },
  ];
  for (const c of cases) {
    const r = applyFeatureFromOther(base, c.from, c.p, { now: STS + 5, serverTs: STS + 5 });
    assert.equal(r.state.chats[c.chat] !== base.chats[c.chat], c.changed, c.name);
  }
  const blocked = { ...base, chats: { ...base.chats, [BOB]: { ...base.chats[BOB], blocked: true } } };
  assert.equal(applyFeatureFromOther(blocked, BOB, edit(false), { now: STS + 5, serverTs: STS + 5 }).state, blocked, 'a blocked person cannot edit');
  const del = applyFeatureFromOther(blocked, BOB, { v: 1, t: 'delete', target: 'b1' }, { now: STS + 5, serverTs: STS + 5 }).state;
  assert.equal(del.chats[BOB].msgs[0].deleted, true, 'a blocked person can still delete');
  const withFile = { ...base, chats: { ...base.chats, [BOB]: { ...base.chats[BOB], msgs: [incoming({ id: 'f', from: BOB, att: { id: 'file-9', kind: 'file', name: 'a' } })] } } };
  assert.equal(applyFeatureFromOther(withFile, BOB, { v: 1, t: 'delete', target: 'f' }, { now: 1, serverTs: 1 }).dropCopy, 'file-9');
  assert.equal(applyFeatureFromOther(withFile, ALICE, { v: 1, t: 'delete', target: 'f' }, { now: 1, serverTs: 1 }).state, withFile);
  const own = { ...base, chats: { [BOB]: { id: BOB, unread: 0, msgs: [{ id: 'o', from: 'me', ts: STS, text: 'x', status: 'sent' }] } } };
  const mirrored = applyFeatureFromOwn(own, BOB, { v: 1, t: 'edit', target: 'o', text: 'y', at: STS + 7 }, { now: STS + 9 });
  assert.equal(mirrored.chats[BOB].msgs[0].editedAt, STS + 7, 'own devices give the edit time in the payload');
  assert.deepEqual(applyFeatureFromOwn(own, BOB, { v: 1, t: 'hide', target: 'o' }, { now: 1 }).chats[BOB].msgs, []);
});
