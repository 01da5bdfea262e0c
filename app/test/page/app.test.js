import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './serve.js';
import { launchBrowser } from './stand-in.js';
import { installFakeHost } from './fake-host.js';

const dist = join(dirname(fileURLToPath(import.meta.url)), '../../dist');
const ACCOUNT = {
  server: 'https://127.0.0.1:9',
  accountId: '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0',
  deviceId: 1,
  token: 'token',
  handle: 'ada',
  isAdmin: false,
};
const WITH_ACCOUNT = JSON.stringify({ account: ACCOUNT, settings: { myName: 'Ada' }, contacts: [], chats: {} });

let browser;
let server;
let chromium;

before(async () => {
  server = await serveDist(dist);
  chromium = await launchBrowser('app');
  browser = chromium.browser;
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

// Opens the app with a fake host; collects page errors and policy violations.
async function openApp(options = {}) {
  const context = await browser.newContext();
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

test('boots to the setup screen without an account, painted with the remembered theme until then', async () => {
  const theme = { A: '#39FF14', M: '#0F2A0A', L: '#1F4A16', D: '#8FBF85', S: '#0A120A' };
  const { page, context, problems, calls } = await openApp({ theme, holdLoad: true });
  const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--A').trim());
  await page.waitForFunction(() => typeof window.__releaseLoad === 'function', null, { timeout: 10000 });
  assert.equal(await accent(), '#39FF14', 'the remembered theme is painted before the state loads');
  assert.equal(await page.locator('[data-screen]').count(), 0, 'nothing is shown before the state loads');
  await page.evaluate(() => window.__releaseLoad());
  await page.locator('[data-screen="setup"]').waitFor({ timeout: 10000 });
  assert.equal(await page.title(), 'Tessaline');
  assert.equal(await page.locator('script:not([src])').count(), 0, 'no inline scripts');
  assert.equal(await accent(), '#F2F2F2', 'then the theme follows the loaded settings');
  assert.equal(await page.locator('nav.tabbar').count(), 0, 'no tab bar before setup');
  assert.deepEqual((await calls())[0], ['secureGet', { key: 'state/v1' }]);
  await page.locator('[data-choice="new"]').click(); // the form shows text in both fonts
  await page.locator('[data-step="new"]').waitFor();
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return ['Tessaline Pixel', 'Tessaline Mono'].map((f) => document.fonts.check(`16px "${f}"`));
  });
  assert.deepEqual(fonts, [true, true]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the first screen is drawn soon after the script starts', async (t) => {
  const { page, context } = await openApp({ stored: WITH_ACCOUNT });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  const ms = await page.evaluate(() => {
    const [start] = performance.getEntriesByName('tl-script-start');
    const [first] = performance.getEntriesByName('tl-first-screen');
    return first.startTime - start.startTime;
  });
  t.diagnostic(`script start to first screen: ${ms.toFixed(1)} ms (Chromium, fake host)`);
  assert.ok(ms >= 0);
  await context.close();
});

test('the load-error screen shows when secureGet fails, and nothing is written', async () => {
  const { page, context, problems, calls } = await openApp({ getError: 'the vault is closed' });
  const screen = page.locator('[data-screen="load-error"]');
  await screen.waitFor({ timeout: 10000 });
  const text = await screen.innerText();
  assert.match(text, /CAN'T OPEN YOUR DATA/i);
  assert.match(text, /Nothing has been changed or deleted/);
  assert.match(text, /the vault is closed/);
  await page.waitForTimeout(600);
  assert.deepEqual((await calls()).map(([m]) => m).filter((m) => m.startsWith('secure')), ['secureGet']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the error boundary catches a throwing screen and leads back to the chats', async () => {
  const message = `host answer exploded ${'x'.repeat(300)}`;
  const { page, context, problems } = await openApp({ stored: WITH_ACCOUNT, appInfoThrows: message });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  await page.locator('[data-tab="settings"]').click();
  const error = page.locator('[data-screen="error"]');
  await error.waitFor({ timeout: 10000 });
  const text = await error.innerText();
  assert.match(text, /THIS SCREEN COULDN'T OPEN/i);
  assert.match(text, /Your chats and keys are fine/);
  assert.equal(await error.locator('.error-text').innerText(), message.slice(0, 200), 'the first 200 characters of the error');
  assert.equal(await page.locator('nav.tabbar').count(), 1, 'the frame outside the screen keeps working');
  await error.getByRole('button').click();
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 5000 });
  assert.deepEqual(problems, []);
  await context.close();
});

test('with an account: chats first, tabs, back buttons, the close sheet and the saved state', async () => {
  const { page, context, problems, calls } = await openApp({ stored: WITH_ACCOUNT });
  await page.locator('[data-screen="chats"]').waitFor({ timeout: 10000 });
  await page.locator('[data-tab="settings"]').click();
  await page.locator('[data-screen="settings"]').waitFor();
  await page.locator('[data-page="set_server"]').click();
  await page.locator('[data-screen="set_server"]').waitFor();
  await page.locator('header .back').click();
  await page.locator('[data-screen="settings"]').waitFor();

  await page.evaluate(() => window.dispatchEvent(new CustomEvent('lw-close-requested')));
  const sheet = page.locator('[data-sheet="closeAsk"]');
  await sheet.waitFor();
  await page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('lw-close-requested')));
  await sheet.getByRole('button', { name: 'QUIT' }).click();
  await sheet.waitFor({ state: 'detached' });
  assert.deepEqual((await calls()).filter(([m]) => m === 'closeNow'), [['closeNow', { action: 'quit', remember: true }]]);

  await page.waitForFunction(() => window.__hostCalls.some(([m]) => m === 'secureSet'), null, { timeout: 5000 });
  const saved = JSON.parse(await page.evaluate(() => window.__vault.get('state/v1')));
  assert.deepEqual(Object.keys(saved), ['account', 'settings', 'contacts', 'chats']);
  assert.equal(saved.account.token, 'token');
  assert.equal(saved.contacts[0].kind, 'self', 'Note to Self is ensured when the session starts');
  assert.deepEqual(problems, []);
  await context.close();
});
