// Typing indicators: showing dots for five seconds, and the throttled `typing` payload.
import { getChat, getContact, withChat } from '../../state/chats.js';
import { belongsToChat, isGroupChat, withGroup } from './common.js';

export const TYPING_SHOWN_MS = 5000;
export const TYPING_EVERY_MS = 3000;

// A `typing` from `from` for the chat: shown until five seconds from now, naming the sender.
export function applyTyping(state, chatId, from, now) {
  if (!state.settings.typingInd || !belongsToChat(state, chatId, from) || !getChat(state, chatId)) return state;
  return withChat(state, chatId, (c) =>
    c.typingUntil === now + TYPING_SHOWN_MS && c.typingWho === from ? c : { ...c, typingUntil: now + TYPING_SHOWN_MS, typingWho: from },
  );
}

// Who is shown typing in the chat now, or '' (the dots are gone after five seconds).
export function typingNow(chat, now) {
  if (!chat || typeof chat.typingUntil !== 'number' || !(chat.typingUntil > now)) return '';
  return chat.typingWho || '';
}

// Clears the indicator (a message from the typist arrived, or it ran out).
export function clearTyping(chat) {
  if (chat.typingUntil === undefined && chat.typingWho === undefined) return chat;
  const next = { ...chat };
  delete next.typingUntil;
  delete next.typingWho;
  return next;
}

// Whether a typing broadcast for the chat goes out now, given the time of the last one.
export function typingDue(state, chatId, lastAt, now) {
  if (!state.settings.typingInd) return false;
  if (state.account && chatId === state.account.accountId) return false;
  const chat = getChat(state, chatId);
  const contact = getContact(state, chatId);
  if ((chat && chat.blocked) || (contact && contact.invitedBy)) return false;
  return now - lastAt >= TYPING_EVERY_MS;
}

export const typingPayload = (chatId) => withGroup(chatId, { v: 1, t: 'typing' });

// Recipients of a typing broadcast: the person, or the group's members whose chat is not blocked.
export function typingRecipients(state, chatId) {
  const list = isGroupChat(chatId) ? (getContact(state, chatId)?.members || []) : [chatId];
  return list.filter((id) => !getChat(state, id)?.blocked);
}
