// Page tests for the setup screen, the chat list and the conversation, with a fake host and a
// stand-in server on the page's own origin.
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
const CAROL = 'cccccccc-0000-4000-8000-000000000003';
const DAN = 'dddddddd-0000-4000-8000-000000000004';

let browser;
let server;
let chromium;
const requests = [];
let inviteValid = true;

function api(req, res) {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    requests.push({ method: req.method, path: req.url, body: body ? JSON.parse(body) : null });
    const send = (status, obj) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(obj));
    };
    if (req.url === '/v2/server') return send(200, { name: 'tl-server', version: '0.3.0', sealedSender: true });
    if (req.url === '/v2/invites/check') return send(200, { valid: inviteValid });
    if (req.url === '/v2/register') return send(200, { accountId: ME, token: 'tok', handle: body ? JSON.parse(body).handle : '', isAdmin: true });
    if (req.url === '/v2/keys' && req.method === 'GET') return send(200, { preKeys: 100, low: false });
    if (req.url === '/v2/keys' && req.method === 'PUT') return send(200, { preKeys: 150 });
    if (req.url === '/v2/me' && req.method === 'PUT') return send(200, {});
    if (req.url === '/v2/devices' && req.method === 'GET') {
      return send(200, { devices: [{ deviceId: 1, name: 'desk', online: true }, { deviceId: 2, name: 'laptop', online: false, lastSeen: Date.now() - 86400000 }], current: 1 });
    }
    if (req.url === '/v2/users' && req.method === 'GET') {
      return send(200, { users: [{ accountId: ME, handle: 'ada', displayName: 'ada', online: true }, { accountId: DAN, handle: 'dan', displayName: 'dan', online: true }, { accountId: BOB, handle: 'bob', displayName: 'bob', online: false }] });
    }
    let m;
    if ((m = req.url.match(/^\/v2\/users\/([^/]+)\/devices$/))) return send(200, { devices: [1], caps: { 1: ['pad'] } });
    if ((m = req.url.match(/^\/v2\/keys\/([^/]+)\/(\d+)$/))) return send(200, { deviceId: Number(m[2]) });
    if ((m = req.url.match(/^\/v2\/users\/([^/]+)$/))) return send(200, { displayName: 'someone', handle: 'someone' });
    return send(503, { error: 'unavailable' });
  });
}

const { peers, frames, live } = createLive();

before(async () => {
  server = await serveDist(dist, { api });
  acceptWebSockets(server.server, '/v2/ws', live);
  chromium = await launchBrowser('chat');
  browser = chromium.browser;
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

async function openApp(options = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text());
  });
  await page.addInitScript(installFakeHost, options);
  await page.goto(server.url);
  return { page, context, problems, calls: () => page.evaluate(() => window.__hostCalls) };
}

async function newAccountForm(page) {
  await page.locator('[data-screen="setup"][data-step="choose"]').waitFor({ timeout: 10000 });
  await page.locator('[data-choice="new"]').click();
  await page.locator('[data-step="new"]').waitFor();
}

async function fill(page, fields) {
  for (const [name, value] of Object.entries(fields)) {
    if (name === 'terms') {
      await page.locator('input[name="terms"]').setChecked(value);
      continue;
    }
    const input = page.locator(`input[name="${name}"]`);
    await input.fill('');
    if (value) await input.pressSequentially(value);
  }
}

test('the setup screen refuses wrong inputs with their texts', async () => {
  const { page, context, problems } = await openApp();
  await newAccountForm(page);
  const good = { server: server.url, invite: 'abcd-efgh-jkmn', handle: 'Ada', name: 'Ada L', terms: true };
  const cases = [
    [{ server: '' }, 'enter your server address'],
    [{ server: 'https://[::1' }, 'that server address does not look right'],
    [{ invite: '' }, 'enter the invite code you were given'],
    [{ handle: 'a' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ handle: 'ada!' }, 'handle: 2-32 letters, numbers, _ . or -'],
    [{ name: '   ' }, 'enter a display name'],
    [{ terms: false }, "agree to the server's terms of service and privacy policy first"],
  ];
  for (const [change, text] of cases) {
    await fill(page, { ...good, ...change });
    await page.getByRole('button', { name: /CREATE ACCOUNT|TRY AGAIN/ }).click();
    assert.equal(await page.locator('[data-problem]').innerText(), `> ${text}`, JSON.stringify(change));
  }
  assert.equal(requests.length, 0, 'nothing reaches the server while the form is wrong');
  await fill(page, { invite: 'abcd-efgh-ijkl-o' });
  assert.equal(await page.locator('input[name="invite"]').inputValue(), 'ABCD-EFGH-1JK1');
  await fill(page, { handle: 'ADA' });
  assert.equal(await page.locator('input[name="handle"]').inputValue(), 'ada');

  inviteValid = false;
  await fill(page, good);
  await page.getByRole('button', { name: 'CREATE ACCOUNT' }).click();
  await page.locator('[data-log]').getByText('> error: invite code is wrong, used up or expired').waitFor({ timeout: 5000 });
  assert.equal(await page.getByRole('button', { name: 'TRY AGAIN' }).count(), 1);
  assert.equal(await page.locator('input[name="name"]').inputValue(), 'Ada L', 'typed values are kept');
  inviteValid = true;
  assert.deepEqual(problems, []);
  await context.close();
});

