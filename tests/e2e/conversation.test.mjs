// Two people write to each other through a real server: the chat list, the thread, statuses,
// unread counts, sealed and identified sending, offline delivery, and the time from SEND on one
// computer to the message drawn on the other.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { waitFor } from './lib/harness.mjs';
import { serverRequest } from './lib/server.mjs';
import { chatRows, chatWithMember, goBackTo, openChat, sendText, tabCount, threadMessages } from './lib/people.mjs';
import { startPair } from './lib/pair.mjs';

const SEALED_TYPE = 6;
let pair;
let server;
let root;
let a;
let b;
let alice;
let bob;
let rootAccount;

const start = (options) => pair.start(options);
const closeApp = (app) => pair.close(app);

before(async () => {
  pair = await startPair();
  ({ server, root, a, b, alice, bob, rootAccount } = pair);
});

after(async () => {
  if (pair) await pair.stop();
});

test('a second invite: the same code is offered again within the hour, "generate a different code" makes a new one', () => {
  assert.equal(pair.invites.offered, pair.invites.forA);
  assert.notEqual(pair.invites.forB, pair.invites.forA);
});

// Records every status an own message shows, in order, from now on.
function watchStatuses(app) {
  return app.session.execute(`
    window.__statuses = {};
    const note = (li) => {
      if (!li.dataset || !li.dataset.msg || !li.dataset.status) return;
      const seen = (window.__statuses[li.dataset.msg] ||= []);
      if (seen[seen.length - 1] !== li.dataset.status) seen.push(li.dataset.status);
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') note(r.target);
        for (const n of r.addedNodes || []) if (n.querySelectorAll) [n, ...n.querySelectorAll('[data-msg]')].forEach(note);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
    return true;`);
}

const statusesOf = (app, id) => app.session.execute('return (window.__statuses || {})[arguments[0]] || [];', [id]);

async function waitForMessage(app, text, timeoutMs = 15000) {
  await waitFor(app.session, `[...document.querySelectorAll('[data-list="messages"] [data-msg] .body')].some((el) => el.innerText === ${JSON.stringify(text)})`, timeoutMs);
}

