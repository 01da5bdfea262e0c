// The composing helpers (emoji short names, emoticons) and the in-chat search, as pure functions.
import { EMOTICONS, SHORT_NAMES } from './emoji.js';

export const OFFER_MAX = 8;
const SHORT_NAME_LIST = Object.entries(SHORT_NAMES);
const SHORT_QUERY = /(^|\s):([A-Za-z0-9_+-]{2,30})$/;

// The short-name offer for the text before the caret: { query, start, items: [{ name, emoji }] }
// (at most 8 distinct emoji, names starting with the typed text first, then containing it), or
// null when the caret is not after ":" and 2 to 30 name characters.
export function shortNameOffer(before) {
  const match = SHORT_QUERY.exec(before);
  if (!match) return null;
  const query = match[2].toLowerCase();
  const items = [];
  const seen = new Set();
  const add = ([name, emoji]) => {
    if (items.length >= OFFER_MAX || seen.has(emoji)) return;
    seen.add(emoji);
    items.push({ name, emoji });
  };
  for (const entry of SHORT_NAME_LIST) if (entry[0].startsWith(query)) add(entry);
  for (const entry of SHORT_NAME_LIST) if (!entry[0].startsWith(query) && entry[0].includes(query)) add(entry);
  if (!items.length) return null;
  return { query, start: before.length - match[2].length - 1, items };
}

// The text with an accepted offer: ":que" before the caret becomes the emoji.
export function takeOffer(text, caret, offer, emoji) {
  const head = text.slice(0, offer.start) + emoji;
  return { text: head + text.slice(caret), caret: head.length };
}

// A space typed right after an emoticon (at the start or after a space) replaces it by its
// emoji. `before` is the text before the caret, ending with the space just typed; returns the new
// text before the caret, or null when nothing changes.
export function replaceEmoticon(before) {
  if (!before.endsWith(' ')) return null;
  const head = before.slice(0, -1);
  const cut = head.lastIndexOf(' ');
  const word = head.slice(cut + 1);
  if (!Object.prototype.hasOwnProperty.call(EMOTICONS, word)) return null;
  const start = head.slice(0, cut + 1);
  if (start && !/\s$/.test(start)) return null;
  return `${start}${EMOTICONS[word]} `;
}

// In-chat search: ids of the messages (oldest first) whose text or file name holds every word of
// the query, case-insensitive. System lines and deleted stubs never match.
export function searchMessages(msgs, query) {
  const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  const out = [];
  for (const m of msgs) {
    if (m.system || m.deleted) continue;
    const hay = `${m.text || ''} ${m.att && m.att.name ? m.att.name : ''}`.toLowerCase();
    if (words.every((w) => hay.includes(w))) out.push(m.id);
  }
  return out;
}

// The next position in the matches: Enter goes to the next older match (towards index 0),
// Shift+Enter to the newer; a new search starts at the newest.
export function stepMatch(index, total, older) {
  if (!total) return -1;
  if (index < 0 || index >= total) return total - 1;
  return older ? (index - 1 + total) % total : (index + 1) % total;
}
