// The conversation features between two people through a real server: replies, reactions,
// edits, delete for everyone, typing, disappearing-message timers, blocking, Note to Self,
// safety numbers and a changed identity.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { until, waitFor } from './lib/harness.mjs';
import { goBackTo, openChat, savedState, screenIs, sendText, chatWithMember } from './lib/people.mjs';
import { startPair } from './lib/pair.mjs';
import { rekeyAsNewDevice } from './lib/rekey.mjs';
import { closeSheet, confirm, openActions, pressChip, row, rowSelector, systemLines, waitForMessage, waitForRow, waitForSystemLine, waitForToast, watchToasts } from './lib/thread.mjs';

const q = JSON.stringify;
let pair;
let a;
let b;
let alice;
let bob;

before(async () => {
  pair = await startPair();
  ({ a, b, alice, bob } = pair);
  await pair.close(pair.root);
  // One message each way: each knows the other's profile key and identity.
  await chatWithMember(a, 'bob');
  await sendText(a, 'hello bob');
  await openChat(b, alice.accountId);
  await waitForMessage(b, 'hello bob');
  await sendText(b, 'hi alice');
  await waitForMessage(a, 'hi alice');
});

after(async () => {
  if (pair) await pair.stop();
});

// Waits until an app's saved state holds the chat in a form that satisfies `check`; the page
// saves at most 400 ms after a change. Resolves to the saved chat.
function savedChat(app, chatId, what, check) {
  return until(`${what} in the saved state`, async () => {
    const chat = (await savedState(app)).chats[chatId];
    return chat && check(chat) ? chat : null;
  });
}

// Both apps with their chat with each other open.
async function bothInChat() {
  for (const app of [a, b]) await closeSheet(app);
  await openChat(a, bob.accountId);
  await openChat(b, alice.accountId);
}

// Sends from `from`; resolves to the message id once `to` shows it.
async function exchange(from, to, text) {
  await sendText(from, text);
  return waitForMessage(to, text);
}

async function openScreenFromThread(app, screen, rowName) {
  await app.session.click('[data-action="profile"]');
  await screenIs(app, 'profile');
  if (screen === 'profile') return;
  await app.session.click(`[data-row=${q(rowName)}]`);
  await screenIs(app, screen);
}

test('a reply quotes the earlier message on both sides', async () => {
  await bothInChat();
  const target = await waitForMessage(a, 'hi alice');
  await openActions(a, target);
  await a.session.click('[data-sheet="actions"] [data-action="reply"]');
  await waitFor(a.session, 'document.querySelector(".reply-bar")');
  const id = await exchange(a, b, 'answering your hi');
  await waitFor(a.session, '!document.querySelector(".reply-bar")');
  for (const app of [a, b]) {
    const r = await row(app, id);
    assert.equal(r.quote?.to, target, 'the quote points at the earlier message');
    assert.match(r.quote.text, /hi alice/);
    assert.equal(r.text, 'answering your hi');
  }
});

test('a reaction toggled on and off: chip counts on both sides', async () => {
  await bothInChat();
  const id = await exchange(b, a, 'react to this');
  const heart = '❤️';
  const chipOn = (app, count, mine) => waitForRow(app, id, `${heart} ${count}${mine ? ' (mine)' : ''}`, (r) => r.chips[heart]?.text === `${heart} ${count}` && r.chips[heart].mine === mine);
  const noChip = (app) => waitForRow(app, id, 'no chip', (r) => !(heart in r.chips) && Object.keys(r.chips).length === 0);

  await openActions(a, id);
  await a.session.click(`[data-sheet="actions"] button[data-action="react"][data-emoji=${q(heart)}]`);
  await chipOn(a, 1, true);
  await chipOn(b, 1, false);
  // B presses the chip: both reacted.
  await pressChip(b, id, heart);
  await chipOn(b, 2, true);
  await chipOn(a, 2, true);
  // A takes its reaction back, then B.
  await pressChip(a, id, heart);
  await chipOn(a, 1, false);
  await chipOn(b, 1, true);
  await pressChip(b, id, heart);
  await noChip(b);
  await noChip(a);
  // Nothing is left of the reactions, not even an empty record.
  for (const [app, chatId] of [[a, bob.accountId], [b, alice.accountId]]) {
    await savedChat(app, chatId, 'no reactions', (c) => c.msgs.some((m) => m.id === id && m.reacts === undefined));
  }
});

