// A peer's identity key changed: the chat is paused until the user verifies or accepts the new
// safety number, and sending there is refused meanwhile.
import { appendMessage, getChat, getContact, upsertContact, withChat } from '../../state/chats.js';
import { systemMessage } from '../messages.js';
import { isGroupChat } from './common.js';

export const IDENTITY_TEXTS = Object.freeze({
  first: 'safety number changed · sending to them is paused until you verify',
  again: 'safety number changed again · verify before trusting what they send',
  person: 'safety number changed: tap the red bar and verify before sending',
  group: 'safety number changed for {names}: verify them in their chat before sending here',
  accepted: 'new safety number accepted. {name} stays unverified until you compare it',
});

// The engine reported a changed identity for `peer` (`replaced`: it was replaced again).
// Returns the same state when the chat already shows the change and it was not replaced again.
export function identityChange(state, peer, { replaced = false, now }) {
  const chat = getChat(state, peer);
  const showing = !!(chat && chat.identityChanged);
  if (showing && !replaced) return state;
  let next = getContact(state, peer) ? state : upsertContact(state, { id: peer, kind: 'dm', name: 'unknown' });
  const line = systemMessage(showing ? IDENTITY_TEXTS.again : IDENTITY_TEXTS.first, now);
  next = withChat(next, peer, (c) => appendMessage({ ...c, identityChanged: true, verified: false }, line));
  return next;
}

// The user compared the number (`verified` true) or accepted it without comparing.
export function settleIdentity(state, peer, { verified }) {
  return withChat(state, peer, (c) => {
    if (!c.identityChanged && !!c.verified === !!verified) return c;
    const out = { ...c, verified: !!verified };
    delete out.identityChanged;
    return out;
  });
}

// Why sending in the chat is refused because of a changed identity: { text, values } or null.
export function identityRefusal(state, chatId) {
  if (!isGroupChat(chatId)) {
    const chat = getChat(state, chatId);
    return chat && chat.identityChanged ? { text: IDENTITY_TEXTS.person } : null;
  }
  const g = getContact(state, chatId);
  const members = g && Array.isArray(g.members) ? g.members : [];
  const changed = members.filter((id) => getChat(state, id)?.identityChanged);
  if (!changed.length) return null;
  const names = changed.map((id) => getContact(state, id)?.name || 'someone').join(', ');
  return { text: IDENTITY_TEXTS.group, values: { names } };
}
