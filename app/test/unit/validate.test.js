import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validatePayload, PAYLOAD_KINDS } from '../../src/proto/validate.js';
import { jpegDataUrl } from '../helpers/jpeg.js';

const A = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0';
const B = '11111111-2222-3333-4444-555555555555';
const C = 'abcdef0123456789';
const KEY = `${'A'.repeat(43)}=`;
const CALL = '0123456789abcdef0123456789abcdef';
const ATT = { id: '6f9619ff-8b86-d011-b42d-00c04fc964ff', key: 'k'.repeat(44), iv: 'i'.repeat(16), name: 'a.pdf', size: 10, mime: 'application/pdf', kind: 'file' };
const GROUP = { id: 'grp1', name: 'friends', members: [A, B], owner: A, pending: [B] };
const PICTURE = jpegDataUrl(256, 256);

// One valid payload of every kind.
const VALID = {
  msg: { v: 1, t: 'msg', id: 'm1', ts: 1700000000000, text: 'hi' },
  pk: { v: 1, t: 'pk', key: KEY },
  react: { v: 1, t: 'react', target: 'm1', emoji: '👍', on: true },
  receipt: { v: 1, t: 'receipt', ids: ['m1'], status: 'delivered' },
  typing: { v: 1, t: 'typing' },
  timer: { v: 1, t: 'timer', seconds: 3600 },
  group: { v: 1, t: 'group', group: GROUP },
  delete: { v: 1, t: 'delete', target: 'm1' },
  edit: { v: 1, t: 'edit', target: 'm1', text: 'new', at: 5 },
  leave: { v: 1, t: 'leave', group: { id: 'grp1' } },
  groupEnd: { v: 1, t: 'groupEnd', group: { id: 'grp1' } },
  groupJoin: { v: 1, t: 'groupJoin', group: { id: 'grp1' } },
  pgp: { v: 1, t: 'pgp', publicKey: 'PUB', signature: 'SIG' },
  profile: { v: 1, t: 'profile', avatar: PICTURE, at: 3 },
  groupAvatar: { v: 1, t: 'groupAvatar', group: { id: 'grp1' }, avatar: '', owner: A },
  call: { v: 1, t: 'call', op: 'offer', call: CALL, at: 1, key: KEY },
  sync: { v: 1, t: 'sync', chat: A, inner: { v: 1, t: 'flags', pinned: true } },
};

const TOP_ONLY = ['typing', 'groupEnd', 'groupJoin', 'pgp', 'sync'];
const SYNC_ONLY = { flags: { v: 1, t: 'flags', muted: false }, hide: { v: 1, t: 'hide', target: 'm1' } };

const msg = (extra) => ({ ...VALID.msg, ...extra });
const without = (obj, key) => {
  const copy = { ...obj };
  delete copy[key];
  return copy;
};

test('every kind has a valid example that survives validation unchanged', () => {
  for (const [kind, payload] of Object.entries(VALID)) {
    assert.deepEqual(validatePayload(payload), payload, kind);
  }
  assert.deepEqual(
    [...Object.keys(VALID), ...Object.keys(SYNC_ONLY)].sort(),
    [...PAYLOAD_KINDS].sort(),
  );
});

test('sync-only and top-only kinds are accepted only where they belong', () => {
  for (const [kind, inner] of Object.entries(SYNC_ONLY)) {
    assert.equal(validatePayload(inner), null, `top-level ${kind}`);
    assert.deepEqual(validatePayload({ v: 1, t: 'sync', chat: 'c', inner }).inner, inner, `sync ${kind}`);
  }
  for (const kind of TOP_ONLY) {
    assert.equal(validatePayload({ v: 1, t: 'sync', chat: 'c', inner: VALID[kind] }), null, `sync of ${kind}`);
  }
  for (const kind of Object.keys(VALID).filter((k) => !TOP_ONLY.includes(k))) {
    assert.notEqual(validatePayload({ v: 1, t: 'sync', chat: 'c', inner: VALID[kind] }), null, `sync of ${kind}`);
  }
});

