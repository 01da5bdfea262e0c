// Crash safety of the first conversation: apps ended with SIGKILL at the worst moments, then
// started again on the same data. Nothing may be lost and nothing may show twice.
//
// TL_CRASH_RUNS sets how many times B is killed in the middle of a burst of 200 messages
// (default 2; the release check asks for 10).
import assert from 'node:assert/strict';
import { randomInt } from 'node:crypto';
import { after, before, test } from 'node:test';
import { until as waitUntil, waitFor } from './lib/harness.mjs';
import { chatWithMember, goBackTo, openChat, savedState, sendText, threadMessages } from './lib/people.mjs';
import { startPair } from './lib/pair.mjs';

const SEALED_TYPE = 6;
const BURST = 200;
const RUNS = Math.max(1, Number.parseInt(process.env.TL_CRASH_RUNS ?? '2', 10) || 2);
const q = JSON.stringify;

let pair;
let server;
let a;
let b;
let alice;
let bob;

// The fixture removes every app's data folder at the end, whatever became of the app.
const start = (options) => pair.start(options);
const closeApp = (app) => pair.close(app);
const crashApp = (app) => pair.crash(app);

before(async () => {
  pair = await startPair();
  ({ server, a, b, alice, bob } = pair);
  await closeApp(pair.root);
  // One message each way, so that each knows the other's profile key and later messages travel
  // sealed (through the sealed REST post).
  await chatWithMember(a, 'bob');
  await sendText(a, 'hello bob');
  await openChat(b, alice.accountId);
  await waitForText(b, 'hello bob');
  await sendText(b, 'hi alice');
  await waitForText(a, 'hi alice');
  // A reads the answer and B hears of it: nothing more is on its way to B.
  await openChat(a, bob.accountId);
  await waitFor(b.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.innerText.includes('hi alice') && li.dataset.status === 'read')`, 20000);
  await until('B\'s queue drained', () => queuedForB().length === 0);
  await goBackTo(b, 'chats');
});

after(async () => {
  if (pair) await pair.stop();
});

function waitForText(app, text, timeoutMs = 20000) {
  return waitFor(app.session, `[...document.querySelectorAll('[data-list="messages"] [data-msg] .body')].some((el) => el.innerText === ${q(text)})`, timeoutMs);
}

// A restart and a replayed journal take longer than most waits.
const until = (what, check, timeoutMs = 30000, everyMs = 50) => waitUntil(what, check, timeoutMs, everyMs);

// Envelopes waiting on the server for B's device, oldest first.
const queuedForB = () => server.query(`SELECT sender, type FROM envelopes WHERE account_id = '${bob.accountId}' ORDER BY rowid`);

// The messages of one chat in an app's saved state that match `prefix`.
async function savedMessages(app, chatId, prefix) {
  const chat = (await savedState(app)).chats[chatId];
  return chat ? chat.msgs.filter((m) => typeof m.text === 'string' && m.text.startsWith(prefix)) : [];
}

// From now on the page's sealed posts (other than typing notices and other ephemeral ones) reach
// the server, but their replies never reach the page: the server has taken the message, the page
// still waits to hear so.
function holdSealedReplies(app) {
  return app.session.execute(`
    window.__held = 0;
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init = {}) => {
      const url = typeof input === 'string' ? input : input.url;
      let ephemeral = true;
      try {
        ephemeral = JSON.parse(init.body).ephemeral === true;
      } catch {}
      if ((init.method || 'GET') === 'POST' && url.endsWith('/v2/sealed') && !ephemeral) {
        return realFetch(input, init).then(() => {
          window.__held += 1;
          return new Promise(() => {});
        });
      }
      return realFetch(input, init);
    };
    return true;`);
}

const heldReplies = (app) => app.session.execute('return window.__held;');

// A sends `text` to B (who is offline) and is killed once the server holds it and the page has not
// heard back. With `saved`, the kill waits until the page's state document holds the message (as
// `sending`); without, it comes as soon as the server has the envelope.
async function sendAndCrash(text, { saved }) {
  await openChat(a, bob.accountId);
  await holdSealedReplies(a);
  const earlier = queuedForB().length;
  await sendText(a, text);
  await until('the envelope on the server', () => queuedForB().length > earlier, 15000);
  if (saved) await until('the message in A\'s saved state', async () => (await savedMessages(a, bob.accountId, text)).length === 1, 15000);
  const [held, statuses] = [await heldReplies(a), (await threadMessages(a)).filter((m) => m.text === text).map((m) => m.status)];
  const dir = a.dataDir;
  await crashApp(a);
  assert.equal(held, 1, 'the message went out through the sealed post');
  assert.deepEqual(statuses, ['sending'], 'A had not seen the message sent');
  const queued = queuedForB();
  assert.deepEqual(queued.slice(earlier), [{ sender: '', type: SEALED_TYPE }]);
  return dir;
}

// After A's restart: A shows the message (once, sent or later), the server got it again, and B
// starting later keeps exactly one copy with the id A gave it.
async function checkAfterRestart(dir, text) {
  a = await start({ dataDir: dir });
  const mine = await savedMessages(a, bob.accountId, text);
  assert.equal(mine.length, 1, 'A kept its own message through the crash');
  await openChat(a, bob.accountId);
  await waitForText(a, text);
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.innerText.includes(${q(text)}) && li.dataset.status === 'sent')`, 30000);
  const onA = (await threadMessages(a)).filter((m) => m.text === text);
  assert.equal(onA.length, 1);
  assert.ok(queuedForB().length >= 2, 'the message was sent again after the restart');

  const bDir = b.dataDir;
  b = await start({ dataDir: bDir });
  await until('B\'s queue drained', () => queuedForB().length === 0, 30000);
  await until('the message in B\'s saved state', async () => (await savedMessages(b, alice.accountId, text)).length > 0);
  await openChat(b, alice.accountId);
  const shown = (await threadMessages(b)).filter((m) => m.text === text);
  assert.deepEqual(shown.map((m) => m.id), [onA[0].id]);
  const kept = await until('B\'s saved copy', async () => {
    const list = await savedMessages(b, alice.accountId, text);
    return list.length ? list : null;
  });
  assert.deepEqual(kept.map((m) => m.id), [onA[0].id]);
  await waitFor(a.session, `document.querySelector(${q(`[data-msg="${onA[0].id}"]`)}).dataset.status === 'read'`, 30000);
}