test('a new account: the log, the stored account, then the chat list', async () => {
  requests.length = 0;
  const { page, context, problems, calls } = await openApp();
  await newAccountForm(page);
  await fill(page, { server: server.url, invite: 'ABCDEFGHJKMN', handle: 'ada', name: ' Ada ', terms: true });
  await page.getByRole('button', { name: 'CREATE ACCOUNT' }).click();
  await page.locator('[data-log]').getByText('> welcome_').waitFor({ timeout: 5000 });
  const host = new URL(server.url).host;
  assert.equal(
    await page.locator('[data-log]').innerText(),
    [
      `> contacting ${host} ... ok (tl-server v0.3.0)`,
      '> invite ABCD-EFGH-JKMN accepted ... ok',
      '> generating identity keypair (Curve25519) ... ok',
      '> generating 100 one-time prekeys + Kyber-1024 ... ok',
      '> sealing private keys in secure storage ... ok',
      '> uploading public keys ... ok',
      '> you are the server admin',
      '> welcome_',
    ].join('\n'),
  );
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 5000 });
  const register = requests.find((r) => r.path === '/v2/register').body;
  assert.deepEqual([register.handle, register.displayName, register.invite], ['ada', 'ada', 'ABCD-EFGH-JKMN']);
  const saved = JSON.parse(await page.evaluate(() => window.__vault.get('state/v1')));
  assert.equal(saved.account.accountId, ME);
  assert.equal(saved.account.server, server.url.replace(/\/$/, ''));
  assert.equal(saved.settings.myName, 'Ada');
  assert.ok((await calls()).some(([m, a]) => m === 'createIdentity' && a.preKeyCount === 100));
  assert.deepEqual(problems, []);
  await context.close();
});

function fixture({ big = 3000, origin = 'https://127.0.0.1:9' } = {}) {
  const day = 86400000;
  const now = Date.now();
  const own = (id, ts, status, text = `mine ${id}`) => ({ id, from: 'me', ts, text, status });
  const theirs = (id, from, ts, text = `theirs ${id}`) => ({ id, from, ts, text });
  const carol = [];
  for (let i = 0; i < big; i++) {
    const ts = now - (big - i) * 60000;
    carol.push(i % 3 === 0 ? own(`c${i}`, ts, 'read', `line ${i} https://example.org/${i}`) : theirs(`c${i}`, CAROL, ts, `line ${i} from carol`));
  }
  return JSON.stringify({
    account: { server: origin, accountId: ME, deviceId: 1, token: 't', handle: 'ada', isAdmin: false },
    settings: { myName: 'Ada' },
    contacts: [
      { id: BOB, kind: 'dm', name: 'Bob', handle: 'bob' },
      { id: CAROL, kind: 'dm', name: 'Carol', handle: 'carol' },
      { id: DAN, kind: 'dm', name: 'Dan', handle: 'dan' },
      { id: ME, kind: 'self', name: 'Note to Self' },
    ],
    chats: {
      [BOB]: {
        id: BOB,
        unread: 2,
        msgs: [
          own('b1', now - 2 * day, 'read'),
          own('b2', now - day, 'delivered'),
          own('b3', now - 3000, 'failed'),
          { ...theirs('b4', BOB, now - 2000, 'are you there?'), reply: { id: 'b1', from: ME, text: 'mine b1' } },
          { ...theirs('b5', BOB, now - 1000, 'hello?'), reply: { id: 'gone', from: BOB, text: 'old words' } },
        ],
      },
      [CAROL]: { id: CAROL, unread: 0, msgs: carol, pinned: true },
      [DAN]: { id: DAN, unread: 0, msgs: [] },
    },
  });
}

