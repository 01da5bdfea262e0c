// The open conversation, as the whole-system tests see it: message rows, their reaction chips,
// quotes and status lines, the actions sheet, system lines, the red bar and toasts.
import { waitFor } from './harness.mjs';

const q = JSON.stringify;

export const rowSelector = (id) => `[data-list="messages"] [data-msg=${q(id)}]`;

// Waits until the open thread shows a message with exactly this text; resolves to its id.
export async function waitForMessage(app, text, timeoutMs = 20000) {
  const find = `[...document.querySelectorAll('[data-list="messages"] [data-msg]')].find((li) => ((li.querySelector('.body') || {}).innerText || '') === ${q(text)})`;
  await waitFor(app.session, find, timeoutMs, `[...document.querySelectorAll('[data-list="messages"] [data-msg] .body')].slice(-5).map((el) => el.innerText)`);
  return app.session.execute(`return (${find}).dataset.msg;`);
}

// One row as drawn: { status, text, statusLine, deleted, quote: { to, text } | null,
// chips: { emoji: { count, mine } } }, or null when the row is not drawn.
export function row(app, id) {
  return app.session.execute(
    `const li = document.querySelector(arguments[0]);
     if (!li) return null;
     const quote = li.querySelector('.reply-quote');
     const chips = {};
     for (const b of li.querySelectorAll('button[data-react]')) {
       const [, count] = b.innerText.trim().split(/\\s+/);
       chips[b.dataset.react] = { text: b.innerText.trim(), count: Number(count), mine: b.classList.contains('mine') };
     }
     return {
       status: li.dataset.status || '',
       text: (li.querySelector('.body') || {}).innerText || '',
       statusLine: (li.querySelector('.status-line') || li).innerText,
       deleted: li.classList.contains('deleted') || !!li.querySelector('.body.deleted'),
       quote: quote ? { to: quote.dataset.replyTo, text: quote.innerText } : null,
       chips,
       sheet: (document.querySelector('[data-sheet]') || { dataset: {} }).dataset.sheet || '',
       toast: (document.querySelector('.toast') || {}).innerText || '',
     };`,
    [rowSelector(id)],
  );
}

// Waits until the row satisfies `check` (a function of row()); resolves to the row.
export async function waitForRow(app, id, what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await row(app, id);
    if (last && check(last)) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for message ${id} to show ${what}; it had ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens the actions sheet of a message (a click on its body).
export async function openActions(app, id) {
  await app.session.click(`${rowSelector(id)} .body`);
  await waitFor(app.session, 'document.querySelector(\'[data-sheet="actions"]\')');
}

// Answers the open confirmation sheet.
export async function confirm(app, yes = true) {
  await waitFor(app.session, 'document.querySelector(\'[data-sheet="confirm"]\')');
  await app.session.click(`[data-sheet="confirm"] [data-action="${yes ? 'confirm' : 'cancel'}"]`);
  await waitFor(app.session, '!document.querySelector(\'[data-sheet="confirm"]\')');
}

// The open thread's system lines, oldest first.
export function systemLines(app) {
  return app.session.execute('return [...document.querySelectorAll(\'[data-list="messages"] [data-system]\')].map((el) => el.innerText.trim());');
}

// Waits for a system line containing `text`; resolves to all lines then.
export async function waitForSystemLine(app, text, timeoutMs = 20000) {
  await waitFor(
    app.session,
    `[...document.querySelectorAll('[data-list="messages"] [data-system]')].some((el) => el.innerText.includes(${q(text)}))`,
    timeoutMs,
    `[...document.querySelectorAll('[data-list="messages"] [data-system]')].map((el) => el.innerText)`,
  );
  return systemLines(app);
}

// Records every toast shown from now on (the toast line is short-lived); read with toasts().
export function watchToasts(app) {
  return app.session.execute(`
    if (window.__toastWatch) return true;
    window.__toasts = [];
    const note = () => {
      for (const el of document.querySelectorAll('.toast')) {
        const t = el.innerText.trim();
        if (window.__toasts[window.__toasts.length - 1] !== t) window.__toasts.push(t);
      }
    };
    window.__toastWatch = new MutationObserver(note);
    window.__toastWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;`);
}

export const toasts = (app) => app.session.execute('return window.__toasts || [];');

export async function waitForToast(app, text, timeoutMs = 15000) {
  await waitFor(app.session, `(window.__toasts || []).includes(${q(`> ${text}`)})`, timeoutMs, 'window.__toasts');
}

// Closes an open sheet, if any (a click on its backdrop, as a person taps beside it).
export async function closeSheet(app) {
  await app.session.execute(`const b = document.querySelector('.sheet-backdrop'); if (b) b.click();`);
  await waitFor(app.session, '!document.querySelector(\'[data-sheet]\')');
}

// Presses a reaction chip under a message. When the press opened the message's actions instead
// (the bubble moved under the pointer while it travelled), the sheet is closed and the chip
// pressed again; any other outcome is left to the caller's checks.
export async function pressChip(app, id, emoji) {
  const chip = `${rowSelector(id)} button[data-react=${q(emoji)}]`;
  for (let attempt = 0; attempt < 3; attempt++) {
    await app.session.click(chip);
    const opened = await app.session.execute(`return !!document.querySelector('[data-sheet="actions"]');`);
    if (!opened) return;
    await closeSheet(app);
  }
  throw new Error(`pressing the ${emoji} chip of ${id} kept opening the message's actions`);
}
