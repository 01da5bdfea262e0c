// Chat and contact operations. All are copy-on-write: unchanged parts keep their identity, and an
// operation that changes nothing returns the very object it was given.
import { MAX_MESSAGES } from './defaults.js';

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

export const STATUS_ORDER = ['failed', 'sending', 'sent', 'delivered', 'read'];

export function statusRank(status) {
  return STATUS_ORDER.indexOf(status);
}

// The status after a receipt or confirmation: never lower than the current one.
export function raiseStatus(current, next) {
  return statusRank(next) > statusRank(current) ? next : current;
}

export function emptyChat(id) {
  return { id, msgs: [], unread: 0 };
}

export function getChat(state, id) {
  return has(state.chats, id) ? state.chats[id] : undefined;
}

export function getContact(state, id) {
  return state.contacts.find((c) => c.id === id);
}

// Applies fn to the chat (created empty when missing). Returns the same state when fn returns
// the same chat.
export function withChat(state, id, fn) {
  const existing = getChat(state, id);
  const chat = existing || emptyChat(id);
  const next = fn(chat);
  if (next === chat) return state;
  return { ...state, chats: { ...state.chats, [id]: next } };
}

export function appendMessage(chat, message) {
  const msgs = chat.msgs;
  if (msgs.some((m) => m.id === message.id)) return chat;
  let next;
  if (msgs.length === 0 || !(msgs[msgs.length - 1].ts > message.ts)) {
    next = [...msgs, message];
  } else {
    next = [...msgs, message].sort((a, b) => a.ts - b.ts);
  }
  if (next.length > MAX_MESSAGES) next = next.slice(next.length - MAX_MESSAGES);
  return { ...chat, msgs: next };
}

export function mapMessage(chat, id, fn) {
  const index = chat.msgs.findIndex((m) => m.id === id);
  if (index < 0) return chat;
  const before = chat.msgs[index];
  const after = fn(before);
  if (after === before) return chat;
  const msgs = chat.msgs.slice();
  msgs[index] = after;
  return { ...chat, msgs };
}

export function upsertContact(state, contact) {
  const index = state.contacts.findIndex((c) => c.id === contact.id);
  if (index < 0) return { ...state, contacts: [{ ...contact }, ...state.contacts] };
  const before = state.contacts[index];
  const keys = Object.keys(contact);
  if (keys.every((k) => before[k] === contact[k])) return state;
  const contacts = state.contacts.slice();
  contacts[index] = { ...before, ...contact };
  return { ...state, contacts };
}

const CHAT_SCREENS = ['thread', 'profile', 'verify', 'addmembers'];

export function removeChat(state, id) {
  const contacts = state.contacts.filter((c) => c.id !== id);
  let chats = state.chats;
  if (has(chats, id)) {
    chats = { ...chats };
    delete chats[id];
  }
  let ui = state.ui;
  if (ui.active === id) {
    if (CHAT_SCREENS.includes(ui.screen)) ui = { ...ui, screen: 'chats', active: '', sheet: '' };
    else if (ui.screen === 'lock' && CHAT_SCREENS.includes(ui.lockFrom)) ui = { ...ui, lockFrom: 'chats', active: '' };
  }
  if (contacts.length === state.contacts.length && chats === state.chats && ui === state.ui) return state;
  return { ...state, contacts, chats, ui };
}

// A chat is listed when it is a group or Note to Self, or holds at least one message.
export function isChatShown(contact, chat) {
  if (!contact) return false;
  if (contact.kind === 'group' || contact.kind === 'self') return true;
  return !!chat && Array.isArray(chat.msgs) && chat.msgs.length > 0;
}

export function totalUnread(chats, contacts) {
  const seen = new Set();
  let total = 0;
  for (const contact of contacts) {
    if (seen.has(contact.id)) continue;
    seen.add(contact.id);
    const chat = has(chats, contact.id) ? chats[contact.id] : undefined;
    if (!chat || !isChatShown(contact, chat) || chat.muted || chat.blocked) continue;
    const n = chat.unread;
    if (typeof n === 'number' && Number.isFinite(n) && n > 0) total += n;
  }
  return total;
}

// People who receive the own picture, profile key and OpenPGP key broadcasts.
export function isKnownPerson(state, contact) {
  if (!contact || contact.kind !== 'dm') return false;
  const chat = getChat(state, contact.id);
  if (chat && chat.blocked) return false;
  if (contact.known) return true;
  if (chat && chat.msgs.some((m) => m.from === 'me' && !m.system)) return true;
  return state.contacts.some((g) => {
    if (g.kind !== 'group' || g.invitedBy || !Array.isArray(g.members) || !g.members.includes(contact.id)) return false;
    const groupChat = getChat(state, g.id);
    return !(groupChat && groupChat.blocked);
  });
}

// Removes every message whose expiresAt has passed; returns the state and the removed messages.
export function sweepExpired(state, now) {
  let chats = state.chats;
  const removed = [];
  for (const id of Object.keys(state.chats)) {
    const chat = state.chats[id];
    if (!chat.msgs.some((m) => typeof m.expiresAt === 'number' && m.expiresAt <= now)) continue;
    const keep = [];
    for (const m of chat.msgs) {
      if (typeof m.expiresAt === 'number' && m.expiresAt <= now) removed.push(m);
      else keep.push(m);
    }
    if (chats === state.chats) chats = { ...chats };
    chats[id] = { ...chat, msgs: keep };
  }
  return { state: chats === state.chats ? state : { ...state, chats }, removed };
}

// Session-start repairs: the Note to Self contact, and owners of groups created here.
export function repairContacts(state) {
  const account = state.account;
  if (!account) return state;
  let next = state;
  if (!next.contacts.some((c) => c.id === account.accountId)) {
    next = upsertContact(next, { id: account.accountId, kind: 'self', name: 'Note to Self' });
  }
  let contacts = next.contacts;
  contacts.forEach((c, i) => {
    if (c.kind !== 'group' || c.owner) return;
    const chat = getChat(next, c.id);
    if (!chat || !chat.msgs.some((m) => m.system && typeof m.text === 'string' && m.text.startsWith('group created'))) return;
    if (contacts === next.contacts) contacts = contacts.slice();
    contacts[i] = { ...c, owner: account.accountId };
  });
  return contacts === next.contacts ? next : { ...next, contacts };
}