test('the chat list and a conversation drawn from the stored state', async () => {
  const { page, context, problems, calls } = await openApp({ stored: fixture({ big: 30 }) });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const rows = page.locator('[data-list="chats"] [data-chat]');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.chat)), [CAROL, BOB, ME], 'pinned, then unread, then the rest; empty chats are not listed');
  const bob = page.locator(`[data-chat="${BOB}"]`);
  assert.match(await bob.innerText(), /hello\?/);
  assert.equal(await bob.locator('.count').innerText(), '2');
  assert.equal(await page.locator('[data-tab="chats"] .count').innerText(), '2', 'the tab bar counts unread');
  assert.match(await page.locator(`[data-chat="${ME}"]`).innerText(), /notes, links and files just for you_/);
  assert.match(await page.locator(`[data-chat="${CAROL}"]`).innerText(), /\[pin\] Carol/);
  await page.waitForFunction(() => window.__hostCalls.some(([m, a]) => m === 'unread' && a.messages === 2), null, { timeout: 5000 });

  await page.locator('input.search').fill('BO');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.chat)), [BOB]);
  await page.locator('input.search').fill('nobody');
  assert.equal(await page.locator('[data-empty]').innerText(), '> no chats match_');
  await page.locator('input.search').fill('');

  await bob.click();
  const thread = page.locator('[data-screen="thread"]');
  await thread.waitFor();
  const statuses = await page.locator('[data-list="messages"] [data-msg]').evaluateAll((els) => els.map((e) => [e.dataset.msg, e.querySelector('.status-line').textContent]));
  assert.equal(statuses.length, 5);
  assert.match(statuses[0][1], / · read$/);
  assert.match(statuses[1][1], / · delivered$/);
  assert.match(statuses[2][1], / · failed · tap to retry$/);
  assert.doesNotMatch(statuses[3][1], / · /, 'incoming rows show only the time');
  assert.deepEqual(await page.locator('.sep').evaluateAll((els) => els.map((e) => e.textContent.startsWith('--- ') && e.textContent.endsWith(' ---'))), [true, true, true]);
  assert.match(await thread.locator('header').innerText(), /\[not verified\] tap to verify/);
  assert.deepEqual(await page.locator('.quote').allInnerTexts(), ['↳ you: mine b1', '↳ Bob: an earlier message']);
  await page.locator('[data-list="messages"]').dispatchEvent('wheel', { ctrlKey: true, deltaY: -100 });
  await page.waitForFunction(() => JSON.parse(window.__vault.get('state/v1') || '{}').settings?.chatTextScale === 1.1, null, { timeout: 5000 });
  assert.equal(await page.locator('.body').first().evaluate((el) => getComputedStyle(el).fontSize), '15.4px', 'ctrl and the wheel zoom the text');
  assert.match(await page.locator('.banner').innerText(), /end-to-end encrypted/);
  await page.waitForFunction((id) => JSON.parse(window.__vault.get('state/v1') || '{}').chats?.[id]?.unread === 0, BOB, { timeout: 5000 });
  assert.equal(await page.locator('[data-tab="chats"]').count(), 0, 'no tab bar in a conversation');

  await page.locator('[data-msg="b3"] .bubble').click();
  await page.waitForFunction(() => document.querySelector('[data-msg="b3"]')?.dataset.status === 'sending');
  assert.match(await page.locator('[data-msg="b3"] .status-line').innerText(), /waiting for network$/, 'a tap retries a failed message');

  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('first line');
  await box.press('Enter');
  const mine = page.locator('[data-msg]').last();
  await page.waitForFunction(() => document.querySelector('[data-list="messages"] [data-msg]:last-of-type .body')?.textContent === 'first line');
  assert.match(await mine.locator('.status-line').innerText(), /waiting for network$/);
  assert.equal(await box.inputValue(), '');

  await box.fill('a draft');
  await page.locator('header .back').click();
  await page.locator('[data-screen="chats"]').waitFor();
  assert.match(await bob.innerText(), /you: first line/);
  await bob.click();
  assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), 'a draft', 'the draft stays with its chat');
  assert.ok(!(await calls()).some(([m]) => m === 'notify'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a conversation with 3000 messages: time to draw, scrolling back and the new-messages bar', async (t) => {
  const { page, context, problems } = await openApp({ stored: fixture({ big: 3000 }) });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const times = [];
  for (let run = 0; run < 10; run++) {
    const ms = await page.evaluate(
      (id) =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector(`[data-chat="${id}"]`).click();
          const wait = () => {
            if (!document.querySelector('[data-screen="thread"] [data-msg]')) return requestAnimationFrame(wait);
            // the frame after the one that drew the thread
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
          };
          requestAnimationFrame(wait);
        }),
      CAROL,
    );
    times.push(ms);
    await page.locator('header .back').click();
    await page.locator('[data-screen="chats"]').waitFor();
  }
  times.sort((a, b) => a - b);
  const median = (times[4] + times[5]) / 2;
  t.diagnostic(`thread with 3000 messages drawn in ${median.toFixed(1)} ms (median of 10; min ${times[0].toFixed(1)}, max ${times[9].toFixed(1)})`);

  await page.locator(`[data-chat="${CAROL}"]`).click();
  const list = page.locator('[data-list="messages"]');
  await list.locator('[data-msg="c2999"]').waitFor();
  const atBottom = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  assert.ok((await atBottom()) <= 2, 'opens at the newest message');
  const drawn = await list.locator('[data-msg]').count();
  assert.ok(drawn < 3000, 'not every row is drawn at first');
  for (let i = 0; i < 40 && !(await list.locator('[data-msg="c0"]').count()); i++) {
    await list.evaluate((el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event('scroll'));
    });
    await page.waitForTimeout(20);
  }
  assert.equal(await list.locator('[data-msg="c0"]').count(), 1, 'scrolling up reaches the oldest message');

  assert.deepEqual(problems, []);
  await context.close();
});

