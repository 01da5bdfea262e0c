// Reading the stored document: defaults under the stored settings, repaired message times, and
// the one-time count of pending group invites as unread.
import { DEFAULT_SETTINGS } from './defaults.js';

export const MAX_TS = 8.64e15;

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

function fixMessages(msgs) {
  if (!Array.isArray(msgs)) return [];
  return msgs
    .filter(isObject)
    .map((m) => (typeof m.ts === 'number' && Number.isFinite(m.ts) && m.ts >= 0 && m.ts <= MAX_TS ? m : { ...m, ts: 0 }));
}

// The persisted parts from the stored JSON text (null or '' for nothing stored).
export function migrateStored(text) {
  const doc = text ? JSON.parse(text) : {};
  const stored = isObject(doc) ? doc : {};
  const account = isObject(stored.account) ? stored.account : null;
  const settings = { ...DEFAULT_SETTINGS, ...(isObject(stored.settings) ? stored.settings : {}) };
  const contacts = Array.isArray(stored.contacts) ? stored.contacts.filter((c) => isObject(c) && typeof c.id === 'string') : [];
  const chats = {};
  if (isObject(stored.chats)) {
    for (const [id, chat] of Object.entries(stored.chats)) {
      if (!isObject(chat)) continue;
      chats[id] = { ...chat, id, msgs: fixMessages(chat.msgs), unread: Number.isFinite(chat.unread) ? chat.unread : 0 };
    }
  }
  if (!settings.invitesCounted) {
    for (const c of contacts) {
      if (c.kind !== 'group' || !c.invitedBy || !Object.prototype.hasOwnProperty.call(chats, c.id)) continue;
      if (chats[c.id].unread === 0) chats[c.id] = { ...chats[c.id], unread: 1 };
    }
    settings.invitesCounted = true;
  }
  return { account, settings, contacts, chats };
}
