// Figures: the time the conversation screen takes to draw a chat holding 3000 messages (the most
// a chat keeps), from the click on its chat-list row to the first frame after its rows are in
// the page; and the frame times while scrolling that chat from its end to its first message.
// Measurements printed as figure lines, not timed checks.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import os from 'node:os';
import { after, before, test } from 'node:test';
import { removeDir, waitFor } from './lib/harness.mjs';
import { startServer } from './lib/server.mjs';
import { goBackTo, savedState, signUp, startApp } from './lib/people.mjs';

const COUNT = 3000;
const RUNS = 5;
const q = JSON.stringify;

let server;
let app;
let dataDir;

before(async () => {
  server = await startServer();
});

after(async () => {
  if (app) await app.close().catch(() => {});
  if (dataDir) removeDir(dataDir);
  if (server) await server.stop();
});

// A long conversation with someone: both sides writing, with replies, reactions, an edit now
// and then, day changes and a few links.
function conversation(otherId, now) {
  const msgs = [];
  const start = now - COUNT * 300000;
  for (let i = 0; i < COUNT; i++) {
    const own = i % 3 !== 0;
    const m = {
      id: randomUUID(),
      from: own ? 'me' : otherId,
      ts: start + i * 300000,
      text: `message ${i + 1}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 5))}${i % 40 === 0 ? 'https://example.org/page' : ''}`.trim(),
      status: 'read',
    };
    if (!own) m.sts = m.ts;
    if (i % 7 === 0 && i > 0) m.reply = { id: msgs[i - 1].id, from: msgs[i - 1].from === 'me' ? 'self' : otherId, text: msgs[i - 1].text.slice(0, 60) };
    if (i % 11 === 0) m.reacts = { '❤️': ['me'], '👍': [otherId] };
    if (i % 50 === 0 && own) {
      m.editedAt = m.ts + 1000;
      m.edits = 1;
    }
    msgs.push(m);
  }
  return msgs;
}

// One measurement in the page: click the chat's row; note when the newest message's row is in
// the page (the screen rendered) and the frame after that (drawn). Resolves to
// { rendered, drawn } in ms from the click.
function openAndTime(session, chatId, newestId) {
  return session.executeAsync(
    `const [chatId, newestId, done] = arguments;
     const row = document.querySelector('[data-chat="' + chatId + '"]');
     const present = () => document.querySelector('[data-list="messages"] [data-msg="' + newestId + '"]');
     let rendered = 0;
     const observer = new MutationObserver(() => {
       if (rendered || !present()) return;
       rendered = performance.now() - started;
       observer.disconnect();
       requestAnimationFrame(() => requestAnimationFrame(() => done({ rendered, drawn: drawnAt - started })));
     });
     let drawnAt = 0;
     // The frame that paints the new rows runs its animation callbacks first: the first one
     // after the rows are there marks it.
     const frame = () => {
       if (rendered && !drawnAt) drawnAt = performance.now();
       if (!drawnAt) requestAnimationFrame(frame);
     };
     observer.observe(document.body, { subtree: true, childList: true });
     const started = performance.now();
     requestAnimationFrame(frame);
     row.click();`,
    [chatId, newestId],
  );
}

const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];

