// Page tests for the conversation features: the message actions sheet (react, reply, edit,
// delete), reaction chips, the emoji sheet's recent emoji, typing in the header, the in-chat
// search, and an edit refused after 24 hours with the page's clock moved on.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './serve.js';
import { createLive, decodeBody, encodeBody, launchBrowser } from './stand-in.js';
import { installFakeHost } from './fake-host.js';
import { acceptWebSockets } from './ws.js';

const dist = join(dirname(fileURLToPath(import.meta.url)), '../../dist');
const ME = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const HOUR = 3600000;

let browser;
let server;
let chromium;

function api(req, res) {
  req.resume();
  req.on('end', () => {
    const send = (status, obj) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(obj));
    };
    if (req.url === '/v2/server') return send(200, { name: 'tl-server', version: '0.3.0', sealedSender: false });
    if (req.url === '/v2/keys' && req.method === 'GET') return send(200, { preKeys: 100, low: false });
    let m;
    if ((m = req.url.match(/^\/v2\/users\/([^/]+)\/devices$/))) return send(200, { devices: [1], caps: { 1: ['pad'] } });
    if ((m = req.url.match(/^\/v2\/keys\/([^/]+)\/(\d+)$/))) return send(200, { deviceId: Number(m[2]) });
    if ((m = req.url.match(/^\/v2\/users\/([^/]+)$/))) return send(200, { displayName: 'Bob', handle: 'bob' });
    return send(503, { error: 'unavailable' });
  });
}

const { peers, frames, live } = createLive();
// Payloads the page sent to Bob since `from` (an index into frames).
const sentToBob = (from = 0) => frames.slice(from).filter((f) => f.t === 'send' && f.to === BOB).map((f) => decodeBody(f.body));