// [name, payload] pairs that must be dropped whole.
const INVALID = [
  ['missing v', without(VALID.msg, 'v')],
  ['v 2', { ...VALID.msg, v: 2 }],
  ['v as text', { ...VALID.msg, v: '1' }],
  ['unknown kind', { v: 1, t: 'poke' }],
  ['kind from the prototype', { v: 1, t: 'constructor' }],
  ['kind __proto__', JSON.parse('{"v":1,"t":"__proto__"}')],
  ['kind toString', { v: 1, t: 'toString' }],
  ['array payload', [VALID.msg]],
  ['null payload', null],
  ['text payload', 'msg'],
  ['msg text of 20001 characters', msg({ text: 'x'.repeat(20001) })],
  ['msg without id', without(VALID.msg, 'id')],
  ['msg id of 65 characters', msg({ id: 'i'.repeat(65) })],
  ['msg ts as text', msg({ ts: '1' })],
  ['msg ts null (from Infinity)', msg({ ts: null })],
  ['msg text as number', msg({ text: 5 })],
  ['msg expire 0', msg({ expire: 0 })],
  ['msg expire above four weeks', msg({ expire: 2419201 })],
  ['msg expire fractional', msg({ expire: 1.5 })],
  ['msg name of 65 characters', msg({ name: 'n'.repeat(65) })],
  ['msg reply from "me"', msg({ reply: { id: 'm0', from: 'me', text: 'x' } })],
  ['msg reply text of 201 characters', msg({ reply: { id: 'm0', from: A, text: 'x'.repeat(201) } })],
  ['msg group whose owner is not a member', msg({ group: { ...GROUP, owner: C } })],
  ['msg group pending outside members', msg({ group: { ...GROUP, pending: [C] } })],
  ['msg group with 51 members', msg({ group: { id: 'g', members: Array.from({ length: 51 }, (_, i) => `${String(i).padStart(8, '0')}`) } })],
  ['msg group member not an account id', msg({ group: { id: 'g', members: ['zz-not-hex'] } })],
  ['msg group without members', msg({ group: { id: 'g' } })],
  ['msg group as array', msg({ group: [GROUP] })],
  ['msg meme with a bad colour', msg({ meme: { e: '🐸', bg: 'red', top: 'a', bottom: 'b' } })],
  ['msg meme line of 81 characters', msg({ meme: { e: '🐸', bg: '#fff', top: 'x'.repeat(81), bottom: '' } })],
  ['msg att with a bad id', msg({ att: { ...ATT, id: 'not-a-uuid' } })],
  ['msg att size above 5 GiB', msg({ att: { ...ATT, size: 5368709121 } })],
  ['msg att size negative', msg({ att: { ...ATT, size: -1 } })],
  ['msg att kind video', msg({ att: { ...ATT, kind: 'video' } })],
  ['msg att chunk too small', msg({ att: { ...ATT, chunk: 65535 } })],
  ['msg att chunk too large', msg({ att: { ...ATT, chunk: 16777217 } })],
  ['msg att iv of 33 characters', msg({ att: { ...ATT, iv: 'i'.repeat(33) } })],
  ['msg preview with a blank title', msg({ text: 'see https://a.example', preview: { url: 'https://a.example', title: '  ' } })],
  ['msg preview title of 201 characters', msg({ text: 'https://a.example', preview: { url: 'https://a.example', title: 't'.repeat(201) } })],
  ['msg mentions not a list', msg({ group: GROUP, mentions: 'x' })],
  ['react emoji with letters', { ...VALID.react, emoji: 'ok' }],
  ['react emoji with underscore', { ...VALID.react, emoji: '_' }],
  ['react emoji with a dollar sign', { ...VALID.react, emoji: '$' }],
  ['react emoji empty', { ...VALID.react, emoji: '' }],
  ['react emoji of 17 code units', { ...VALID.react, emoji: '!'.repeat(17) }],
  ['react on as text', { ...VALID.react, on: 'true' }],
  ['react with a bad light group', { ...VALID.react, group: { id: 5 } }],
  ['receipt with 501 ids', { ...VALID.receipt, ids: Array.from({ length: 501 }, (_, i) => `m${i}`) }],
  ['receipt with a huge id list', { ...VALID.receipt, ids: new Array(100000).fill('m') }],
  ['receipt status seen', { ...VALID.receipt, status: 'seen' }],
  ['receipt id not text', { ...VALID.receipt, ids: [1] }],
  ['typing with a bad group', { v: 1, t: 'typing', group: 'g' }],
  ['timer negative', { ...VALID.timer, seconds: -1 }],
  ['timer above four weeks', { ...VALID.timer, seconds: 2419201 }],
  ['group without group', { v: 1, t: 'group' }],
  ['group owner outside members', { v: 1, t: 'group', group: { ...GROUP, owner: C } }],
  ['edit with blank text', { ...VALID.edit, text: ' \n ' }],
  ['edit with text of 20001', { ...VALID.edit, text: 'x'.repeat(20001) }],
  ['edit without at', without(VALID.edit, 'at')],
  ['leave without group', { v: 1, t: 'leave' }],
  ['leave group id of 65', { v: 1, t: 'leave', group: { id: 'g'.repeat(65) } }],
  ['pgp key of 16001', { ...VALID.pgp, publicKey: 'k'.repeat(16001) }],
  ['pgp signature of 4001', { ...VALID.pgp, signature: 's'.repeat(4001) }],
  ['profile avatar png', { v: 1, t: 'profile', avatar: 'data:image/png;base64,iVBORw0KGgo=' }],
  ['profile avatar too big', { v: 1, t: 'profile', avatar: jpegDataUrl(4096, 16) }],
  ['profile avatar over 60000 characters', { v: 1, t: 'profile', avatar: jpegDataUrl(16, 16, { padTo: 45100 }) }],
  ['profile at negative', { ...VALID.profile, at: -1 }],
  ['groupAvatar owner not an account id', { ...VALID.groupAvatar, owner: 'me' }],
  ['call answer with a key', { ...VALID.call, op: 'answer' }],
  ['call offer without a key', without(VALID.call, 'key')],
  ['call with upper-case id', { ...VALID.call, call: CALL.toUpperCase() }],
  ['call with op ring', { ...VALID.call, op: 'ring' }],
  ['call key of wrong form', { ...VALID.call, key: 'short=' }],
  ['pk key of 43 characters', { v: 1, t: 'pk', key: 'A'.repeat(43) }],
  ['flags at top level', SYNC_ONLY.flags],
  ['hide at top level', SYNC_ONLY.hide],
  ['sync of typing', { v: 1, t: 'sync', chat: 'c', inner: VALID.typing }],
  ['sync of pgp', { v: 1, t: 'sync', chat: 'c', inner: VALID.pgp }],
  ['sync of sync', { v: 1, t: 'sync', chat: 'c', inner: VALID.sync }],
  ['sync of flags with no flag', { v: 1, t: 'sync', chat: 'c', inner: { v: 1, t: 'flags' } }],
  ['sync of flags with a text flag', { v: 1, t: 'sync', chat: 'c', inner: { v: 1, t: 'flags', muted: 'yes' } }],
  ['sync chat of 81', { ...VALID.sync, chat: 'c'.repeat(81) }],
  ['sync with an invalid inner', { ...VALID.sync, inner: { v: 1, t: 'msg' } }],
];

