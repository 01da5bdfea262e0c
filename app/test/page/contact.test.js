// Page tests for the contact screens: the profile with its rows and flags, blocking, the timer
// sheet and disappearing messages under a moved clock, the safety-number screen, the archive view
// and the own picture.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './serve.js';
import { launchBrowser } from './stand-in.js';
import { installFakeHost } from './fake-host.js';
import { isJpegDataUrl, jpegSize, PICTURE_MAX_CHARS } from '../../src/proto/picture.js';

const dist = join(dirname(fileURLToPath(import.meta.url)), '../../dist');
const ME = 'aaaaaaaa-0000-4000-8000-000000000001';
const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
const DAN = 'dddddddd-0000-4000-8000-000000000004';
const PINNED = ['11111111-0000-4000-8000-000000000001', '22222222-0000-4000-8000-000000000002', '33333333-0000-4000-8000-000000000003', '44444444-0000-4000-8000-000000000004', '55555555-0000-4000-8000-000000000005'];
const DIGITS = '123451234512345123451234512345543215432154321543215432154321';
const NEW_DIGITS = '987659876598765987659876598765987659876598765987659876598765';
const SCANNABLE = Buffer.from(Array.from({ length: 72 }, (_, i) => (i * 37 + 11) & 0xff)).toString('base64');
const PROFILE_KEY = 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=';

let browser;
let server;
let chromium;

before(async () => {
  server = await serveDist(dist, {});
  chromium = await launchBrowser('contact');
  browser = chromium.browser;
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

// Ten attachments from Dan, the newest deleted.
function shared(now) {
  const list = [];
  for (let i = 0; i < 10; i++) {
    const att = { id: `0000000${i}-0000-4000-8000-000000000000`, key: 'a2V5', iv: 'aXY=', name: `file${i}.${i % 2 ? 'pdf' : 'jpg'}`, size: 10, mime: i % 2 ? 'application/pdf' : 'image/jpeg', kind: i % 2 ? 'file' : 'photo' };
    list.push({ id: `att${i}`, from: DAN, ts: now - 3000 + i, text: '', att });
  }
  list.push({ id: 'att-gone', from: DAN, ts: now - 2000, text: '', deleted: true });
  return list;
}

function fixture({ now = Date.now(), bob = {}, pinnedOthers = false } = {}) {
  const contacts = [
    { id: BOB, kind: 'dm', name: 'Bob', handle: 'bob' },
    { id: DAN, kind: 'dm', name: 'Dan', handle: 'dan' },
    { id: ME, kind: 'self', name: 'Note to Self' },
  ];
  const chats = {
    [BOB]: { id: BOB, unread: 0, verified: true, msgs: [{ id: 'b1', from: BOB, ts: now - 5000, text: 'hello from bob' }], ...bob },
    [DAN]: { id: DAN, unread: 0, verified: true, msgs: [{ id: 'd1', from: DAN, ts: now - 4000, text: 'hi from dan' }, ...shared(now)] },
  };
  if (pinnedOthers) {
    PINNED.forEach((id, i) => {
      contacts.push({ id, kind: 'dm', name: `Pinned ${i}`, handle: `p${i}` });
      chats[id] = { id, unread: 0, pinned: true, msgs: [{ id: `p${i}`, from: id, ts: now - 9000, text: 'pinned' }] };
    });
  }
  return JSON.stringify({
    account: { server: 'https://127.0.0.1:9', accountId: ME, deviceId: 1, token: 't', handle: 'ada', isAdmin: false },
    settings: { myName: 'Ada', profileKey: PROFILE_KEY },
    contacts,
    chats,
  });
}

async function openApp(options, { clock } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text());
  });
  if (clock) await page.clock.install({ time: clock });
  await page.addInitScript(installFakeHost, { identity: true, ...options });
  await page.goto(server.url);
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  return { page, context, problems };
}

const toast = (page, text) => page.locator('.toast').getByText(`> ${text}`, { exact: true }).waitFor({ timeout: 5000 });

// The saved state document, once the debounced save has written what the page holds now.
async function saved(page, check) {
  const until = Date.now() + 5000;
  for (;;) {
    const doc = JSON.parse(await page.evaluate(() => window.__vault.get('state/v1')));
    if (check(doc) || Date.now() > until) return doc;
    await page.waitForTimeout(100);
  }
}

async function openProfile(page, id) {
  await page.locator(`[data-list="chats"] [data-chat="${id}"]`).click();
  await page.locator(`[data-screen="thread"][data-chat="${id}"]`).waitFor();
  const button = page.locator('[data-action="profile"]');
  if (await button.count()) await button.first().click();
  else await page.locator('[data-screen="thread"] header button.sub').click();
  await page.locator(`[data-screen="profile"][data-chat-id="${id}"]`).waitFor();
}