test('an edit shows the new text with "edited" on both sides', async () => {
  await bothInChat();
  const id = await exchange(a, b, 'see you at noon');
  await waitForRow(a, id, 'sent', (r) => ['sent', 'delivered', 'read'].includes(r.status));
  await openActions(a, id);
  await a.session.click('[data-sheet="actions"] [data-action="edit"]');
  await waitFor(a.session, 'document.querySelector(".edit-bar")');
  await sendText(a, 'see you at one');
  await waitFor(a.session, '!document.querySelector(".edit-bar")');
  for (const app of [a, b]) {
    const r = await waitForRow(app, id, 'the edit', (x) => x.text === 'see you at one' && /\bedited\b/.test(x.statusLine));
    assert.equal(r.deleted, false);
  }
  // The edit replaced the text: no second message on either side.
  for (const app of [a, b]) {
    const texts = await app.session.execute('return [...document.querySelectorAll(\'[data-list="messages"] [data-msg] .body\')].map((el) => el.innerText);');
    assert.equal(texts.filter((t) => t.startsWith('see you at')).length, 1);
  }
});

test('delete for everyone leaves the stub on both sides', async () => {
  await bothInChat();
  const id = await exchange(a, b, 'this goes away');
  await waitForRow(a, id, 'sent', (r) => ['sent', 'delivered', 'read'].includes(r.status));
  await openActions(a, id);
  await a.session.click('[data-sheet="actions"] [data-action="delete"]');
  await confirm(a);
  for (const app of [a, b]) {
    await waitForRow(app, id, 'the deleted stub', (r) => r.deleted && r.text === 'message deleted');
    const chat = await savedChat(app, app === a ? bob.accountId : alice.accountId, 'the deletion', (c) => c.msgs.some((m) => m.id === id && m.deleted));
    assert.equal(chat.msgs.find((m) => m.id === id).text, '');
  }
});

test('typing: B sees the dots while A types, and they go 5 s after the last notice', async () => {
  await bothInChat();
  const shown = 'document.querySelector("[data-screen=\\"thread\\"] [data-typing]")';
  // Notices from earlier typing have run out, and A may send a new one (at most one per 3 s).
  await waitFor(b.session, `!${shown}`, 8000);
  await new Promise((r) => setTimeout(r, 3100));
  await a.session.type('.compose-row textarea', 'I am writi');
  await waitFor(b.session, shown, 10000);
  const seen = Date.now();
  // A stops typing: the notice is not repeated, so the dots stay about 5 s and then go.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(await b.session.execute(`return !!${shown};`), true, 'still shown 3 s later');
  await waitFor(b.session, `!${shown}`, 8000);
  const gone = Date.now() - seen;
  assert.ok(gone >= 3000 && gone <= 8000, `gone after ${gone} ms`);
  await a.session.type('.compose-row textarea', '');
});

test('a 1-hour timer set from A\'s profile screen: system lines on both sides, new messages expire', async () => {
  await bothInChat();
  await openScreenFromThread(a, 'profile');
  await a.session.click('[data-row="timer"]');
  await waitFor(a.session, 'document.querySelector(\'[data-sheet="timer"]\')');
  await a.session.click('[data-sheet="timer"] button[data-timer="3600"]');
  await goBackTo(a, 'thread');
  const line = 'messages now vanish after 1 hour';
  await waitForSystemLine(a, line);
  await waitForSystemLine(b, line);
  await savedChat(a, bob.accountId, 'the timer', (c) => c.timer === 3600);
  await savedChat(b, alice.accountId, 'the timer', (c) => c.timer === 3600);
  // A message sent now disappears an hour later on both sides.
  const before = Date.now();
  const id = await exchange(a, b, 'gone in an hour');
  for (const [app, chat] of [[a, bob.accountId], [b, alice.accountId]]) {
    const m = await until('the message saved', async () => (await savedState(app)).chats[chat].msgs.find((x) => x.id === id));
    assert.ok(m.expiresAt >= before + 3600000 - 60000 && m.expiresAt <= Date.now() + 3600000 + 60000, `expiresAt ${m.expiresAt}`);
  }
  // Off again, so the later tests keep their messages.
  await openScreenFromThread(a, 'profile');
  await a.session.click('[data-row="timer"]');
  await a.session.click('[data-sheet="timer"] button[data-timer="0"]');
  await goBackTo(a, 'thread');
  await waitForSystemLine(b, 'disappearing messages off');
});

