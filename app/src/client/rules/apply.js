// One pure step per received feature payload: edits, deletions, reactions, timers, typing and
// pictures from other people, and the same kinds mirrored from the user's own devices.
import { getChat, mapMessage, withChat } from '../../state/chats.js';
import { applyEdit } from './edits.js';
import { applyDelete, removeMessage } from './deletes.js';
import { reactionCounts, reactionLine, toggleReaction } from './reactions.js';
import { applyTimer } from './expiry.js';
import { applyTyping } from './typing.js';
import { applyOwnProfile, applyPersonProfile } from './profile.js';
import { belongsToChat, chatOfPayload } from './common.js';

// Kinds that a blocked sender can no longer change anything with.
export const IGNORED_FROM_BLOCKED = Object.freeze(['pk', 'msg', 'call', 'typing', 'timer', 'group', 'edit', 'pgp', 'profile', 'groupAvatar', 'react']);

function onMessage(state, chatId, id, fn) {
  if (!getChat(state, chatId)) return state;
  return withChat(state, chatId, (c) => mapMessage(c, id, fn));
}

// Applies a payload from another person. Returns { state, reaction, dropCopy? } where `reaction`
// is the preview line of a reaction that was switched on (the caller raises unread, attention and
// the alert for it), else '', and `dropCopy` names the attachment whose decrypted copy a deletion
// leaves behind.
// ctx: { now, serverTs }
export function applyFeatureFromOther(state, from, p, ctx) {
  const none = { state, reaction: '' };
  const own = getChat(state, from);
  if (own && own.blocked && IGNORED_FROM_BLOCKED.includes(p.t)) return none;
  const chatId = chatOfPayload(from, p);
  switch (p.t) {
    case 'edit':
      if (!belongsToChat(state, chatId, from)) return none;
      return { state: onMessage(state, chatId, p.target, (m) => applyEdit(m, from, p.text, ctx.serverTs)), reaction: '' };
    case 'delete': {
      if (!belongsToChat(state, chatId, from)) return none;
      const before = getChat(state, chatId)?.msgs.find((m) => m.id === p.target);
      const next = onMessage(state, chatId, p.target, (m) => applyDelete(m, from));
      if (next === state) return none;
      return { state: next, reaction: '', dropCopy: before.att && before.att.id ? before.att.id : '' };
    }
    case 'timer':
      return { state: applyTimer(state, chatId, from, p.seconds, ctx.now), reaction: '' };
    case 'typing':
      return { state: applyTyping(state, chatId, from, ctx.now), reaction: '' };
    case 'profile':
      return { state: applyPersonProfile(state, from, p), reaction: '' };
    case 'react': {
      if (!reactionCounts(state, chatId, from)) return none;
      const chat = getChat(state, chatId);
      const target = chat && chat.msgs.find((m) => m.id === p.target);
      if (!target) return none;
      const changed = toggleReaction(target, p.emoji, from, p.on);
      if (changed === target) return none;
      const line = p.on ? reactionLine(target, p.emoji) : '';
      const next = withChat(state, chatId, (c) => {
        const out = mapMessage(c, p.target, () => changed);
        return line ? { ...out, lastReact: { from, text: line, ts: ctx.now } } : out;
      });
      return { state: next, reaction: line };
    }
    default:
      return none;
  }
}

// Applies the inner payload of a `sync` from the user's own devices to chat `chatId`.
// ctx: { now }
export function applyFeatureFromOwn(state, chatId, inner, ctx) {
  switch (inner.t) {
    case 'edit':
      return onMessage(state, chatId, inner.target, (m) => applyEdit(m, 'me', inner.text, inner.at));
    case 'delete':
      return onMessage(state, chatId, inner.target, (m) => applyDelete(m, 'me'));
    case 'hide':
      if (!getChat(state, chatId)) return state;
      return withChat(state, chatId, (c) => removeMessage(c, inner.target));
    case 'timer':
      return applyTimer(state, chatId, 'me', inner.seconds, ctx.now, { own: true });
    case 'react':
      return onMessage(state, chatId, inner.target, (m) => toggleReaction(m, inner.emoji, 'me', inner.on));
    case 'profile': {
      const settings = applyOwnProfile(state.settings, inner, ctx.now);
      return settings === state.settings ? state : { ...state, settings };
    }
    default:
      return state;
  }
}