test('A writes, B sees it in the chat list and the thread, answers; statuses and unread counts follow', async () => {
  await watchStatuses(a);
  await chatWithMember(a, 'bob');
  await sendText(a, 'hello bob');
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.dataset.status === 'delivered')`, 20000);
  const [mine] = await threadMessages(a);
  assert.equal(mine.text, 'hello bob');

  // B, on the chat list: one chat from Alice with one unread message, and the tab count.
  await goBackTo(b, 'chats');
  await waitFor(b.session, `document.querySelector(${JSON.stringify(`[data-chat="${alice.accountId}"]`)})`);
  let rows = await chatRows(b);
  const row = rows.find((r) => r.id === alice.accountId);
  assert.equal(row.unread, 1);
  assert.match(row.preview, /hello bob/);
  assert.equal(await tabCount(b), '1');
  // Opening the chat reads it: the counts go, A sees "read".
  await openChat(b, alice.accountId);
  const got = await threadMessages(b);
  assert.deepEqual(got.map((m) => [m.own, m.text]), [[false, 'hello bob']]);
  await waitFor(a.session, `document.querySelector(${JSON.stringify(`[data-msg="${mine.id}"]`)}).dataset.status === 'read'`, 20000);
  assert.deepEqual(await statusesOf(a, mine.id), ['sending', 'sent', 'delivered', 'read']);
  await goBackTo(b, 'chats');
  rows = await chatRows(b);
  assert.equal(rows.find((r) => r.id === alice.accountId).unread, 0);
  assert.equal(await tabCount(b), '');

  // B answers; A, in the open thread, sees it at once.
  await openChat(b, alice.accountId);
  await sendText(b, 'hi alice');
  await waitForMessage(a, 'hi alice');
  const onA = await threadMessages(a);
  assert.deepEqual(onA.map((m) => [m.own, m.text]), [[true, 'hello bob'], [false, 'hi alice']]);
});

let waitingForB = [];

test('offline: B closed, A sends 20; B receives all of them once, in order', async () => {
  const bDir = b.dataDir;
  await closeApp(b);
  const texts = Array.from({ length: 20 }, (_, i) => `offline ${String(i + 1).padStart(2, '0')}`);
  for (const text of texts) await sendText(a, text);
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].filter((li) => li.dataset.status === 'sent').length >= 20`, 30000);
  // Waiting on the server for B's one device: sealed envelopes that do not name the sender.
  // (Receipts may wait there beside the 20 messages.)
  waitingForB = server.query(`SELECT sender, sender_device, type FROM envelopes WHERE account_id = '${bob.accountId}'`);
  assert.ok(waitingForB.length >= 20, `${waitingForB.length} envelopes wait for B`);

  b = await start({ dataDir: bDir });
  // The chat list counts all 20 as unread; opening the chat shows them and reads them.
  const countOnB = `(document.querySelector(${JSON.stringify(`[data-chat="${alice.accountId}"] .count`)}) || {}).innerText`;
  await waitFor(b.session, `${countOnB} === '20'`, 30000, `[location.hash, ${countOnB}, document.body.innerText.slice(0, 300)]`);
  assert.equal(await tabCount(b), '20');
  await openChat(b, alice.accountId);
  await waitForMessage(b, texts[19]);
  const shown = (await threadMessages(b)).filter((m) => !m.own && m.text.startsWith('offline '));
  assert.deepEqual(shown.map((m) => m.text), texts);
  // A sees all 20 read.
  const readOnA = async () => (await threadMessages(a)).filter((m) => m.own && m.text.startsWith('offline ')).map((m) => m.status);
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].filter((li) => li.dataset.status === 'read' && /^offline /.test((li.querySelector('.body') || {}).innerText || '')).length === 20`, 30000).catch(() => {});
  assert.deepEqual(await readOnA(), texts.map(() => 'read'));
  assert.equal(server.query(`SELECT count(*) AS n FROM envelopes WHERE account_id = '${bob.accountId}'`)[0].n, 0);
});

test('sealed sender between two members: the envelopes waiting for B name no sender', async () => {
  assert.ok(waitingForB.length >= 20);
  for (const e of waitingForB) assert.deepEqual(e, { sender: '', sender_device: 0, type: SEALED_TYPE });
});

test('identified sending takes over when the recipient takes no sealed messages', async () => {
  // The admin keeps sealed messages away (a server setting), and writes first so Alice knows
  // the admin's profile key and tries sealed sending.
  const set = await serverRequest(server, 'PUT', '/v2/admin/settings', { token: rootAccount.token, json: { adminPrivate: true } });
  assert.equal(set.status, 200, JSON.stringify(set.json));
  await chatWithMember(root, 'alice');
  await sendText(root, 'from the admin');
  await openChat(a, rootAccount.accountId);
  await waitForMessage(a, 'from the admin');
  const rootDir = root.dataDir;
  await closeApp(root);
  await sendText(a, 'to the admin');
  await waitFor(a.session, `[...document.querySelectorAll('[data-msg]')].some((li) => li.innerText.includes('to the admin') && li.dataset.status === 'sent')`, 20000);
  // The message (and any receipts beside it) wait for the admin, naming their sender.
  const queued = server.query(`SELECT sender, type FROM envelopes WHERE account_id = '${rootAccount.accountId}'`);
  assert.ok(queued.length >= 1);
  for (const e of queued) {
    assert.equal(e.sender, alice.accountId);
    assert.notEqual(e.type, SEALED_TYPE);
  }
  root = await start({ dataDir: rootDir });
  await openChat(root, alice.accountId);
  await waitForMessage(root, 'to the admin');
});

test('figure: SEND on A to the message drawn on B (median of 10)', async () => {
  await openChat(a, bob.accountId);
  await openChat(b, alice.accountId);
  await b.session.execute(`
    window.__drawn = {};
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-list="messages"] .msg.other .body')) {
        const t = el.innerText;
        if (t.startsWith('timing ') && !(t in window.__drawn)) window.__drawn[t] = performance.timeOrigin + performance.now();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;`);
  await a.session.execute(`
    window.__pressed = [];
    document.querySelector('[data-action="send"]').addEventListener('click', () => window.__pressed.push(performance.timeOrigin + performance.now()), true);
    return true;`);
  const times = [];
  for (let i = 0; i < 10; i++) {
    const text = `timing ${i}`;
    await sendText(a, text);
    await waitForMessage(b, text);
    const pressed = await a.session.execute('return window.__pressed[window.__pressed.length - 1];');
    const drawn = await b.session.execute('return window.__drawn[arguments[0]];', [text]);
    times.push(drawn - pressed);
  }
  times.sort((x, y) => x - y);
  const median = (times[4] + times[5]) / 2;
  console.log(`figure: SEND on A to drawn on B: median ${median.toFixed(1)} ms (min ${times[0].toFixed(1)}, max ${times[9].toFixed(1)}; 10 sends)`);
  assert.ok(times.every((t) => t > 0));
});
