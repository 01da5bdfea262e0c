// What the new-chat and keys screens show about people and devices.
import { base64ToBytes } from '../proto/base64.js';
import { cleanText } from '../proto/clean.js';
import { isAccountId } from '../proto/validate.js';

// The server's members without the user, cleaned for display.
export function serverMembers(reply, ownId) {
  const users = reply && Array.isArray(reply.users) ? reply.users : [];
  return users
    .filter((u) => u && isAccountId(u.accountId) && u.accountId !== ownId)
    .map((u) => ({
      id: u.accountId,
      handle: cleanText(u.handle, 32),
      name: cleanText(u.displayName, 64) || cleanText(u.handle, 32) || 'unknown',
      online: u.online === true,
    }));
}

// The first 32 hexadecimal digits of SHA-256 of the identity key, in 8 groups of 4.
export async function fingerprint(identityKey) {
  const bytes = base64ToBytes(identityKey);
  if (!bytes) return '';
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const hex = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  return hex.slice(0, 32).match(/.{4}/g).join(' ');
}

// People verified out of people with messages.
export function verifiedCount(state) {
  let verified = 0;
  let total = 0;
  for (const c of state.contacts) {
    if (c.kind !== 'dm') continue;
    const chat = state.chats[c.id];
    if (!chat || !chat.msgs.some((m) => !m.system)) continue;
    total++;
    if (chat.verified) verified++;
  }
  return { verified, total };
}

// The device list with this device first and the labels of the screen.
export function deviceRows(reply, account, apps = {}) {
  const list = reply && Array.isArray(reply.devices) ? reply.devices.filter((d) => d && Number.isInteger(d.deviceId)) : [];
  const rows = list.map((d) => ({
    id: d.deviceId,
    label: d.deviceId === account.deviceId ? 'this computer' : d.deviceId === 1 ? 'phone' : String(d.name || `device ${d.deviceId}`),
    self: d.deviceId === account.deviceId,
    online: d.online === true,
    lastSeen: Number(d.lastSeen) || 0,
    app: apps[String(d.deviceId)] || '',
  }));
  rows.sort((a, b) => (b.self ? 1 : 0) - (a.self ? 1 : 0) || a.id - b.id);
  return rows;
}