test('A killed after the server took its message but before A saw it sent (state saved): sent after restart, one copy on B', async () => {
  const bDir = b.dataDir;
  await closeApp(b);
  b = { dataDir: bDir };
  const text = 'crash while sending (saved)';
  const dir = await sendAndCrash(text, { saved: true });
  await checkAfterRestart(dir, text);
});

// A new message is stored before it goes out, so a crash as soon as the server has it cannot
// leave B with a message A forgot.
test('A killed as soon as the server took its message: A still has it after restart, B keeps one copy', async () => {
  const bDir = b.dataDir;
  if (pair.isRunning(b)) {
    await goBackTo(b, 'chats');
    await closeApp(b);
  }
  b = { dataDir: bDir };
  const text = 'crash while sending (at once)';
  const dir = await sendAndCrash(text, { saved: false });
  b = await start({ dataDir: bDir });
  await until('B\'s queue drained', () => queuedForB().length === 0, 30000);
  const onB = await until('the message in B\'s saved state', async () => {
    const list = await savedMessages(b, alice.accountId, text);
    return list.length ? list : null;
  });
  assert.equal(onB.length, 1);
  a = await start({ dataDir: dir });
  const onA = await savedMessages(a, bob.accountId, text);
  assert.deepEqual(onA.map((m) => m.id), onB.map((m) => m.id), 'A kept the message that B got');
  await openChat(a, bob.accountId);
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.innerText.includes(${q(text)}) && li.dataset.status !== 'sending')`, 30000);
});

// Types `count` messages into A's open compose bar, one after another, each in its own
// millisecond, from a script in the page (one WebDriver round trip for the whole burst).
function typeBurst(app, texts) {
  return app.session.executeAsync(
    `const [texts, done] = arguments;
     (async () => {
       const area = document.querySelector('.compose-row textarea');
       for (const text of texts) {
         area.value = text;
         area.dispatchEvent(new Event('input', { bubbles: true }));
         area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
         if (area.value !== '') throw new Error('the compose bar refused ' + text);
         await new Promise((r) => setTimeout(r, 3));
       }
     })().then(() => done(true), (e) => done(String(e)));`,
    [texts],
  );
}

// What B holds of a burst, for failure messages.
async function burstReport(prefix) {
  const state = await savedState(b);
  const chat = state.chats[alice.accountId] || { msgs: [] };
  const list = chat.msgs.filter((m) => typeof m.text === 'string' && m.text.startsWith(prefix));
  const texts = new Set(list.map((m) => m.text));
  const journal = await b.session.call('inboxList', {});
  const missing = [];
  for (let i = 1; i <= BURST; i++) if (!texts.has(`${prefix}${String(i).padStart(3, '0')}`)) missing.push(i);
  return `B shows ${await unreadOnB()} unread, saved ${list.length} (${texts.size} distinct, unread ${chat.unread}), missing [${missing.join(' ')}], journal ${JSON.stringify(journal).slice(0, 300)}, ${queuedForB().length} envelopes on the server`;
}

// The unread count on B's chat row for A as drawn ("99+" above 99), '' when none.
const unreadOnB = () =>
  b.session.execute(`const el = document.querySelector(${q(`[data-chat="${alice.accountId}"] .count`)}); return el ? el.innerText : '';`);

// The number of the burst message B's chat row for A shows as its newest (0 when another).
const newestOnB = (prefix) =>
  b.session.execute(
    `const el = document.querySelector(${q(`[data-chat="${alice.accountId}"] .row-preview`)});
     const t = el ? el.innerText : '';
     return t.startsWith(arguments[0]) ? Number(t.slice(arguments[0].length)) : 0;`,
    [prefix],
  );

for (let run = 1; run <= RUNS; run++) {
  test(`B killed while receiving a burst of ${BURST} (run ${run} of ${RUNS}): after restart every message once, in order`, async () => {
    const prefix = `burst ${run}-`;
    const texts = Array.from({ length: BURST }, (_, i) => `${prefix}${String(i + 1).padStart(3, '0')}`);
    if (!pair.isRunning(a)) a = await start({ dataDir: a.dataDir });
    if (!pair.isRunning(b)) b = await start({ dataDir: b.dataDir });
    await until('B\'s queue drained', () => queuedForB().length === 0);
    await openChat(b, alice.accountId);
    await goBackTo(b, 'chats');
    assert.equal(await unreadOnB(), '');
    await until('nothing unread in B\'s saved state', async () => (await savedState(b)).chats[alice.accountId].unread === 0);
    await closeApp(b);
    const bDir = b.dataDir;
    const waiting = queuedForB().length;

    await openChat(a, bob.accountId);
    assert.equal(await typeBurst(a, texts), true);
    try {
      await until(`${BURST} envelopes for B`, () => queuedForB().length >= waiting + BURST, 90000);
    } catch (e) {
      const onA = await savedMessages(a, bob.accountId, prefix);
      const statuses = {};
      for (const m of onA) statuses[m.status] = (statuses[m.status] || 0) + 1;
      const drawn = await a.session.execute('return [document.querySelectorAll(\'[data-list="messages"] [data-msg]\').length, (document.querySelector(\'.toast\') || {}).innerText || ""];');
      throw new Error(`${e.message}: ${queuedForB().length - waiting} arrived; A saved ${onA.length} of the burst ${JSON.stringify(statuses)}; A draws ${drawn[0]} rows, toast ${JSON.stringify(drawn[1])}`);
    }
    const sentOnA = await until('the burst saved on A', async () => {
      const list = await savedMessages(a, bob.accountId, prefix);
      return list.length === BURST && list.every((m) => m.status === 'sent') ? list : null;
    });
    assert.deepEqual(sentOnA.map((m) => m.text), texts);

    // B comes online and takes the burst; at a random point it dies.
    const killAt = randomInt(1, BURST);
    b = await start({ dataDir: bDir });
    let seen;
    try {
      seen = await until(`${killAt} messages on B`, async () => {
        const n = await newestOnB(prefix);
        return n >= killAt ? n : 0;
      }, 60000, 5);
    } catch (e) {
      throw new Error(`${e.message}: ${await burstReport(prefix)}`);
    }
    await crashApp(b);
    const left = queuedForB().length;
    console.log(`run ${run}: B killed with message ${seen} of ${BURST} drawn as the newest (aimed at ${killAt}); ${left} envelopes still on the server`);

    b = await start({ dataDir: bDir });
    try {
      await until('all of the burst on B', async () => (await newestOnB(prefix)) === BURST, 60000);
    } catch (e) {
      throw new Error(`${e.message}: ${await burstReport(prefix)}`);
    }
    await until('B\'s queue drained', () => queuedForB().length === 0, 30000);
    const kept = await until('the burst in B\'s saved state', async () => {
      const list = await savedMessages(b, alice.accountId, prefix);
      return list.length >= BURST ? list : null;
    });
    assert.deepEqual(kept.map((m) => m.text), texts, 'every message once, in order');
    assert.deepEqual(kept.map((m) => m.id), sentOnA.map((m) => m.id));
    assert.equal((await savedState(b)).chats[alice.accountId].unread, BURST);
    assert.equal(await unreadOnB(), '99+');
    const journal = await b.session.call('inboxList', {});
    assert.deepEqual(journal.ok?.entries ?? journal, [], 'the engine journal is empty again');

    // The thread shows the newest of them in order; opening it reads them.
    await openChat(b, alice.accountId);
    const shown = (await threadMessages(b)).filter((m) => m.text.startsWith(prefix)).map((m) => m.text);
    assert.ok(shown.length > 0);
    assert.deepEqual(shown, texts.slice(-shown.length));
  });
}