test('live: new messages while scrolled up show the bar, statuses follow the server', async () => {
  const origin = server.url.replace(/\/$/, '');
  const known = peers.length;
  const { page, context, problems } = await openApp({ stored: fixture({ big: 400, origin }), focused: false });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const deadline = Date.now() + 15000;
  const mine = () => peers.slice(known).find((p) => p.authed && p.open);
  while (!mine() && Date.now() < deadline) await page.waitForTimeout(50);
  const peer = mine();
  assert.ok(peer && peer.open, 'the page connected to the live socket');
  assert.deepEqual(frames.find((f) => f.t === 'auth').caps, ['sealed', 'pad']);

  await page.locator(`[data-chat="${CAROL}"]`).click();
  const list = page.locator('[data-list="messages"]');
  await list.locator('[data-msg="c399"]').waitFor();
  await list.evaluate((el) => {
    el.scrollTop = el.scrollTop - 400;
    el.dispatchEvent(new Event('scroll'));
  });
  await page.waitForTimeout(50);
  const acksBefore = frames.filter((f) => f.t === 'ack').flatMap((f) => f.ids).length;
  for (let i = 0; i < 150; i++) {
    peer.send({ t: 'msg', serverId: `in${i}`, from: CAROL, fromDevice: 1, type: 2, body: encodeBody({ v: 1, t: 'msg', id: `new${i}`, ts: Date.now(), text: `new ${i}` }), ts: Date.now() });
  }
  const bar = page.locator('[data-action="newest"]');
  await page.waitForFunction(() => document.querySelector('[data-action="newest"]')?.textContent === '99+ NEW MESSAGES', null, { timeout: 20000 });
  assert.ok((await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)) > 80, 'the view stays where the user was');
  await bar.click();
  await bar.waitFor({ state: 'detached' });
  assert.ok((await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)) <= 2, 'the bar jumps to the newest');
  const until = Date.now() + 15000;
  while (frames.filter((f) => f.t === 'ack').flatMap((f) => f.ids).length < acksBefore + 150 && Date.now() < until) await page.waitForTimeout(50);
  const acked = frames.filter((f) => f.t === 'ack').flatMap((f) => f.ids);
  assert.equal(acked.filter((id) => id.startsWith('in')).length, 150, 'every envelope acknowledged once');
  const saved = JSON.parse(await page.evaluate(() => window.__vault.get('state/v1')));
  assert.equal(saved.chats[CAROL].msgs.filter((m) => m.id.startsWith('new')).length, 150, 'and saved');
  const receipts = frames.filter((f) => f.t === 'send' && f.to === CAROL).map((f) => decodeBody(f.body)).filter((p) => p.t === 'receipt');
  const delivered = receipts.filter((r) => r.status === 'delivered');
  const confirmed = delivered.flatMap((r) => r.ids);
  assert.ok(delivered.length <= 3, `the burst is confirmed in batches, not one by one (${delivered.length})`);
  assert.equal(confirmed.length, 150);
  assert.equal(new Set(confirmed).size, 150, 'each message confirmed once');
  assert.ok(receipts.some((r) => r.status === 'read'), 'opening the chat sent read receipts');

  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('status check');
  await box.press('Enter');
  const row = page.locator('[data-msg]').filter({ hasText: 'status check' });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-msg]')].some((e) => e.textContent.includes('status check') && e.dataset.status === 'sent'), null, { timeout: 15000 });
  const sent = frames.filter((f) => f.t === 'send' && f.to === CAROL && decodeBody(f.body).t === 'msg');
  assert.equal(sent.length, 1);
  const payload = decodeBody(sent[0].body);
  assert.equal(payload.text, 'status check');
  assert.equal(sent[0].alert, 'message');
  const id = await row.getAttribute('data-msg');
  peer.send({ t: 'msg', serverId: 'r1', from: CAROL, fromDevice: 1, type: 2, body: encodeBody({ v: 1, t: 'receipt', ids: [id], status: 'delivered' }), ts: Date.now() });
  await page.waitForFunction((mid) => document.querySelector(`[data-msg="${mid}"]`)?.dataset.status === 'delivered', id, { timeout: 5000 });
  peer.send({ t: 'msg', serverId: 'r2', from: CAROL, fromDevice: 1, type: 2, body: encodeBody({ v: 1, t: 'receipt', ids: [id], status: 'read' }), ts: Date.now() });
  await page.waitForFunction((mid) => document.querySelector(`[data-msg="${mid}"]`)?.dataset.status === 'read', id, { timeout: 5000 });
  assert.match(await row.locator('.status-line').innerText(), / · read$/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('keys, profile and new chat against the stand-in server', async () => {
  const origin = server.url.replace(/\/$/, '');
  const known = peers.length;
  const { page, context, problems } = await openApp({ stored: fixture({ big: 3, origin }) });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const until = Date.now() + 15000;
  while (!peers.slice(known).some((p) => p.authed) && Date.now() < until) await page.waitForTimeout(50);

  await page.locator('[data-tab="settings"]').click();
  await page.locator('[data-page="keys"]').click();
  const keys = page.locator('[data-screen="keys"]');
  await keys.waitFor();
  assert.match(await page.locator('[data-fingerprint]').innerText(), /^([0-9A-F]{4} ){7}[0-9A-F]{4}$/);
  await page.locator('[data-device="2"]').waitFor({ timeout: 10000 });
  assert.deepEqual(await page.locator('[data-list="devices"] [data-device]').evaluateAll((els) => els.map((e) => e.dataset.device)), ['1', '2'], 'this device first');
  assert.match(await page.locator('[data-device="1"]').innerText(), /this computer/);
  assert.equal(await page.locator('[data-verified]').innerText(), '0 / 2');
  await page.locator('[data-action="refill"]').click();
  await page.getByText('> uploaded fresh one-time prekeys').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('[data-prekeys]').innerText(), '150');
  await page.locator('header .back').click();

  await page.locator('.profile-row').click();
  await page.locator('[data-screen="set_profile"]').waitFor();
  await page.locator('input[name="name"]').fill('Ada Lovelace');
  await page.getByRole('button', { name: 'SAVE' }).click();
  await page.getByText('> profile saved · your name goes only to the people you write to, end-to-end encrypted').waitFor({ timeout: 10000 });
  assert.deepEqual(requests.filter((r) => r.path === '/v2/me' && r.method === 'PUT').at(-1).body, { displayName: 'ada' }, 'the server gets the handle, never the name');

  await page.locator('header .back').click();
  await page.locator('[data-tab="chats"]').click();
  await page.locator('[data-action="newchat"]').click();
  await page.locator('[data-member="dan"]').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('[data-member="ada"]').count(), 0, 'the user is not listed');
  assert.match(await page.locator('[data-member="dan"]').innerText(), /online/);
  await page.locator('[data-member="dan"]').click();
  await page.locator(`[data-screen="thread"][data-chat="${DAN}"]`).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
