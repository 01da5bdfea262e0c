// What a person does in the app, step by step through the screens (WebDriver clicks and key
// presses), for the whole-system tests.
import { launch, tempDir, waitFor } from './harness.mjs';

const q = JSON.stringify;

// Starts an app instance on its own data directory against `server` (lib/server.mjs).
// With invite = true the setup screen is pre-filled with the first-account invite.
export async function startApp(server, { dataDir = tempDir(), invite = false, extraArgs = [] } = {}) {
  const app = await launch({ dataDir, extraArgs: [...server.hostArgs({ invite: invite ? server.firstInvite : '' }), ...extraArgs] });
  app.dataDir = dataDir;
  return app;
}

export function screenIs(app, name, timeoutMs = 15000) {
  return waitFor(app.session, `document.querySelector(${q(`[data-screen="${name}"]`)})`, timeoutMs);
}

// The new-account form with the given values; `undefined` keeps a field as it is (pre-filled).
export async function fillNewAccount(app, { server, invite, handle, name, terms }) {
  const s = app.session;
  // The setup screen may still be loading: wait for its first step before choosing.
  await waitFor(s, 'document.querySelector(\'[data-step="choose"], [data-step="new"]\')', 30000);
  if (await s.execute('return !!document.querySelector(\'[data-step="choose"]\');')) await s.click('[data-choice="new"]');
  await waitFor(s, 'document.querySelector(\'[data-step="new"] input[name="server"]:not([disabled])\')');
  if (server !== undefined) await s.type('input[name="server"]', server);
  if (invite !== undefined) await s.type('input[name="invite"]', invite);
  if (handle !== undefined) await s.type('input[name="handle"]', handle);
  if (name !== undefined) await s.type('input[name="name"]', name);
  if (terms !== undefined) {
    const ticked = await s.execute('return document.querySelector(\'input[name="terms"]\').checked;');
    if (ticked !== terms) await s.click('input[name="terms"]');
  }
}

export async function submitNewAccount(app) {
  await app.session.click('[data-step="new"] button[type="submit"]');
}

// The form's own complaint ("" when none is shown).
export async function formProblem(app) {
  return (await app.session.text('[data-problem]')) ?? '';
}

export async function setupLog(app) {
  return (await app.session.text('[data-log]')) ?? '';
}

// Signs up through the setup screen and waits for the chat list.
export async function signUp(app, { server, invite, handle, name }) {
  await fillNewAccount(app, { server, invite, handle, name, terms: true });
  await submitNewAccount(app);
  try {
    await screenIs(app, 'chats', 30000);
  } catch (e) {
    throw new Error(`sign-up of ${handle} did not finish: ${await setupLog(app)} ${await formProblem(app)}`, { cause: e });
  }
}

// The admin's invite code from the new-chat screen; returns to the chat list.
export async function makeInvite(app) {
  const s = app.session;
  await s.click('[data-action="newchat"]');
  await s.click('[data-action="invite"]');
  await waitFor(s, 'document.querySelector("[data-code]") && document.querySelector("[data-code]").innerText.length === 14');
  const code = await s.text('[data-code]');
  await goBackTo(app, 'chats');
  return code;
}

// Presses the header's back button until `screen` shows; on a main screen without one, the
// tab of `screen` when there is one.
export async function goBackTo(app, screen) {
  for (let i = 0; i < 4; i++) {
    if (await app.session.execute(`return !!document.querySelector(${q(`[data-screen="${screen}"]`)});`)) return;
    const tab = `[data-tab=${q(screen)}]`;
    const hasBack = await app.session.execute('return !!document.querySelector("header .back");');
    if (!hasBack && (await app.session.execute(`return !!document.querySelector(${q(tab)});`))) await app.session.click(tab);
    else await app.session.click('header .back');
  }
  await screenIs(app, screen);
}

// Opens a chat with a member of the server from the new-chat screen's "ON YOUR SERVER" list.
export async function chatWithMember(app, handle) {
  const s = app.session;
  await goBackTo(app, 'chats');
  await s.click('[data-action="newchat"]');
  const member = `[data-member=${q(handle)}]`;
  await waitFor(s, `document.querySelector(${q(member)})`);
  await s.click(member);
  await screenIs(app, 'thread');
}

// Opens an existing chat from the chat list.
export async function openChat(app, chatId) {
  await goBackTo(app, 'chats');
  await waitFor(app.session, `document.querySelector(${q(`[data-chat=${q(chatId)}]`)})`);
  await app.session.click(`[data-chat=${q(chatId)}]`);
  await screenIs(app, 'thread');
}

// Types and presses SEND in the open thread.
export async function sendText(app, text) {
  await app.session.type('.compose-row textarea', text);
  await app.session.click('[data-action="send"]');
}

// The open thread's messages: [{ id, own, status, text }].
export function threadMessages(app) {
  return app.session.execute(`return [...document.querySelectorAll('[data-list="messages"] [data-msg]')].map((li) => ({
    id: li.dataset.msg,
    own: li.classList.contains('own'),
    status: li.dataset.status || '',
    text: (li.querySelector('.body') || {}).innerText || '',
  }));`);
}

// The chat list's rows: [{ id, unread, preview }].
export function chatRows(app) {
  return app.session.execute(`return [...document.querySelectorAll('[data-chat]')].filter((el) => el.classList.contains('chat-row')).map((row) => ({
    id: row.dataset.chat,
    unread: Number((row.querySelector('.count') || {}).innerText || 0),
    preview: (row.querySelector('.row-preview') || {}).innerText || '',
  }));`);
}

// The count on the CHATS tab ("" when none).
export async function tabCount(app) {
  return (await app.session.text('[data-tab="chats"] .count')) ?? '';
}

// The page's saved state document (from the vault): { account, settings, contacts, chats }.
export async function savedState(app) {
  const saved = await app.session.call('secureGet', { key: 'state/v1' });
  if (!saved.ok || typeof saved.ok.value !== 'string') throw new Error(`no saved state: ${saved.error ?? 'empty'}`);
  return JSON.parse(saved.ok.value);
}

// The page's saved account.
export async function account(app) {
  return (await savedState(app)).account;
}