before(async () => {
  server = await serveDist(dist, { api });
  acceptWebSockets(server.server, '/v2/ws', live);
  chromium = await launchBrowser('thread');
  browser = chromium.browser;
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

function fixture(now) {
  const origin = server.url.replace(/\/$/, '');
  return JSON.stringify({
    account: { server: origin, accountId: ME, deviceId: 1, token: 't', handle: 'ada', isAdmin: false },
    settings: { myName: 'Ada', recentEmoji: ['👍', '😂'] },
    contacts: [
      { id: BOB, kind: 'dm', name: 'Bob', handle: 'bob' },
      { id: ME, kind: 'self', name: 'Note to Self' },
    ],
    chats: {
      [BOB]: {
        id: BOB,
        unread: 0,
        msgs: [
          { id: 'old', from: 'me', ts: now - 25 * HOUR, text: 'an old fox', status: 'read' },
          { id: 'b1', from: BOB, ts: now - 2 * HOUR, sts: now - 2 * HOUR, text: 'hello there, quick fox' },
          { id: 'o1', from: 'me', ts: now - HOUR, text: 'my words', status: 'read' },
          { id: 'b2', from: BOB, ts: now - 1000, sts: now - 1000, text: 'nothing to see', reply: { id: 'old', from: ME, text: 'an old fox' } },
        ],
      },
    },
  });
}

// Opens the page connected to the stand-in server, in Bob's chat.
async function openThread({ clock } = {}) {
  const now = Date.now();
  const context = await browser.newContext({ viewport: { width: 900, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  if (clock) await page.clock.setFixedTime(now);
  await page.addInitScript(installFakeHost, { stored: fixture(now) });
  const known = peers.length;
  await page.goto(server.url);
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const until = Date.now() + 15000;
  while (!peers.slice(known).some((p) => p.authed && p.open) && Date.now() < until) await page.waitForTimeout(50);
  const peer = peers.slice(known).find((p) => p.authed && p.open);
  assert.ok(peer, 'the page connected');
  await page.locator(`[data-chat="${BOB}"]`).click();
  await page.locator(`[data-screen="thread"][data-chat="${BOB}"]`).waitFor();
  return { page, context, problems, peer, now };
}

const toast = (page) => page.locator('.toast');

test('the actions sheet: react and toggle by the chip, reply with a quote, edit, delete for everyone', async () => {
  const { page, context, problems } = await openThread();
  const start = frames.length;

  // react from the sheet, then take it back with the chip
  await page.locator('[data-msg="b1"] .body').click();
  const sheet = page.locator('[data-sheet="actions"]');
  await sheet.waitFor();
  assert.equal(await sheet.locator('button[data-action="react"]').count(), 8);
  assert.equal(await sheet.locator('[data-action="edit"]').count(), 0, 'no EDIT on someone else\'s message');
  assert.equal(await sheet.locator('[data-action="delete"]').innerText(), 'DELETE');
  await sheet.locator('button[data-action="react"][data-emoji="❤️"]').click();
  const chip = page.locator('[data-msg="b1"] button[data-react="❤️"]');
  await chip.waitFor();
  assert.equal(await chip.innerText(), '❤️ 1');
  assert.match(await chip.getAttribute('class'), /\bmine\b/);
  await chip.click();
  await chip.waitFor({ state: 'detached' });
  assert.equal(await sheet.count(), 0, 'a chip press does not open the sheet');

  // reply
  await page.locator('[data-msg="b1"] .body').click();
  await sheet.locator('[data-action="reply"]').click();
  const bar = page.locator('.reply-bar');
  assert.match(await bar.innerText(), /^↳ replying to Bob: hello there, quick fox/);
  const box = page.locator('.compose-row textarea');
  await box.fill('an answer');
  await box.press('Enter');
  await bar.waitFor({ state: 'detached' });
  const answer = page.locator('[data-msg]').filter({ hasText: 'an answer' });
  await answer.locator('.reply-quote[data-reply-to="b1"]').waitFor();
  assert.equal(await answer.locator('.reply-quote').innerText(), '↳ Bob: hello there, quick fox');

  // edit: Escape gives the draft back; SEND saves it for everyone
  await box.fill('half a thought');
  await page.locator('[data-msg="o1"] .body').click();
  await sheet.locator('[data-action="edit"]').click();
  const editBar = page.locator('.edit-bar');
  assert.equal(await editBar.innerText(), '✎ editing · SEND saves it for everyone\nX');
  assert.equal(await box.inputValue(), 'my words');
  await box.press('Escape');
  await editBar.waitFor({ state: 'detached' });
  assert.equal(await box.inputValue(), 'half a thought', 'the draft is back');
  await page.locator('[data-msg="o1"] .body').click();
  await sheet.locator('[data-action="edit"]').click();
  await box.fill('my better words');
  await page.locator('[data-action="send"]').click();
  await editBar.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-msg="o1"] .body')?.textContent === 'my better words');
  assert.match(await page.locator('[data-msg="o1"] .status-line').innerText(), / · edited · read$/);
  assert.equal(await box.inputValue(), 'half a thought');

  // delete for everyone, after the confirmation
  await page.locator('[data-msg="o1"] .body').click();
  assert.equal(await sheet.locator('[data-action="delete"]').innerText(), 'DELETE FOR EVERYONE');
  await sheet.locator('[data-action="delete"]').click();
  await page.locator('[data-sheet="confirm"] [data-action="cancel"]').click();
  assert.equal(await page.locator('[data-msg="o1"].deleted').count(), 0, 'cancel keeps it');
  await page.locator('[data-msg="o1"] .body').click();
  await sheet.locator('[data-action="delete"]').click();
  await page.locator('[data-sheet="confirm"] [data-action="confirm"]').click();
  await page.locator('[data-msg="o1"].deleted').waitFor();
  assert.equal(await page.locator('[data-msg="o1"] .body').innerText(), 'message deleted');
  await toast(page).getByText('> deleted for everyone and on all your devices').waitFor({ timeout: 5000 });

  const until = Date.now() + 5000;
  while (sentToBob(start).filter((p) => p.t === 'delete').length === 0 && Date.now() < until) await page.waitForTimeout(50);
  const sent = sentToBob(start);
  assert.deepEqual(
    sent.filter((p) => p.t === 'react').map((p) => [p.target, p.emoji, p.on]),
    [
      ['b1', '❤️', true],
      ['b1', '❤️', false],
    ],
  );
  assert.deepEqual(sent.find((p) => p.t === 'msg').reply, { id: 'b1', from: BOB, text: 'hello there, quick fox' });
  const edit = sent.find((p) => p.t === 'edit');
  assert.deepEqual([edit.target, edit.text], ['o1', 'my better words']);
  assert.deepEqual(sent.filter((p) => p.t === 'delete').map((p) => p.target), ['o1']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the emoji sheet keeps recent emoji; typing shows in the header for 5 s; reactions from Bob arrive', async () => {
  const { page, context, problems, peer } = await openThread();
  await page.locator('[data-action="emoji"]').click();
  const sheet = page.locator('[data-sheet="emoji"]');
  await sheet.waitFor();
  const recent = () => sheet.locator('.emoji-grid button[data-emoji]').evaluateAll((els) => els.map((e) => e.dataset.emoji));
  assert.deepEqual(await recent(), ['👍', '😂']);
  await sheet.locator('[data-tab-emoji="FOOD & DRINK"]').click();
  await sheet.locator('button[data-emoji="🍕"]').click();
  assert.equal(await page.locator('.compose-row textarea').inputValue(), '🍕');
  await sheet.locator('[data-tab-emoji="recent"]').click();
  assert.deepEqual(await recent(), ['🍕', '👍', '😂'], 'the picked emoji comes first');
  await sheet.locator('[data-tab-emoji="memes"]').click();
  assert.equal(await sheet.locator('[data-meme]').count(), 36);
  const start = frames.length;
  await sheet.locator('[data-caption="2"]').click();
  await sheet.locator('[data-meme="0"]').click();
  await sheet.waitFor({ state: 'detached' });
  const card = page.locator('[data-msg] [data-meme-card]').last();
  await card.waitFor();
  assert.equal(await card.innerText(), 'when the build\n🐸\nis green');
  const until = Date.now() + 5000;
  while (!sentToBob(start).some((p) => p.t === 'msg') && Date.now() < until) await page.waitForTimeout(50);
  const meme = sentToBob(start).find((p) => p.t === 'msg');
  assert.deepEqual([meme.meme, meme.text], [{ e: '🐸', bg: '#2e7d32', top: 'when the build', bottom: 'is green' }, '[meme] when the build']);

  // MORE EMOJI reacts with the picked emoji, which joins the recent list
  await page.locator('[data-msg="b2"] .body').click();
  await page.locator('[data-sheet="actions"] [data-action="more-emoji"]').click();
  await sheet.locator('[data-tab-emoji="ANIMALS & NATURE"]').click();
  await sheet.locator('button[data-emoji="🐸"]').click();
  await page.locator('[data-msg="b2"] button[data-react="🐸"]').waitFor();
  await page.locator('[data-action="emoji"]').click();
  await sheet.locator('[data-tab-emoji="emoji"]').click();
  await sheet.locator('[data-tab-emoji="recent"]').click();
  assert.deepEqual((await recent()).slice(0, 2), ['🐸', '🍕']);
  await sheet.locator('[data-action="close"]').click();

  // composing helpers: a short name from the offer, an emoticon before a space
  const box = page.locator('.compose-row textarea');
  await box.fill('');
  await box.pressSequentially('hot :fir');
  await page.locator('[data-list="offer"] [data-offer="fire"]').waitFor();
  await box.press('Enter');
  assert.equal(await box.inputValue(), 'hot 🔥');
  assert.equal(await page.locator('[data-list="offer"]').count(), 0);
  await box.pressSequentially(' :) ');
  assert.equal(await box.inputValue(), 'hot 🔥 🙂 ');
  await box.fill('');

  // Bob reacts and types
  peer.send({ t: 'msg', serverId: 'r1', from: BOB, fromDevice: 1, type: 2, body: encodeBody({ v: 1, t: 'react', target: 'o1', emoji: '🔥', on: true }), ts: Date.now() });
  const fire = page.locator('[data-msg="o1"] button[data-react="🔥"]');
  await fire.waitFor({ timeout: 5000 });
  assert.equal(await fire.innerText(), '🔥 1');
  assert.doesNotMatch(await fire.getAttribute('class'), /\bmine\b/);
  peer.send({ t: 'msg', serverId: 'ty1', from: BOB, fromDevice: 1, type: 2, body: encodeBody({ v: 1, t: 'typing' }), ts: Date.now(), ephemeral: true });
  const typing = page.locator('header [data-typing]');
  await typing.waitFor({ timeout: 5000 });
  const shownAt = Date.now();
  assert.equal(await typing.innerText(), 'typing');
  await typing.waitFor({ state: 'detached', timeout: 8000 });
  const shownFor = Date.now() - shownAt;
  assert.ok(shownFor > 3500, `gone after about 5 s (${shownFor} ms)`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the in-chat search: all words, Enter older, Shift+Enter newer, Escape closes', async () => {
  const { page, context, problems } = await openThread();
  await page.locator('[data-action="search"]').click();
  const input = page.locator('input[data-input="search"]');
  const count = page.locator('[data-search-count]');
  await input.fill('FOX');
  assert.equal(await count.innerText(), '1 of 2');
  assert.equal(await page.locator('[data-msg].hit').getAttribute('data-msg'), 'b1', 'the newest match first');
  await input.press('Enter');
  assert.equal(await count.innerText(), '2 of 2');
  assert.equal(await page.locator('[data-msg].hit').getAttribute('data-msg'), 'old');
  await input.press('Shift+Enter');
  assert.equal(await page.locator('[data-msg].hit').getAttribute('data-msg'), 'b1');
  await input.fill('quick fox there');
  assert.equal(await count.innerText(), '1 of 1');
  await input.fill('fox zebra');
  assert.equal(await count.innerText(), 'no matches');
  await input.press('Escape');
  await input.waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-msg].hit').count(), 0);

  // a reply quote expands and shows the quoted message in the chat
  const quote = page.locator('[data-msg="b2"] .reply-quote[data-reply-to="old"]');
  assert.equal(await quote.innerText(), '↳ you: an old fox');
  await quote.click();
  assert.equal(await page.locator('[data-sheet="actions"]').count(), 0, 'a tap on the quote does not open the actions');
  await page.locator('[data-msg="b2"] [data-action="show-quoted"]').click();
  const inView = await page.locator('[data-msg="old"]').evaluate((row) => {
    const list = row.closest('[data-list="messages"]').getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return box.top >= list.top && box.bottom <= list.bottom;
  });
  assert.ok(inView, 'the quoted message is in view');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an edit is refused once the message is over 24 hours old (the page clock moved on)', async () => {
  const { page, context, problems, now } = await openThread({ clock: true });
  const start = frames.length;
  const sheet = page.locator('[data-sheet="actions"]');
  await page.locator('[data-msg="old"] .body').click();
  await sheet.waitFor();
  assert.equal(await sheet.locator('[data-action="edit"]').count(), 0, 'no EDIT for a message over 24 h old');
  await sheet.locator('[data-action="close"]').click();

  await page.locator('[data-msg="o1"] .body').click();
  await sheet.locator('[data-action="edit"]').click();
  const box = page.locator('.compose-row textarea');
  await box.fill('too late now');
  await page.clock.setFixedTime(now + 24 * HOUR);
  await page.locator('[data-action="send"]').click();
  await toast(page).getByText('> too late to edit: a message can be edited for 24 hours, at most 10 times').waitFor({ timeout: 5000 });
  assert.equal(await page.locator('[data-msg="o1"] .body').innerText(), 'my words');
  assert.equal(await page.locator('.edit-bar').count(), 1, 'the edit stays open');
  await page.waitForTimeout(300);
  assert.deepEqual(sentToBob(start).filter((p) => p.t === 'edit'), []);
  assert.deepEqual(problems, []);
  await context.close();
});
