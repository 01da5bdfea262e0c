// What the chat list shows: which chats, in which order, and each row's texts.
import { getChat, isChatShown } from '../state/chats.js';
import { previewLine } from '../client/messages.js';

const lastActivity = (chat) => {
  const last = chat && chat.msgs.length ? chat.msgs[chat.msgs.length - 1].ts : 0;
  const react = chat && chat.lastReact && typeof chat.lastReact.ts === 'number' ? chat.lastReact.ts : 0;
  return Math.max(last, react);
};

export function chatName(contact) {
  if (!contact) return 'unknown';
  if (contact.kind === 'group' && contact.invitedBy) return 'Group chat invite';
  return contact.name || 'unknown';
}

function matches(contact, query) {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return (contact.name || '').toLowerCase().includes(q) || (contact.handle || '').toLowerCase().includes(q);
}

// The rows of the list: shown chats, archived ones only in the archive view (a search looks in
// both), pinned first, then unread, then by last activity, newest first.
export function listChats(state, { query = '', archived = false } = {}) {
  const searching = query.trim() !== '';
  const rows = [];
  for (const contact of state.contacts) {
    const chat = getChat(state, contact.id);
    if (!isChatShown(contact, chat)) continue;
    if (!matches(contact, query)) continue;
    const isArchived = !!(chat && chat.archived);
    if (!searching && isArchived !== archived) continue;
    rows.push({ contact, chat: chat || { id: contact.id, msgs: [], unread: 0 }, archived: isArchived, at: lastActivity(chat) });
  }
  rows.sort((a, b) => {
    const pin = (b.chat.pinned ? 1 : 0) - (a.chat.pinned ? 1 : 0);
    if (pin) return pin;
    const unread = (b.chat.unread > 0 ? 1 : 0) - (a.chat.unread > 0 ? 1 : 0);
    if (unread) return unread;
    return b.at - a.at;
  });
  return rows;
}

export function archivedCount(state) {
  return state.contacts.filter((c) => {
    const chat = getChat(state, c.id);
    return chat && chat.archived && isChatShown(c, chat);
  }).length;
}

// The typing line, or '' when nobody is typing now.
export function typingLine(state, contact, chat, now, tr) {
  if (!chat || !(chat.typingUntil > now)) return '';
  if (contact.kind !== 'group') return tr('typing');
  const who = state.contacts.find((c) => c.id === chat.typingWho);
  return who ? tr('{who} is typing', { who: who.name }) : tr('someone is typing');
}

// The preview line of a row and whether it warns.
export function rowPreview(state, contact, chat, tr) {
  if (chat.blocked) return { text: tr('[blocked]') };
  if (contact.kind === 'group' && contact.invitedBy) {
    const who = state.contacts.find((c) => c.id === contact.invitedBy);
    return { text: tr('{name} · from {who} · tap to accept or decline', { name: contact.name, who: who ? who.name : tr('someone') }) };
  }
  if (chat.identityChanged) return { text: tr('! safety number changed · verify'), warn: true };
  const last = chat.msgs.length ? chat.msgs[chat.msgs.length - 1] : null;
  if (chat.lastReact && (!last || chat.lastReact.ts > last.ts)) {
    if (contact.kind === 'group') {
      const who = state.contacts.find((c) => c.id === chat.lastReact.from);
      return { text: `${who ? who.name : tr('someone')} ${chat.lastReact.text}` };
    }
    return { text: chat.lastReact.text };
  }
  if (!last) {
    if (contact.kind === 'group') return { text: tr('group created') };
    if (contact.kind === 'self') return { text: tr('notes, links and files just for you_') };
    return { text: tr('say hi_') };
  }
  if (last.system) return { text: last.text };
  if (last.deleted) return { text: tr('message deleted') };
  if (last.from === 'me') return { text: tr('you: ') + previewLine(last) };
  if (contact.kind === 'group') {
    const who = state.contacts.find((c) => c.id === last.from);
    return { text: `${who ? who.name : tr('someone')}: ${previewLine(last)}` };
  }
  return { text: previewLine(last) };
}
