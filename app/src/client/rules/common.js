// Small helpers shared by the conversation rules: chat ids, membership and light group records.
import { getContact } from '../../state/chats.js';

export const isGroupChat = (chatId) => typeof chatId === 'string' && chatId.startsWith('g:');

// The chat a payload from `from` belongs to: the group named by its light descriptor, else the
// sender's own chat.
export function chatOfPayload(from, payload) {
  return payload && payload.group ? `g:${payload.group.id}` : from;
}

// True when `from` may act in the chat: the person's own chat, or a group listing them as member.
export function belongsToChat(state, chatId, from) {
  if (chatId === from) return true;
  if (!isGroupChat(chatId)) return false;
  const g = getContact(state, chatId);
  return !!g && g.kind === 'group' && Array.isArray(g.members) && g.members.includes(from);
}

// Adds the light group descriptor a payload carries in group chats.
export function withGroup(chatId, payload) {
  return isGroupChat(chatId) ? { ...payload, group: { id: chatId.slice(2) } } : payload;
}

export const REFUSALS = Object.freeze({
  blocked: 'unblock this contact first',
  invite: 'accept the group invite first',
});

// Why a timer change or a reaction is refused in this chat, or '' when it is allowed.
export function composeRefusal(state, chatId) {
  const chat = state.chats && Object.prototype.hasOwnProperty.call(state.chats, chatId) ? state.chats[chatId] : null;
  if (chat && chat.blocked) return REFUSALS.blocked;
  const contact = getContact(state, chatId);
  if (contact && contact.invitedBy) return REFUSALS.invite;
  return '';
}