// The first value of the first quantisation table of a JPEG (lower for higher qualities).
function firstQuant(bytes) {
  for (let i = 2; i + 5 < bytes.length; ) {
    if (bytes[i] !== 0xff) return -1;
    const marker = bytes[i + 1];
    const length = (bytes[i + 2] << 8) | bytes[i + 3];
    if (marker === 0xdb) return bytes[i + 5];
    i += 2 + length;
  }
  return -1;
}

const back = (page) => page.locator('header .back').click();
const row = (page, name) => page.locator(`[data-screen="profile"] [data-row="${name}"]`);

test('profile rows: flags, the pin limit, mute and sound, archive and the archive view', async () => {
  const { page, context, problems } = await openApp({ stored: fixture({ pinnedOthers: true }) });
  await openProfile(page, BOB);
  assert.equal(await page.locator('[data-screen="profile"] [data-name]').innerText(), 'Bob');
  assert.equal(await page.locator('[data-screen="profile"] [data-sub]').innerText(), '@bob · 127.0.0.1:9');
  for (const name of ['timer', 'pin', 'archive', 'mute', 'sound', 'verify']) assert.equal(await row(page, name).count(), 1, name);
  assert.deepEqual(await page.locator('[data-shared] [data-shared-item]').allInnerTexts(), [], 'Bob shared nothing');
  assert.match(await page.locator('[data-shared]').innerText(), /> nothing shared yet_/);

  await row(page, 'pin').click();
  await toast(page, 'you can pin up to 5 chats; unpin one first');
  assert.equal(await row(page, 'pin').getAttribute('data-on'), 'false', 'a sixth pin is refused');

  await row(page, 'mute').click();
  assert.equal(await row(page, 'mute').getAttribute('data-on'), 'true');
  assert.equal(await row(page, 'sound').count(), 0, 'no sound row while muted');
  assert.match(await row(page, 'archive').innerText(), /kept out of your chats, even when a message comes in/);
  await row(page, 'mute').click();
  assert.match(await row(page, 'sound').innerText(), /pings when a message comes in/);
  await row(page, 'sound').click();
  assert.equal(await row(page, 'sound').getAttribute('data-on'), 'false');
  assert.match(await row(page, 'sound').innerText(), /alerts and badges without a sound or vibration/);
  assert.match(await row(page, 'archive').innerText(), /out of your chats until a new message comes in/);

  await row(page, 'archive').click();
  await toast(page, 'Bob archived');
  assert.equal(await row(page, 'archive').getAttribute('data-on'), 'true');
  let doc = await saved(page, (d) => d.chats[BOB].archived === true);
  assert.equal(doc.chats[BOB].archived, true);
  assert.equal(doc.chats[BOB].silent, true);
  assert.equal(doc.chats[BOB].muted, undefined);

  await back(page);
  await back(page);
  await page.locator('[data-screen="chats"]').waitFor();
  assert.equal(await page.locator(`[data-list="chats"] [data-chat="${BOB}"]`).count(), 0, 'archived chats leave the list');
  assert.equal(await page.locator('[data-action="archived"]').innerText(), 'ARCHIVED CHATS (1)');
  await page.locator('[data-action="archived"]').click();
  assert.equal(await page.locator('[data-screen="chats"] header h1').innerText(), 'ARCHIVED CHATS');
  assert.deepEqual(await page.locator('[data-list="chats"] [data-chat]').evaluateAll((els) => els.map((e) => e.dataset.chat)), [BOB]);

  // Pinning from the archive view un-archives (after one of the five is unpinned).
  await page.locator('[data-action="back-to-chats"]').click();
  await page.locator('[data-screen="chats"][data-view="chats"]').waitFor();
  await openProfile(page, PINNED[0]);
  await row(page, 'pin').click();
  assert.equal(await row(page, 'pin').getAttribute('data-on'), 'false');
  await back(page);
  await back(page);
  await page.locator('[data-action="archived"]').click();
  await openProfile(page, BOB);
  await row(page, 'pin').click();
  assert.equal(await row(page, 'pin').getAttribute('data-on'), 'true');
  assert.equal(await row(page, 'archive').getAttribute('data-on'), 'false', 'pinning un-archives');
  await row(page, 'archive').click();
  await toast(page, 'Bob archived');
  assert.equal(await row(page, 'pin').getAttribute('data-on'), 'false', 'archiving unpins');
  await row(page, 'archive').click();
  await toast(page, 'Bob back in your chats');
  await back(page);
  await back(page);
  await page.locator('[data-screen="chats"][data-view="archived"]').waitFor();
  await page.locator('[data-tab="chats"]').click();
  await page.locator('[data-screen="chats"][data-view="chats"]').waitFor();
  assert.equal(await page.locator('[data-action="archived"]').count(), 0);
  assert.equal(await page.locator(`[data-list="chats"] [data-chat="${BOB}"]`).count(), 1);
  doc = await saved(page, (d) => !d.chats[BOB].archived && !d.chats[BOB].pinned);
  assert.equal(doc.chats[BOB].archived, undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the archive view: a chat opened there returns to it, and it empties', async () => {
  const { page, context, problems } = await openApp({ stored: fixture({ bob: { archived: true } }) });
  assert.equal(await page.locator('[data-action="archived"]').innerText(), 'ARCHIVED CHATS (1)');
  await page.locator('[data-action="archived"]').click();
  await openProfile(page, BOB);
  await row(page, 'archive').click();
  await toast(page, 'Bob back in your chats');
  await back(page);
  await back(page);
  await page.locator('[data-screen="chats"][data-view="archived"]').waitFor();
  assert.equal(await page.locator('[data-empty]').innerText(), '> no archived chats_');
  assert.equal(await page.locator('[data-action="back-to-chats"]').innerText(), 'back to chats');
  await page.locator('[data-action="back-to-chats"]').click();
  await page.locator('[data-screen="chats"][data-view="chats"]').waitFor();
  assert.equal(await page.locator(`[data-list="chats"] [data-chat="${BOB}"]`).count(), 1);
  assert.equal(await page.locator('[data-action="archived"]').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('blocking and unblocking go through the confirmation and rotate the profile key', async () => {
  const { page, context, problems } = await openApp({ stored: fixture() });
  await openProfile(page, BOB);
  assert.equal(await page.locator('[data-action="block"]').innerText(), 'BLOCK BOB');
  await page.locator('[data-action="block"]').click();
  await page.locator('[data-sheet="confirm"] [data-action="cancel"], [data-sheet="confirm"] .btn.ghost').first().click();
  assert.equal(await page.locator('[data-action="block"]').count(), 1, 'cancel keeps the chat unblocked');

  await page.locator('[data-action="block"]').click();
  await page.locator('[data-sheet="confirm"] [data-action="confirm"], [data-sheet="confirm"] .btn.danger').first().click();
  await toast(page, 'Bob blocked');
  await page.locator('[data-action="unblock"]').waitFor();
  const doc = await saved(page, (d) => d.chats[BOB].blocked === true && d.settings.profileKey !== PROFILE_KEY);
  assert.equal(doc.chats[BOB].blocked, true);
  assert.notEqual(doc.settings.profileKey, PROFILE_KEY, 'blocking makes a new profile key');
  assert.match(doc.settings.profileKey, /^[A-Za-z0-9+/]{43}=$/);

  await back(page);
  await page.locator('.compose-row textarea').fill('can you see this?');
  await page.locator('[data-action="send"]').click();
  await toast(page, 'unblock this contact to send messages');
  await back(page);
  assert.equal(await page.locator(`[data-chat="${BOB}"] .row-preview`).innerText(), '[blocked]');

  await openProfile(page, BOB);
  await page.locator('[data-action="unblock"]').click();
  await page.locator('[data-sheet="confirm"] [data-action="confirm"], [data-sheet="confirm"] .btn.danger').first().click();
  await page.locator('[data-action="block"]').waitFor();
  const after = await saved(page, (d) => !d.chats[BOB].blocked);
  assert.equal(after.chats[BOB].blocked, undefined);
  assert.equal(after.settings.profileKey, doc.settings.profileKey, 'unblocking keeps the key');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the timer sheet sets a 1-hour timer and the message is gone once the clock passes it', async () => {
  const start = new Date('2026-06-01T10:00:00Z').getTime();
  const { page, context, problems } = await openApp({ stored: fixture({ now: start }) }, { clock: start });
  await openProfile(page, BOB);
  assert.match(await row(page, 'timer').innerText(), /off/);
  await row(page, 'timer').click();
  const sheet = page.locator('[data-sheet="timer"]');
  assert.deepEqual(await sheet.locator('button[data-timer]').evaluateAll((els) => els.map((e) => e.dataset.timer)), ['0', '3600', '86400', '604800']);
  assert.equal(await sheet.locator('h2').innerText(), 'MESSAGES VANISH AFTER');
  await sheet.locator('button[data-timer="3600"]').click();
  assert.equal(await sheet.count(), 0);
  assert.match(await row(page, 'timer').innerText(), /1 hour/);

  await back(page);
  const lines = page.locator('[data-screen="thread"] li[data-system]');
  await lines.filter({ hasText: 'messages now vanish after 1 hour' }).waitFor();
  await page.locator('.compose-row textarea').fill('this one vanishes');
  await page.locator('[data-action="send"]').click();
  const mine = page.locator('[data-screen="thread"] li[data-msg]').filter({ hasText: 'this one vanishes' });
  await mine.waitFor();
  const doc = await saved(page, (d) => d.chats[BOB].msgs.some((m) => m.text === 'this one vanishes'));
  const stored = doc.chats[BOB].msgs.find((m) => m.text === 'this one vanishes');
  assert.equal(stored.expiresAt - stored.ts, 3600000);
  assert.equal(doc.chats[BOB].timer, 3600);

  await page.clock.fastForward('59:00');
  assert.equal(await mine.count(), 1, 'still there before its hour');
  await page.clock.fastForward('01:20');
  await mine.waitFor({ state: 'detached', timeout: 5000 });
  assert.equal(await page.locator('[data-screen="thread"] li[data-msg="b1"]').count(), 1, 'messages without a time stay');
  assert.equal(await lines.filter({ hasText: 'messages now vanish after 1 hour' }).count(), 1);

  await page.locator('[data-action="profile"], [data-screen="thread"] header button.sub').first().click();
  await row(page, 'timer').click();
  await page.locator('[data-sheet="timer"] button[data-timer="0"]').click();
  await back(page);
  await lines.filter({ hasText: 'disappearing messages off' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('the safety number: digits, QR, marking verified, a changed number and no session yet', async () => {
  const safety = { [BOB]: { digits: DIGITS, scannable: SCANNABLE, changed: false } };
  const { page, context, problems } = await openApp({ stored: fixture({ bob: { verified: false, identityChanged: true } }), safety: { [BOB]: { ...safety[BOB], changed: true } } });
  await page.locator(`[data-list="chats"] [data-chat="${BOB}"]`).click();
  await page.locator('[data-bar="identity"], [data-screen="thread"] .redbar').first().click();
  const screen = page.locator(`[data-screen="verify"][data-chat-id="${BOB}"]`);
  await screen.waitFor();
  await screen.locator('[data-safety-number]').waitFor();
  const groups = await screen.locator('[data-safety-number] [data-group]').allInnerTexts();
  assert.equal(groups.length, 12);
  assert.equal(groups.join(''), DIGITS);
  assert.ok(groups.every((g) => /^\d{5}$/.test(g)));
  const cols = await screen.locator('[data-safety-number] [data-group]').evaluateAll((els) => new Set(els.map((e) => Math.round(e.getBoundingClientRect().left))).size);
  assert.equal(cols, 4, 'four columns');
  const qr = screen.locator('svg[data-qr]');
  assert.equal(await qr.getAttribute('data-qr-payload'), Buffer.from(SCANNABLE, 'base64').toString('hex'));
  assert.ok((await qr.locator('path').getAttribute('d')).length > 100, 'the code has modules');

  // The number changes while the screen is open: acknowledging the old digits is refused.
  await page.evaluate((d) => {
    window.__safety[Object.keys(window.__safety)[0]].digits = d;
  }, NEW_DIGITS);
  const mark = screen.locator('[data-action="mark-verified"]');
  assert.equal(await mark.innerText(), 'I COMPARED · MARK AS VERIFIED');
  await mark.click();
  await toast(page, 'the safety number changed while this screen was open: compare the new one');
  await screen.locator(`[data-group="${NEW_DIGITS.slice(0, 5)}"]`).first().waitFor();
  assert.equal(await mark.innerText(), 'I COMPARED · MARK AS VERIFIED');

  await screen.locator('[data-action="accept-new"]').click();
  await toast(page, 'new safety number accepted. Bob stays unverified until you compare it');
  await screen.locator('[data-action="accept-new"]').waitFor({ state: 'detached' });
  let doc = await saved(page, (d) => !d.chats[BOB].identityChanged);
  assert.equal(doc.chats[BOB].identityChanged, undefined);
  assert.equal(doc.chats[BOB].verified, false);

  await mark.click();
  await page.locator('[data-action="mark-verified"]').getByText('[x] VERIFIED').waitFor();
  doc = await saved(page, (d) => d.chats[BOB].verified === true);
  assert.equal(doc.chats[BOB].verified, true);
  await mark.click();
  await page.locator('[data-action="mark-verified"]').getByText('I COMPARED · MARK AS VERIFIED').waitFor();
  const acks = (await page.evaluate(() => window.__hostCalls)).filter(([m]) => m === 'acknowledgeIdentity').map(([, a]) => a);
  assert.deepEqual(acks, [
    { name: BOB, digits: DIGITS },
    { name: BOB, digits: NEW_DIGITS },
    { name: BOB, digits: NEW_DIGITS },
  ]);

  await back(page);
  await page.locator(`[data-screen="thread"][data-chat="${BOB}"]`).waitFor();
  assert.equal(await page.locator('[data-bar="identity"], [data-screen="thread"] .redbar').count(), 0, 'the red bar is gone');
  await back(page);
  await openProfile(page, DAN);
  assert.deepEqual(
    await page.locator('[data-shared] [data-shared-item]').allInnerTexts(),
    [9, 8, 7, 6, 5, 4, 3, 2].map((i) => `${i % 2 ? '[file]' : '[photo]'} file${i}.${i % 2 ? 'pdf' : 'jpg'}`),
    'the last 8 attachments, newest first',
  );
  await row(page, 'verify').click();
  await page.locator('[data-screen="verify"] [data-missing]').getByText('> send or receive one message first, then the safety number appears here_').waitFor();
  assert.equal(await page.locator('[data-screen="verify"] [data-action="mark-verified"]').count(), 0);
  await back(page);
  await page.locator('[data-screen="profile"]').waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('Note to Self has its own profile: no block, no safety number', async () => {
  const { page, context, problems } = await openApp({ stored: fixture() });
  await openProfile(page, ME);
  assert.equal(await page.locator('[data-screen="profile"] [data-sub]').innerText(), 'only you can see this · on all your linked devices');
  assert.equal(await row(page, 'verify').count(), 0);
  assert.equal(await page.locator('[data-action="block"], [data-action="unblock"]').count(), 0);
  await row(page, 'timer').click();
  await page.locator('[data-sheet="timer"] button[data-timer="604800"]').click();
  assert.match(await row(page, 'timer').innerText(), /1 week/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('own picture: a big image becomes a 256 x 256 JPEG under the limit; a non-image is refused; removal', async () => {
  const { page, context, problems } = await openApp({ stored: fixture() });
  await page.locator('[data-tab="settings"]').click();
  await page.locator('.profile-row').click();
  await page.locator('[data-screen="set_profile"]').waitFor();
  // A 2560 x 2048 picture whose centred square is 256 x 256 blocks of 8 x 8 pixels in random
  // colours: noise at the final size, too big at the first quality, so the steps run.
  const png = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 2560;
    c.height = 2048;
    const ctx = c.getContext('2d');
    let seed = 7;
    const rand = () => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed >>> 24;
    };
    for (let y = 0; y < 2048; y += 8) {
      for (let x = 0; x < 2560; x += 8) {
        ctx.fillStyle = `rgb(${rand()},${rand()},${rand()})`;
        ctx.fillRect(x, y, 8, 8);
      }
    }
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
  await page.locator('input[type=file][data-input="picture"]').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
  await toast(page, 'picture saved');
  const img = page.locator('[data-screen="set_profile"] img[data-picture]');
  const src = await img.getAttribute('src');
  assert.ok(isJpegDataUrl(src, PICTURE_MAX_CHARS), 'passes the picture check');
  assert.deepEqual(jpegSize(Buffer.from(src.slice('data:image/jpeg;base64,'.length), 'base64')), { width: 256, height: 256 });
  assert.deepEqual(await img.evaluate((e) => [e.naturalWidth, e.naturalHeight]), [256, 256]);
  // At quality 0.85 the first luminance divisor is 5; a larger one means a later step was taken.
  assert.ok(firstQuant(Buffer.from(src.slice(23), 'base64')) > 5, 'encoded below the first quality');
  const doc = await saved(page, (d) => d.settings.myAvatar === src);
  assert.equal(doc.settings.myAvatar, src);
  assert.equal(typeof doc.settings.myAvatarAt, 'number');

  await page.locator('input[type=file][data-input="picture"]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') });
  await toast(page, "that picture can't be used");
  assert.equal(await img.getAttribute('src'), src, 'the old picture stays');

  await page.locator('[data-action="remove-picture"]').click();
  await toast(page, 'picture removed');
  assert.equal(await img.count(), 0);
  const removed = await saved(page, (d) => !('myAvatar' in d.settings));
  assert.equal('myAvatar' in removed.settings, false);
  assert.deepEqual(problems, []);
  await context.close();
});
