// Chat flags set from the profile screen (pin, archive, mute, sound, block), copied to own devices
// as `flags` payloads.
import { getChat, withChat } from '../../state/chats.js';

export const MAX_PINNED = 5;
export const FLAG_TEXTS = Object.freeze({
  pinLimit: 'you can pin up to {n} chats; unpin one first',
  blocked: '{name} blocked',
  archived: '{name} archived',
  unarchived: '{name} back in your chats',
});
export const FLAG_NAMES = Object.freeze(['blocked', 'muted', 'silent', 'pinned', 'archived']);

const pinnedCount = (state) => Object.values(state.chats).filter((c) => c && c.pinned).length;

// Sets one flag on a chat. Pinning also un-archives and archiving also unpins; a sixth pinned
// chat is refused. Returns { state, payload, becameBlocked } or { refused, values }.
export function setFlag(state, chatId, name, on) {
  if (!FLAG_NAMES.includes(name)) return { refused: 'unknown flag' };
  const chat = getChat(state, chatId);
  const value = !!on;
  if (!!(chat && chat[name]) === value) return { state, payload: null, becameBlocked: false };
  if (name === 'pinned' && value && pinnedCount(state) >= MAX_PINNED) return { refused: FLAG_TEXTS.pinLimit, values: { n: MAX_PINNED } };
  const changes = { [name]: value };
  if (name === 'pinned' && value && chat && chat.archived) changes.archived = false;
  if (name === 'archived' && value && chat && chat.pinned) changes.pinned = false;
  const next = withChat(state, chatId, (c) => {
    const out = { ...c };
    for (const [k, v] of Object.entries(changes)) {
      if (v) out[k] = true;
      else delete out[k];
    }
    return out;
  });
  return { state: next, payload: { v: 1, t: 'flags', ...changes }, becameBlocked: name === 'blocked' && value };
}
