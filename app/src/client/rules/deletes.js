// Deletion: the stub left by delete for everyone, who may delete, and what the delete menu does.

export const DELETE_PARTIAL = "deleted here, but not everyone could be reached; they'll still see it";

// The stub that replaces a message deleted for everyone.
export function deletedStub(message) {
  const stub = { id: message.id, from: message.from, ts: message.ts, text: '', deleted: true };
  if (message.status !== undefined) stub.status = message.status;
  return stub;
}

// Applies a `delete` from `author` ("me" for own devices): only the message's author deletes it.
// Returns the same message when nothing changes.
export function applyDelete(message, author) {
  if (!message || message.from !== author || message.deleted || message.system) return message;
  return deletedStub(message);
}

// What the delete menu does with one message:
//   remove   - an own message still sending or failed is simply removed here
//   everyone - an own sent message is deleted for everyone
//   hide     - someone else's message is removed here and hidden on own devices
//   offline  - the action needs the connection
//   none     - nothing to delete (system lines, stubs)
export function deleteAction(message, connected) {
  if (!message || message.system || message.deleted) return 'none';
  if (message.from === 'me') {
    if (message.status === 'sending' || message.status === 'failed') return 'remove';
    return connected ? 'everyone' : 'offline';
  }
  return connected ? 'hide' : 'offline';
}

// Removes a message from a chat here only (`hide` from own devices, or the menu's remove/hide).
export function removeMessage(chat, id) {
  if (!chat.msgs.some((m) => m.id === id)) return chat;
  return { ...chat, msgs: chat.msgs.filter((m) => m.id !== id) };
}

export function deletePayload(target, groupId) {
  const p = { v: 1, t: 'delete', target };
  if (groupId) p.group = { id: groupId };
  return p;
}

export function hidePayload(target) {
  return { v: 1, t: 'hide', target };
}
