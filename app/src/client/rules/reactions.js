// Reactions: toggling a reactor on a message, the emoji limit, the group membership rule, the
// chat-list line a reaction makes and the recent-emoji list.
import { previewLine } from '../messages.js';
import { belongsToChat, isGroupChat } from './common.js';

export const MAX_REACTION_EMOJI = 24;
export const MAX_RECENT_EMOJI = 16;

// Toggles `who` ("me" for the user) for the emoji. An emptied list is removed; a new emoji is
// refused once the message carries 24 distinct ones. Returns the same message when unchanged.
export function toggleReaction(message, emoji, who, on) {
  if (!message || message.system || message.deleted) return message;
  const current = message.reacts && typeof message.reacts === 'object' ? message.reacts : {};
  const list = Array.isArray(current[emoji]) ? current[emoji] : [];
  const present = list.includes(who);
  if (on === present) return message;
  const reacts = { ...current };
  if (on) {
    if (!list.length && Object.keys(reacts).length >= MAX_REACTION_EMOJI) return message;
    reacts[emoji] = [...list, who];
  } else {
    const rest = list.filter((x) => x !== who);
    if (rest.length) reacts[emoji] = rest;
    else delete reacts[emoji];
  }
  const next = { ...message, reacts };
  if (Object.keys(reacts).length === 0) delete next.reacts;
  return next;
}

// Whether a reaction from `from` counts in the chat: in a person's chat only that person, in a
// group only its members; nothing counts in a pending invite.
export function reactionCounts(state, chatId, from) {
  if (!belongsToChat(state, chatId, from)) return false;
  if (!isGroupChat(chatId)) return true;
  const g = state.contacts.find((c) => c.id === chatId);
  return !g.invitedBy;
}

// The preview line of a reaction someone else switched on.
export function reactionLine(target, emoji) {
  if (target.from === 'me') return `reacted ${emoji} to your message`;
  const quoted = previewLine(target);
  return `reacted ${emoji} to "${quoted.length > 40 ? `${quoted.slice(0, 39)}…` : quoted}"`;
}

// The recent-emoji list with `emoji` moved to the front, at most 16 long.
export function pushRecentEmoji(recent, emoji) {
  const list = Array.isArray(recent) ? recent.filter((e) => e !== emoji) : [];
  return [emoji, ...list].slice(0, MAX_RECENT_EMOJI);
}

// The user's own reaction: whether "me" is switched on or off by a tap on the emoji.
export function ownReactionOn(message, emoji) {
  const list = message && message.reacts && message.reacts[emoji];
  return !(Array.isArray(list) && list.includes('me'));
}

export function reactPayload(target, emoji, on, groupId) {
  const p = { v: 1, t: 'react', target, emoji, on };
  if (groupId) p.group = { id: groupId };
  return p;
}
