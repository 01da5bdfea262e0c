// Edits: who may edit which message and when, on both the sending and the receiving side.

export const EDIT_MAX_COUNT = 10;
export const EDIT_MAX_AGE_MS = 86400000; // the sender's own window
export const EDIT_RECEIVE_WINDOW_MS = 87000000; // the receiver's window after the server time
export const EDIT_PARTIAL = "edited here, but not everyone could be reached; they'll see the old text";

const SENT_STATUSES = ['sent', 'delivered', 'read'];

const editable = (m) => !!m && !m.system && !m.deleted && !m.meme;

// The text a message gets from an edit: an attachment's text is its caption, and an emptied
// caption falls back to the kind and the file name.
export function editedText(message, typed) {
  const text = String(typed ?? '').trim();
  if (text || !message || !message.att) return text;
  return `${message.att.kind === 'photo' ? '[photo] ' : '[file] '}${message.att.name || ''}`;
}

// The edit time of an own edit: now, but always after the previous edit (or the message time).
export function ownEditTime(message, now) {
  const last = typeof message.editedAt === 'number' ? message.editedAt : message.ts;
  return Math.max(now, last + 1);
}

// The sender's verdict on an edit: gone, unsent, too late, empty, same, offline or edited.
export function checkOwnEdit(message, typed, { now, connected }) {
  if (!editable(message) || message.from !== 'me') return 'gone';
  if (!SENT_STATUSES.includes(message.status)) return 'unsent';
  if (now - message.ts > EDIT_MAX_AGE_MS || (message.edits || 0) >= EDIT_MAX_COUNT) return 'too late';
  const text = editedText(message, typed);
  if (!text) return 'empty';
  if (text === message.text) return 'same';
  if (!connected) return 'offline';
  return 'edited';
}

// Applies an edit to one message. `editor` is the sender's account id ("me" for the user's own
// devices); `at` is the envelope's server time for other people and the payload's `at` for own
// devices. Returns the same message when the edit is refused.
export function applyEdit(message, editor, text, at) {
  if (!editable(message) || message.from !== editor) return message;
  const body = editedText(message, text);
  if (!body || typeof at !== 'number' || !Number.isFinite(at)) return message;
  const since = typeof message.sts === 'number' ? message.sts : message.ts;
  const last = typeof message.editedAt === 'number' ? message.editedAt : since;
  if (!(at > last) || at - since > EDIT_RECEIVE_WINDOW_MS) return message;
  const edits = message.edits || 0;
  if (edits >= EDIT_MAX_COUNT) return message;
  const next = { ...message, text: body, editedAt: at, edits: edits + 1 };
  if (next.preview && !body.includes(next.preview.url)) delete next.preview;
  return next;
}

// The local change of an own edit (after checkOwnEdit said "edited").
export function ownEdit(message, typed, now) {
  const at = ownEditTime(message, now);
  return applyEdit(message, 'me', typed, at);
}

// The `edit` payload for the recipients and own devices.
export function editPayload(target, text, at, groupId) {
  const p = { v: 1, t: 'edit', target, text, at };
  if (groupId) p.group = { id: groupId };
  return p;
}

// Whether the actions sheet offers EDIT for the message now (the edit itself is checked again).
export function canEdit(message, now) {
  const verdict = checkOwnEdit(message, `${message && message.text}\u0001`, { now, connected: true });
  return verdict !== 'gone' && verdict !== 'unsent' && verdict !== 'too late';
}