test('invalid payloads are dropped whole', () => {
  for (const [name, payload] of INVALID) assert.equal(validatePayload(payload), null, name);
});

test('limits are inclusive', () => {
  const cases = [
    ['msg text of 20000', msg({ text: 'x'.repeat(20000) })],
    ['msg expire 2419200', msg({ expire: 2419200 })],
    ['msg expire 1', msg({ expire: 1 })],
    ['receipt with 500 ids', { ...VALID.receipt, ids: Array.from({ length: 500 }, (_, i) => `m${i}`) }],
    ['react emoji of 16 code units', { ...VALID.react, emoji: '!'.repeat(16) }],
    ['att size 5 GiB', msg({ att: { ...ATT, size: 5368709120 } })],
    ['att chunk bounds', msg({ att: { ...ATT, chunk: 16777216 } })],
    ['timer off', { ...VALID.timer, seconds: 0 }],
    ['picture of 2048 x 2048', { v: 1, t: 'profile', avatar: jpegDataUrl(2048, 2048) }],
    ['empty picture', { v: 1, t: 'profile', avatar: '' }],
    ['group of 50 members', msg({ group: { id: 'g', members: Array.from({ length: 50 }, (_, i) => `${String(i).padStart(8, '0')}`) } })],
  ];
  for (const [name, payload] of cases) assert.notEqual(validatePayload(payload), null, name);
});

