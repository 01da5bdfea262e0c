// The compose operations on existing messages: reactions, edits, deletions and hiding, plus
// replies and meme cards as new messages. Each returns at once; results show as statuses and
// toasts.
// rt: the client's runtime (see index.js). Returns the actions the screens call.
import { getChat } from '../state/chats.js';
import { errorText } from './errors.js';
import { composeDelete, composeEdit, composeReact } from './rules/compose.js';
import { DELETE_PARTIAL } from './rules/deletes.js';
import { EDIT_PARTIAL } from './rules/edits.js';
import { pushRecentEmoji } from './rules/reactions.js';

export const COMPOSE_TEXTS = Object.freeze({
  deletedEveryone: 'deleted for everyone and on all your devices',
  deletedNote: 'deleted on all your devices',
  removed: 'removed from all your devices',
  deleted: 'deleted',
  offline: "you're offline: connect first, so it's deleted everywhere",
  deletePartial: DELETE_PARTIAL,
  editPartial: EDIT_PARTIAL,
  editGone: "that message can't be edited",
  editUnsent: 'only sent messages can be edited',
  editTooLate: 'too late to edit: a message can be edited for 24 hours, at most 10 times',
  editEmpty: "an edit can't be empty",
  editOffline: "you're offline: connect first, so the edit reaches everyone",
});

const EDIT_ANSWERS = Object.freeze({
  gone: COMPOSE_TEXTS.editGone,
  unsent: COMPOSE_TEXTS.editUnsent,
  'too late': COMPOSE_TEXTS.editTooLate,
  empty: COMPOSE_TEXTS.editEmpty,
  offline: COMPOSE_TEXTS.editOffline,
});

export function createComposer(rt) {
  const { store } = rt;

  const connected = () => {
    const session = rt.session();
    return !!session && session.connection.isOpen();
  };
  const isNote = (chatId) => {
    const a = store.getState().account;
    return !!a && chatId === a.accountId;
  };
  const recipients = (chatId) => (isNote(chatId) ? [] : rt.sender.recipientsOf(store.getState(), chatId));

  // Sends a payload to every recipient of the chat; resolves true when all of them got it.
  async function toRecipients(chatId, payload) {
    const results = await Promise.all(
      recipients(chatId).map((r) =>
        rt.sender.sendToAccount(r, payload).then(
          () => true,
          (e) => {
            rt.log(`compose: ${payload.t}: ${errorText(e)}`);
            return false;
          },
        ),
      ),
    );
    return results.every(Boolean);
  }

  function dropCopy(attachmentId) {
    if (attachmentId && typeof rt.dropAttachmentCopy === 'function') rt.dropAttachmentCopy(attachmentId);
  }

  // A tap on an emoji for a message (quick reactions, the emoji sheet, a chip): toggles the
  // user's reaction. Refused in blocked chats and invites (said), and for stubs and system lines.
  function react(chatId, msgId, emoji) {
    const result = composeReact(store.getState(), chatId, msgId, emoji);
    if (result.refused) {
      if (result.refused !== 'gone' && result.refused !== 'too many reactions') store.showToast(result.refused);
      return false;
    }
    store.updateState(() => result.state);
    toRecipients(chatId, result.payload);
    rt.sender.syncToOwnDevices(chatId, result.payload);
    return true;
  }

  // An emoji picked for the compose field joins the recent list too.
  function rememberEmoji(emoji) {
    const { settings } = store.getState();
    store.setSettings({ recentEmoji: pushRecentEmoji(settings.recentEmoji, emoji) });
  }

  // Saves an edit of an own message for everyone. Returns true when editing is over (saved, or
  // nothing changed); otherwise the reason is shown and the edit stays open.
  function editMessage(chatId, msgId, text) {
    const result = composeEdit(store.getState(), chatId, msgId, text, { now: rt.now(), connected: connected() });
    if (result.verdict === 'same') return true;
    if (result.verdict !== 'edited') {
      store.showToast(EDIT_ANSWERS[result.verdict] || COMPOSE_TEXTS.editGone);
      return false;
    }
    store.updateState(() => result.state);
    rt.sender.syncToOwnDevices(chatId, result.payload);
    toRecipients(chatId, result.payload).then((all) => {
      if (!all) store.showToast(COMPOSE_TEXTS.editPartial);
    });
    return true;
  }

  // The delete menu's action for one message: what deleteMessage would do, for the sheet's label.
  function deleteKind(chatId, msgId) {
    const m = getChat(store.getState(), chatId)?.msgs.find((x) => x.id === msgId);
    if (!m || m.system || m.deleted) return 'none';
    if (m.from !== 'me') return 'hide';
    if (m.status === 'sending' || m.status === 'failed') return 'remove';
    return isNote(chatId) ? 'note' : 'everyone';
  }

  function run(chatId, msgId, allowed) {
    const result = composeDelete(store.getState(), chatId, msgId, connected());
    if (result.action === 'none' || !allowed.includes(result.action)) return false;
    if (result.action === 'offline') {
      store.showToast(COMPOSE_TEXTS.offline);
      return false;
    }
    const before = getChat(store.getState(), chatId)?.msgs.find((x) => x.id === msgId);
    store.updateState(() => result.state);
    if (before && before.att && before.att.id) dropCopy(before.att.id);
    if (result.action === 'remove') {
      store.showToast(COMPOSE_TEXTS.deleted);
      return true;
    }
    if (result.action === 'hide') {
      rt.sender.syncToOwnDevices(chatId, result.toOwn);
      store.showToast(COMPOSE_TEXTS.removed);
      return true;
    }
    // everyone
    if (result.attachment) {
      const session = rt.session();
      if (session) session.api.deleteAttachment(result.attachment).catch((e) => rt.log(`compose: delete attachment: ${errorText(e)}`));
    }
    rt.sender.syncToOwnDevices(chatId, result.toOwn);
    if (isNote(chatId)) {
      store.showToast(COMPOSE_TEXTS.deletedNote);
      return true;
    }
    toRecipients(chatId, result.toRecipients).then((all) => store.showToast(all ? COMPOSE_TEXTS.deletedEveryone : COMPOSE_TEXTS.deletePartial));
    return true;
  }

  // Own sent message: replaced by a stub everywhere ("offline" when not connected).
  const deleteForEveryone = (chatId, msgId) => run(chatId, msgId, ['everyone', 'offline']);
  // Own message still sending or failed: simply removed here.
  const deleteHere = (chatId, msgId) => run(chatId, msgId, ['remove']);
  // Someone else's message: removed here and on own devices ("offline" when not connected).
  const hide = (chatId, msgId) => run(chatId, msgId, ['hide', 'offline']);
  // The delete button of the actions sheet: whichever of the three fits the message.
  const deleteMessage = (chatId, msgId) => run(chatId, msgId, ['everyone', 'remove', 'hide', 'offline']);

  return {
    react,
    rememberEmoji,
    editMessage,
    deleteKind,
    deleteMessage,
    deleteForEveryone,
    deleteHere,
    hide,
    sendMeme: (chatId, card) => rt.sender.sendMeme(chatId, card),
  };
}
