// The user's own feature actions as pure steps: each gives the new state and the payloads to send
// (to the chat's recipients and/or to own devices), or says why it is refused.
import { collapseAndClean } from '../../proto/clean.js';
import { getChat, mapMessage, withChat } from '../../state/chats.js';
import { composeRefusal, isGroupChat } from './common.js';
import { checkOwnEdit, editPayload, ownEdit } from './edits.js';
import { deleteAction, deletedStub, deletePayload, hidePayload, removeMessage } from './deletes.js';
import { ownReactionOn, pushRecentEmoji, reactPayload, toggleReaction } from './reactions.js';

const groupIdOf = (chatId) => (isGroupChat(chatId) ? chatId.slice(2) : undefined);
const findMessage = (state, chatId, id) => getChat(state, chatId)?.msgs.find((m) => m.id === id);

// A tap on an emoji for a message: toggles "me", moves the emoji to the front of the recent list.
// Returns { state, payload } (payload to recipients and own devices) or { refused }.
export function composeReact(state, chatId, id, emoji) {
  const refused = composeRefusal(state, chatId);
  if (refused) return { refused };
  const m = findMessage(state, chatId, id);
  if (!m || m.system || m.deleted) return { refused: 'gone' };
  const on = ownReactionOn(m, emoji);
  const changed = toggleReaction(m, emoji, 'me', on);
  if (changed === m) return { refused: 'too many reactions' };
  let next = withChat(state, chatId, (c) => mapMessage(c, id, () => changed));
  next = { ...next, settings: { ...next.settings, recentEmoji: pushRecentEmoji(next.settings.recentEmoji, emoji) } };
  return { state: next, payload: reactPayload(id, emoji, on, groupIdOf(chatId)) };
}

// The delete menu for one message. Returns { action, state, toRecipients, toOwn } where the
// payloads are null when nothing is sent; action "offline" or "none" leaves the state unchanged.
export function composeDelete(state, chatId, id, connected) {
  const m = findMessage(state, chatId, id);
  const action = deleteAction(m, connected);
  const out = { action, state, toRecipients: null, toOwn: null, attachment: null };
  if (action === 'remove') out.state = withChat(state, chatId, (c) => removeMessage(c, id));
  else if (action === 'hide') {
    out.state = withChat(state, chatId, (c) => removeMessage(c, id));
    out.toOwn = hidePayload(id);
  } else if (action === 'everyone') {
    out.state = withChat(state, chatId, (c) => mapMessage(c, id, deletedStub));
    out.toRecipients = deletePayload(id, groupIdOf(chatId));
    out.toOwn = out.toRecipients;
    if (m.att && m.att.id) out.attachment = m.att.id;
  }
  return out;
}

// An edit of an own message. Returns { verdict, state, payload }: verdict is one of gone, unsent,
// too late, empty, same, offline or edited; only "edited" changes the state and gives a payload.
export function composeEdit(state, chatId, id, typed, { now, connected }) {
  const m = findMessage(state, chatId, id);
  const verdict = checkOwnEdit(m, typed, { now, connected });
  if (verdict !== 'edited') return { verdict, state, payload: null };
  const changed = ownEdit(m, typed, now);
  if (changed === m) return { verdict: 'too late', state, payload: null };
  const next = withChat(state, chatId, (c) => mapMessage(c, id, () => changed));
  return { verdict, state: next, payload: editPayload(id, changed.text, changed.editedAt, groupIdOf(chatId)) };
}

export const REPLY_TEXT_MAX = 200;

// The quote a reply carries: the quoted message's id, its author's account id (the user's own id
// when quoting oneself) and its text with whitespace runs collapsed, cleaned and cut to 200.
// Null when the message cannot be quoted (gone, a system line or deleted).
export function replyQuote(state, chatId, id) {
  const m = findMessage(state, chatId, id);
  if (!m || m.system || m.deleted || !state.account) return null;
  const from = m.from === 'me' ? state.account.accountId : m.from;
  return { id: m.id, from, text: collapseAndClean(m.text || '', REPLY_TEXT_MAX) };
}

// The text stored with a meme card message: "[meme] " and its top line.
export function memeText(card) {
  return `[meme] ${card && typeof card.top === 'string' ? card.top : ''}`.trim();
}
