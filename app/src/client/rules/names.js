// Display names carried by messages: the cleaned name, " (@handle)" on collisions, and the
// system line when a person with a proper name changes it.
import { cleanText } from '../../proto/clean.js';
import { appendMessage, getChat, getContact, upsertContact, withChat } from '../../state/chats.js';
import { systemMessage } from '../messages.js';

export const NAME_MAX = 64;

export const nameChangeLine = (before, after) => `${before} is now called ${after}`;

// The name to store for contact `from` who calls themself `raw`; '' when there is nothing usable.
export function storedName(state, from, raw) {
  const clean = cleanText(raw, NAME_MAX);
  if (!clean) return '';
  const contact = getContact(state, from);
  const lower = clean.toLowerCase();
  const own = state.settings && typeof state.settings.myName === 'string' ? state.settings.myName : '';
  const clash =
    (own !== '' && own.toLowerCase() === lower) ||
    state.contacts.some((c) => c.id !== from && c.kind === 'dm' && typeof c.name === 'string' && c.name.toLowerCase() === lower);
  return clash && contact && contact.handle ? `${clean} (@${contact.handle})` : clean;
}

// A proper name is one the person chose: not empty, not "unknown" and not just the handle.
export function isProperName(contact, name) {
  return typeof name === 'string' && name !== '' && name !== 'unknown' && name !== contact.handle;
}

// Renames contact `from` after a message carrying `raw`; adds the name-change line to the
// person's chat and to the group chat the message came from, each only if it exists.
export function takeOverName(state, from, raw, { groupChat = null, now }) {
  const contact = getContact(state, from);
  if (!contact || contact.kind !== 'dm' || typeof raw !== 'string') return state;
  const name = storedName(state, from, raw);
  if (!name || name === contact.name) return state;
  let next = upsertContact(state, { id: from, name });
  if (isProperName(contact, contact.name)) {
    const line = nameChangeLine(contact.name, name);
    for (const chatId of [from, groupChat]) {
      if (chatId && getChat(next, chatId)) next = withChat(next, chatId, (c) => appendMessage(c, systemMessage(line, now)));
    }
  }
  return next;
}