test('payloads are rebuilt from checked fields only', () => {
  const hostile = JSON.parse(
    `{"v":1,"t":"msg","id":"m","ts":1,"text":"hi","__proto__":{"admin":true},"constructor":{"x":1},"extra":"drop me",` +
      `"att":${JSON.stringify({ ...ATT, name: '\u202Eevil\u0000.exe  ', secret: 1 })}}`,
  );
  const out = validatePayload(hostile);
  assert.deepEqual(Object.keys(out).sort(), ['att', 'id', 'text', 't', 'ts', 'v'].sort());
  assert.equal(Object.getPrototypeOf(out), Object.prototype);
  assert.equal(out.admin, undefined);
  assert.equal(out.att.name, 'evil.exe');
  assert.equal(out.att.secret, undefined);
  assert.equal({}.admin, undefined);

  const call = validatePayload({ ...VALID.call, op: 'hangup', key: undefined, note: 'x', group: GROUP });
  assert.deepEqual(call, { v: 1, t: 'call', op: 'hangup', call: CALL, at: 1 });

  const sync = validatePayload({ v: 1, t: 'sync', chat: 'c', extra: 1, inner: { v: 1, t: 'pk', key: KEY, extra: 2 } });
  assert.deepEqual(sync, { v: 1, t: 'sync', chat: 'c', inner: { v: 1, t: 'pk', key: KEY } });
});

test('msg fields are cleaned and normalised on receipt', () => {
  const cases = [
    {
      name: 'empty attachment name becomes file',
      input: msg({ att: { ...ATT, name: '\u200B\u200B' } }),
      check: (out) => assert.equal(out.att.name, 'file'),
    },
    {
      name: 'reply text is collapsed and cleaned',
      input: msg({ reply: { id: 'm0', from: A, text: ' a \n\n b\u202E ' } }),
      check: (out) => assert.deepEqual(out.reply, { id: 'm0', from: A, text: 'a b' }),
    },
    {
      name: 'mentions without a group are removed',
      input: msg({ mentions: [A] }),
      check: (out) => assert.equal(out.mentions, undefined),
    },
    {
      name: 'mentions are filtered, de-duplicated and capped at 50',
      input: msg({ group: GROUP, mentions: ['me', A, A, 7, B, ...Array.from({ length: 80 }, (_, i) => `${String(i).padStart(8, '0')}`)] }),
      check: (out) => {
        assert.equal(out.mentions.length, 50);
        assert.deepEqual(out.mentions.slice(0, 3), [A, B, '00000000']);
      },
    },
    {
      name: 'pk kept only in profile-key form',
      input: msg({ pk: 'short' }),
      check: (out) => assert.equal('pk' in out, false),
    },
    {
      name: 'pk of the right form is kept',
      input: msg({ pk: KEY }),
      check: (out) => assert.equal(out.pk, KEY),
    },
    {
      name: 'preview whose url is not in the text is removed, message kept',
      input: msg({ text: 'nothing here', preview: { url: 'https://a.example', title: 'A' } }),
      check: (out) => {
        assert.equal(out.preview, undefined);
        assert.equal(out.text, 'nothing here');
      },
    },
    {
      name: 'preview url is normalised and matched against the text',
      input: msg({ text: 'look (www.a.example/x).', preview: { url: 'www.a.example/x', title: ' T\u0007 ', desc: '  ', image: 'data:image/png;base64,AA==' } }),
      check: (out) => assert.deepEqual(out.preview, { url: 'https://www.a.example/x', title: 'T' }),
    },
    {
      name: 'preview keeps a valid JPEG image and a description',
      input: msg({ text: 'https://a.example', preview: { url: 'https://a.example', title: 'T', desc: 'D', image: jpegDataUrl(400, 200) } }),
      check: (out) => assert.deepEqual(out.preview, { url: 'https://a.example/', title: 'T', desc: 'D', image: jpegDataUrl(400, 200) }),
    },
  ];
  for (const c of cases) {
    const out = validatePayload(c.input);
    assert.notEqual(out, null, c.name);
    c.check(out);
  }
});