test('B blocks A: A\'s messages are not shown, B\'s profile key is rotated, unblocking restores', async () => {
  await bothInChat();
  const keyBefore = (await savedState(b)).settings.profileKey;
  const verifier = () => pair.server.query(`SELECT hex(verifier) AS v FROM accounts WHERE id = '${bob.accountId}'`)[0].v;
  const verifierBefore = verifier();
  const keyOnABefore = (await savedState(a)).contacts.find((c) => c.id === bob.accountId).profileKey;
  assert.equal(keyOnABefore, keyBefore, 'A knew B\'s profile key');

  await openScreenFromThread(b, 'profile');
  await b.session.click('[data-action="block"]');
  await confirm(b);
  await waitFor(b.session, 'document.querySelector(\'[data-action="unblock"]\')');
  const blocked = await until('B\'s new profile key saved', async () => {
    const s = await savedState(b);
    return s.chats[alice.accountId].blocked === true && s.settings.profileKey !== keyBefore ? s : null;
  });
  assert.match(blocked.settings.profileKey, /^[A-Za-z0-9+/]{43}=$/);
  await until('the server\'s verifier for B changed', () => verifier() !== verifierBefore);
  // A was told a made-up key, not B's new one.
  await until('A told a new key for B', async () => {
    const key = (await savedState(a)).contacts.find((c) => c.id === bob.accountId).profileKey;
    return key !== keyOnABefore;
  });
  const told = (await savedState(a)).contacts.find((c) => c.id === bob.accountId).profileKey;
  assert.notEqual(told, blocked.settings.profileKey);

  // A writes; the message reaches B's computer but is not shown or kept there.
  await goBackTo(b, 'thread');
  const queued = () => pair.server.query(`SELECT count(*) AS n FROM envelopes WHERE account_id = '${bob.accountId}'`)[0].n;
  await sendText(a, 'can you hear me');
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.innerText.includes('can you hear me') && ['sent', 'delivered', 'read'].includes(li.dataset.status))`, 20000);
  await until('B took the message from the server', () => queued() === 0);
  await new Promise((r) => setTimeout(r, 1000));
  const onB = await b.session.execute('return [...document.querySelectorAll(\'[data-list="messages"] [data-msg] .body\')].map((el) => el.innerText);');
  assert.ok(!onB.includes('can you hear me'), 'not shown on B');
  assert.ok(!(await savedState(b)).chats[alice.accountId].msgs.some((m) => m.text === 'can you hear me'), 'not kept on B');
  // B cannot write to A while A is blocked.
  await watchToasts(b);
  await sendText(b, 'not while blocked');
  await waitForToast(b, 'unblock this contact to send messages');
  assert.ok(!(await savedState(b)).chats[alice.accountId].msgs.some((m) => m.text === 'not while blocked'), 'no message was made');

  // Unblocked: both write again.
  await openScreenFromThread(b, 'profile');
  await b.session.click('[data-action="unblock"]');
  await confirm(b);
  await waitFor(b.session, 'document.querySelector(\'[data-action="block"]\')');
  await savedChat(b, alice.accountId, 'unblocked', (c) => c.blocked !== true);
  await goBackTo(b, 'thread');
  await exchange(a, b, 'and now?');
  await exchange(b, a, 'loud and clear');
  // B's message carries its real profile key again.
  const key = await until('A has B\'s real key again', async () => {
    const k = (await savedState(a)).contacts.find((c) => c.id === bob.accountId).profileKey;
    return k === (await savedState(b)).settings.profileKey ? k : null;
  });
  assert.ok(key);
});

test('Note to Self works with no other device', async () => {
  await openChat(a, alice.accountId);
  await sendText(a, 'buy milk');
  const id = await waitForMessage(a, 'buy milk');
  await waitForRow(a, id, 'sent', (r) => r.status === 'sent');
  const saved = await until('the note saved', async () => (await savedState(a)).chats[alice.accountId]?.msgs.find((m) => m.id === id));
  assert.equal(saved.text, 'buy milk');
  assert.notEqual(saved.status, 'failed');
  await goBackTo(a, 'chats');
  assert.match(await a.session.text(`[data-chat=${q(alice.accountId)}]`), /buy milk/);
});

// The width and height of a JPEG (from its first start-of-frame marker).
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG');
  let at = 2;
  while (at + 9 < bytes.length) {
    assert.equal(bytes[at], 0xff, 'a marker');
    const marker = bytes[at + 1];
    const len = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + len;
  }
  throw new Error('no frame header');
}

// Chooses a made-up 900 x 500 PNG as the own picture on the set_profile screen.
function choosePicture(app) {
  return app.session.executeAsync(
    `const done = arguments[0];
     const canvas = document.createElement('canvas');
     canvas.width = 900;
     canvas.height = 500;
     const ctx = canvas.getContext('2d');
     ctx.fillStyle = '#2a7';
     ctx.fillRect(0, 0, 900, 500);
     ctx.fillStyle = '#fe3';
     ctx.fillRect(300, 100, 300, 300);
     canvas.toBlob((blob) => {
       const input = document.querySelector('input[type=file][data-input="picture"]');
       const files = new DataTransfer();
       files.items.add(new File([blob], 'me.png', { type: 'image/png' }));
       input.files = files.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       done(true);
     }, 'image/png');`,
  );
}

const contactOf = async (app, id) => (await savedState(app)).contacts.find((c) => c.id === id);

test('a profile picture chosen by A reaches B as a 256 x 256 JPEG; removing it removes it on B', async () => {
  await goBackTo(a, 'chats');
  await a.session.click('[data-tab="settings"]');
  await screenIs(a, 'settings');
  await a.session.click('.profile-row');
  await screenIs(a, 'set_profile');
  await watchToasts(a);
  await choosePicture(a);
  await waitForToast(a, 'picture saved');
  await waitFor(a.session, 'document.querySelector(\'[data-screen="set_profile"] img[data-picture]\')');
  const mine = await until('the picture saved', async () => (await savedState(a)).settings.myAvatar);
  assert.match(mine, /^data:image\/jpeg;base64,/);
  assert.deepEqual(jpegSize(Buffer.from(mine.slice(mine.indexOf(',') + 1), 'base64')), { width: 256, height: 256 });

  // It goes to B with A's next message at the latest.
  await bothInChat();
  await exchange(a, b, 'new picture');
  await until('B has A\'s picture', async () => (await contactOf(b, alice.accountId)).avatar === mine);
  await openScreenFromThread(b, 'profile');
  assert.equal(await b.session.execute('const img = document.querySelector(\'[data-screen="profile"] img[data-picture]\'); return img ? img.getAttribute("src") : null;'), mine);
  await goBackTo(b, 'thread');

  await goBackTo(a, 'chats');
  await a.session.click('[data-tab="settings"]');
  await a.session.click('.profile-row');
  await screenIs(a, 'set_profile');
  await a.session.click('[data-action="remove-picture"]');
  await waitForToast(a, 'picture removed');
  await until('the picture gone on A', async () => !(await savedState(a)).settings.myAvatar);
  await bothInChat();
  await exchange(a, b, 'no picture now');
  const contact = await until('B dropped A\'s picture', async () => {
    const c = await contactOf(b, alice.accountId);
    return c.avatar !== mine ? c : null;
  });
  assert.ok(!('avatar' in contact), `no picture field left: ${JSON.stringify(contact.avatar)}`);
});

// --- safety numbers ---

// The verify screen's number and QR bytes.
async function safetyNumber(app) {
  await waitFor(app.session, 'document.querySelectorAll("[data-safety-number] [data-group]").length === 12', 15000, 'document.querySelector("[data-screen=\\"verify\\"]").innerText');
  return app.session.execute(`return {
    groups: [...document.querySelectorAll('[data-safety-number] [data-group]')].map((g) => g.innerText.trim()),
    qr: document.querySelector('[data-qr]').getAttribute('data-qr-payload'),
    svg: document.querySelector('[data-qr]').tagName.toLowerCase(),
  };`);
}

// The fields of a protobuf message (varints and length-delimited fields only), by number.
function protoFields(bytes) {
  const fields = {};
  let at = 0;
  const varint = () => {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      if (at >= bytes.length) throw new Error('truncated field');
      const byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      if (byte < 0x80) return value;
    }
  };
  while (at < bytes.length) {
    const key = varint();
    if ((key & 7) === 0) fields[Math.floor(key / 8)] = varint();
    else if ((key & 7) === 2) {
      const len = varint();
      fields[Math.floor(key / 8)] = bytes.subarray(at, at + len);
      at += len;
    } else throw new Error(`unexpected wire type ${key & 7}`);
  }
  return fields;
}

// The two fingerprints of a scannable code (hex): { version, local, remote } (hex).
function decodeScannable(hexText) {
  const top = protoFields(Buffer.from(hexText, 'hex'));
  const content = (buf) => Buffer.from(protoFields(buf)[1]).toString('hex');
  return { version: top[1], local: content(top[2]), remote: content(top[3]) };
}

let verifiedDigits = '';

test('safety numbers: both sides show the same 60 digits and matching QR codes; marking verified', async () => {
  await bothInChat();
  await openScreenFromThread(a, 'verify', 'verify');
  await openScreenFromThread(b, 'verify', 'verify');
  const onA = await safetyNumber(a);
  const onB = await safetyNumber(b);
  assert.equal(onA.groups.length, 12);
  for (const g of onA.groups) assert.match(g, /^\d{5}$/);
  assert.deepEqual(onA.groups, onB.groups);
  assert.equal(onA.svg, 'svg');
  // Each code holds both fingerprints, its own first: A's is B's the other way round.
  const codeA = decodeScannable(onA.qr);
  const codeB = decodeScannable(onB.qr);
  assert.equal(codeA.version, 2);
  assert.equal(codeA.local, codeB.remote);
  assert.equal(codeA.remote, codeB.local);
  assert.notEqual(codeA.local, codeA.remote);
  // The engine on B accepts A's code as a match.
  const scanned = await b.session.call('verifyScanned', { name: alice.accountId, scanned: Buffer.from(onA.qr, 'hex').toString('base64') });
  assert.deepEqual(scanned, { ok: { result: 'match' } });

  const mark = '[data-screen="verify"] [data-action="mark-verified"]';
  assert.match(await a.session.text(mark), /I COMPARED · MARK AS VERIFIED/i);
  await a.session.click(mark);
  await waitFor(a.session, `/\\[x\\] VERIFIED/i.test(document.querySelector(${q(mark)}).innerText)`);
  await savedChat(a, bob.accountId, 'verified', (c) => c.verified === true);
  verifiedDigits = onA.groups.join('');
  await goBackTo(a, 'thread');
  await goBackTo(b, 'thread');
});

test('B\'s identity changes: A\'s send meets the new key, sending pauses until A accepts the new number', async () => {
  assert.ok(verifiedDigits, 'the safety-number test ran first');
  await goBackTo(b, 'chats');
  await rekeyAsNewDevice(pair, b);
  b = await pair.start({ dataDir: b.dataDir });
  await openChat(a, bob.accountId);
  await watchToasts(a);

  // A's next message meets B's new key: it fails, the chat shows the change.
  await sendText(a, 'are you still you?');
  const first = await waitForMessage(a, 'are you still you?');
  await waitForRow(a, first, 'failed', (r) => r.status === 'failed', 30000);
  await waitFor(a.session, 'document.querySelector(\'[data-bar="identity"]\')');
  await waitForSystemLine(a, 'safety number changed · sending to them is paused until you verify');
  await waitForToast(a, 'safety number changed for Bob: verify them, then tap the message to send');
  await savedChat(a, bob.accountId, 'the change', (c) => c.identityChanged === true && c.verified === false);

  // Sending stays refused.
  await sendText(a, 'hello?');
  await waitForToast(a, 'safety number changed: tap the red bar and verify before sending');
  assert.ok(!(await savedState(a)).chats[bob.accountId].msgs.some((m) => m.text === 'hello?'), 'no message was made');

  // B writes with the new key: A shows the message and the change once more.
  const linesBefore = (await systemLines(a)).filter((l) => l.includes('safety number changed')).length;
  await openChat(b, alice.accountId);
  await exchange(b, a, 'new computer, same bob');
  await waitFor(a.session, `[...document.querySelectorAll('[data-list="messages"] [data-system]')].filter((el) => el.innerText.includes('safety number changed')).length > ${linesBefore}`, 15000);
  assert.ok((await systemLines(a)).some((l) => l.includes('safety number changed again · verify before trusting what they send')));
  assert.ok(await a.session.execute('return !!document.querySelector(\'[data-bar="identity"]\');'));

  // The verify screen shows the new number, the one B sees.
  await a.session.click('[data-bar="identity"]');
  await screenIs(a, 'verify');
  const onA = await safetyNumber(a);
  assert.notEqual(onA.groups.join(''), verifiedDigits);
  await openScreenFromThread(b, 'verify', 'verify');
  const onB = await safetyNumber(b);
  assert.deepEqual(onA.groups, onB.groups);
  assert.doesNotMatch(await a.session.text('[data-action="mark-verified"]'), /\[x\]/i, 'no longer verified');

  // Accepting it lets A send again.
  await a.session.click('[data-action="accept-new"]');
  await waitForToast(a, 'new safety number accepted. Bob stays unverified until you compare it');
  await goBackTo(a, 'thread');
  await waitFor(a.session, '!document.querySelector(\'[data-bar="identity"]\')');
  await savedChat(a, bob.accountId, 'the accepted change', (c) => !c.identityChanged);
  await goBackTo(b, 'thread');
  const id = await exchange(a, b, 'welcome back');
  await waitForRow(a, id, 'delivered', (r) => ['delivered', 'read'].includes(r.status));
  // The failed message goes out on a tap.
  await a.session.click(`${rowSelector(first)} .bubble`);
  await waitForMessage(b, 'are you still you?');
});
