// Disappearing messages: timer changes with their system lines, message expiry times, the
// `expire` field and the sweep that removes messages whose time has come.
import { appendMessage, getChat, sweepExpired, withChat } from '../../state/chats.js';
import { expirySeconds, systemMessage, timerLine } from '../messages.js';
import { belongsToChat, composeRefusal, withGroup } from './common.js';

export const EXPIRE_MAX_S = 2419200;
export const DEFAULT_TIMER_S = 86400;
export const SWEEP_EVERY_MS = 15000;

// Sets the chat's timer and adds its system line.
export function setChatTimer(state, chatId, seconds, now) {
  return withChat(state, chatId, (c) => appendMessage({ ...c, timer: seconds }, systemMessage(timerLine(seconds), now)));
}

// A `timer` from `from` (checked for membership) or from own devices (`own`, no check).
export function applyTimer(state, chatId, from, seconds, now, { own = false } = {}) {
  if (!Number.isInteger(seconds) || seconds < 0 || seconds > EXPIRE_MAX_S) return state;
  if (!own && !belongsToChat(state, chatId, from)) return state;
  return setChatTimer(state, chatId, seconds, now);
}

// The user changes the timer: { state, payload } or { refused } with the text to show.
export function changeTimer(state, chatId, seconds, now) {
  const refused = composeRefusal(state, chatId);
  if (refused) return { refused };
  if (!Number.isInteger(seconds) || seconds < 0 || seconds > EXPIRE_MAX_S) return { refused: 'invalid timer' };
  return { state: setChatTimer(state, chatId, seconds, now), payload: timerPayload(chatId, seconds) };
}

export const timerPayload = (chatId, seconds) => withGroup(chatId, { v: 1, t: 'timer', seconds });

// Whether a new outgoing message first sets the default timer: the setting is on, the chat's
// timer was never set, and the chat has no non-system messages and is neither blocked nor an invite.
export function defaultTimerDue(state, chatId) {
  if (!state.settings.disappear) return false;
  const chat = getChat(state, chatId);
  if (chat && (chat.timer !== undefined || chat.msgs.some((m) => !m.system))) return false;
  return composeRefusal(state, chatId) === '';
}

// The expiry time of a message received or created now: the smaller positive of its own
// `expire` and the chat timer; undefined when neither applies.
export function expiresAtFor(now, expire, timer) {
  const seconds = expirySeconds(expire, timer);
  return seconds ? now + seconds * 1000 : undefined;
}

// The `expire` a sender writes: the rounded seconds between expiresAt and ts, within limits.
export function expireField(message) {
  if (typeof message.expiresAt !== 'number' || typeof message.ts !== 'number') return undefined;
  const s = Math.round((message.expiresAt - message.ts) / 1000);
  return Math.min(Math.max(s, 1), EXPIRE_MAX_S);
}

// One sweep: removes every message whose time has come and names the attachments whose
// decrypted copies must be dropped. Nothing is deleted on the server.
export function expirySweep(state, now) {
  const { state: next, removed } = sweepExpired(state, now);
  const attachments = removed.filter((m) => m.att && m.att.id).map((m) => m.att.id);
  return { state: next, removed, attachments };
}

// Runs the sweep every 15 s and on demand (the window becoming visible).
// deps: { getState, setState(next), now(), dropCopy(attachmentId), setInterval, clearInterval }
export function createExpirySweeper(deps) {
  const every = deps.setInterval || setInterval;
  const stopEvery = deps.clearInterval || clearInterval;
  let timer = null;
  function run() {
    const before = deps.getState();
    const { state, attachments } = expirySweep(before, deps.now());
    if (state !== before) deps.setState(state);
    for (const id of attachments) deps.dropCopy(id);
    return attachments.length;
  }
  return {
    run,
    start() {
      if (timer) return;
      timer = every(run, SWEEP_EVERY_MS);
      // Under node (tests, tools) the sweep alone does not keep the process running.
      if (timer && typeof timer.unref === 'function') timer.unref();
    },
    stop() {
      if (timer) stopEvery(timer);
      timer = null;
    },
  };
}