test(`figure: the thread screen draws a chat of ${COUNT} messages (median of ${RUNS})`, async () => {
  app = await startApp(server, { invite: true });
  dataDir = app.dataDir;
  await signUp(app, { handle: 'reader', name: 'Reader' });

  // The long chat goes into the saved state while the page has nothing unsaved; the app is then
  // killed at once (so it cannot save its own state over it) and started again.
  const state = await savedState(app);
  const otherId = randomUUID();
  const msgs = conversation(otherId, Date.now());
  for (const m of msgs) if (m.reply && m.reply.from === 'self') m.reply.from = state.account.accountId;
  state.contacts = [{ id: otherId, kind: 'dm', name: 'Long Talker', handle: 'talker' }, ...state.contacts];
  state.chats = { ...state.chats, [otherId]: { id: otherId, msgs, unread: 0, verified: false } };
  const written = await app.session.call('secureSet', { key: 'state/v1', value: JSON.stringify(state) });
  assert.equal(written.error, undefined);
  await app.crash();
  app = await startApp(server, { dataDir });
  assert.equal((await savedState(app)).chats[otherId].msgs.length, COUNT);

  const newestId = msgs[COUNT - 1].id;
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    await goBackTo(app, 'chats');
    await waitFor(app.session, `document.querySelector(${q(`[data-chat="${otherId}"]`)})`);
    runs.push(await openAndTime(app.session, otherId, newestId));
  }
  const drawn = runs.map((r) => r.drawn);
  const rendered = runs.map((r) => r.rendered);
  console.log(
    `figure: thread screen with ${COUNT} messages, click to first frame drawn: median ${median(drawn).toFixed(1)} ms ` +
      `(runs ${drawn.map((t) => t.toFixed(1)).join(', ')}); rows in the page: median ${median(rendered).toFixed(1)} ms; ` +
      `load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`,
  );
  // The newest messages are the ones drawn, in order.
  const shown = await app.session.execute('return [...document.querySelectorAll(\'[data-list="messages"] [data-msg]\')].map((li) => li.dataset.msg);');
  assert.ok(shown.length > 0 && shown.length <= COUNT);
  assert.deepEqual(shown, msgs.slice(COUNT - shown.length).map((m) => m.id));
});

// Scrolls the open thread up by `step` pixels every animation frame, for at most `ms` of one
// WebDriver call. Resolves to { gaps (frame intervals in ms), atStart, moved }.
function scrollUpFor(session, firstId, step, ms) {
  return session.executeAsync(
    `const [firstId, step, ms, done] = arguments;
     const list = document.querySelector('[data-list="messages"]');
     const gaps = [];
     const startTop = list.scrollTop;
     let last = 0;
     let until = 0;
     const tick = (now) => {
       if (last) gaps.push(now - last);
       last = now;
       if (!until) until = now + ms;
       const atStart = list.scrollTop <= 0 && !!list.querySelector('[data-msg="' + firstId + '"]');
       if (atStart || now > until) return done({ gaps, atStart, moved: list.scrollTop !== startTop });
       list.scrollTop = Math.max(0, list.scrollTop - step);
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`,
    [firstId, step, ms],
  );
}

// Scrolls from the end of the open thread to its first message; resolves to the frame intervals.
async function scrollToStart(session, firstId, step) {
  const gaps = [];
  for (let still = 0; still < 3; ) {
    const part = await scrollUpFor(session, firstId, step, 5000);
    gaps.push(...part.gaps);
    if (part.atStart) return gaps;
    still = part.moved ? 0 : still + 1;
  }
  throw new Error(`the list stopped moving after ${gaps.length} frames, before the first message`);
}

test(`figure: scrolling a chat of ${COUNT} messages from its end to its first message`, async () => {
  assert.ok(app, 'the app of the drawing figure is open on the long chat');
  const state = await savedState(app);
  const [otherId, chat] = Object.entries(state.chats).find(([, c]) => c.msgs.length === COUNT);
  await goBackTo(app, 'chats');
  await app.session.click(`[data-chat="${otherId}"]`);
  await waitFor(app.session, `document.querySelector(${q(`[data-list="messages"] [data-msg="${chat.msgs[COUNT - 1].id}"]`)})`);
  const gaps = (await scrollToStart(app.session, chat.msgs[0].id, 300)).sort((x, y) => x - y);
  const at = (share) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * share))];
  const long = gaps.filter((g) => g > 50).length;
  console.log(
    `figure: scrolling ${COUNT} messages to the first one, 300 px a frame: ${gaps.length} frames, ` +
      `frame time median ${at(0.5).toFixed(1)} ms, 95th percentile ${at(0.95).toFixed(1)} ms, longest ${gaps[gaps.length - 1].toFixed(1)} ms, ` +
      `${long} frames over 50 ms; load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`,
  );
  // Every message was drawn on the way up, once and in order.
  const shown = await app.session.execute('return [...document.querySelectorAll(\'[data-list="messages"] [data-msg]\')].map((li) => li.dataset.msg);');
  assert.deepEqual(shown, chat.msgs.map((m) => m.id));
});
