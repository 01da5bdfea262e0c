// The receiving half: decrypting envelopes (with the engine's journal), applying payloads to the
// state, acknowledging only after the state is saved, kept messages at start, delivery and read
// receipts, unread counts and desktop alerts.
import { decodePayload } from '../proto/codec.js';
import { cleanText } from '../proto/clean.js';
import { isAccountId, isProfileKey } from '../proto/validate.js';
import { appendMessage, getChat, getContact, mapMessage, raiseStatus, upsertContact, withChat } from '../state/chats.js';
import { errorText, isDuplicate, isSealedUntrusted, isStorageFailure } from './errors.js';
import { clampTs, expirySeconds, hasPgpBlock, isIncoming, previewLine, systemMessage } from './messages.js';
import { applyFeatureFromOther, applyFeatureFromOwn, IGNORED_FROM_BLOCKED } from './rules/apply.js';
import { belongsToChat } from './rules/common.js';
import { takeOverName } from './rules/names.js';
import { clearTyping } from './rules/typing.js';

export const ACK_WINDOW_MS = 150;
export const ACK_BACKOFF_START_MS = 5000;
export const ACK_BACKOFF_MAX_MS = 300000;
export const RECEIPT_WINDOW_MS = 400;
export const RECEIPT_CHUNK = 500;
export const RECEIPT_MAX_FAILURES = 5;
export const RETRY_STEP_MS = 5000;
export const DECRYPT_RETRIES = 2;
export const NOTICE_INTERVAL_MS = 600000;
export const READ_COPY_MAX = 1000;
export const TYPING_MS = 5000;
export const ALERT_TEXT_MAX = 300;

export const NOTICES = Object.freeze({
  retrying: 'could not open a message yet; trying again shortly',
  stays: 'a sealed message could not be checked yet; it stays on the server',
  sealedToast: 'a sealed message could not be decrypted',
  line: 'a message could not be decrypted',
  kept: 'could not apply a kept message',
  encrypted: 'new encrypted message',
});

class TrustProblem extends Error {}

function chunks(list, size) {
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// rt: { store, engine, queue, session(), sender, call, now(), log(), focused() }
export function createReceiver(rt) {
  const { store, sender } = rt;
  const batch = [];
  let ackTimer = null;
  let ackBackoff = ACK_BACKOFF_START_MS;
  const receipts = new Map(); // sender -> ids
  const receiptFailures = new Map();
  let receiptTimer = null;
  let receiptsFlushing = false;
  let sealedNoticeAt = -Infinity;
  const lineAt = new Map();
  const retryTimers = new Set();

  const account = () => store.getState().account;
  const host = (method, args) => Promise.resolve().then(() => rt.call(method, args)).catch(() => undefined);

  // ---- acknowledgements ----
  function ack(id) {
    batch.push(id);
    if (!ackTimer) ackTimer = setTimeout(flushAcks, ACK_WINDOW_MS);
  }

  async function flushAcks() {
    ackTimer = null;
    if (batch.length === 0) return;
    const ids = batch.splice(0);
    const saved = await store.saveNow();
    if (!saved) {
      batch.unshift(...ids);
      ackTimer = setTimeout(flushAcks, ackBackoff);
      ackBackoff = Math.min(ackBackoff * 2, ACK_BACKOFF_MAX_MS);
      return;
    }
    ackBackoff = ACK_BACKOFF_START_MS;
    const session = rt.session();
    if (session) session.connection.ack(ids);
    try {
      await rt.engine.inboxDone(ids);
    } catch (e) {
      rt.log(`receive: inbox cleanup failed: ${errorText(e)}`);
    }
  }

  // ---- contacts ----
  async function ensureContact(id) {
    const state = store.getState();
    if (getContact(state, id)) return;
    let name = 'unknown';
    let handle;
    const session = rt.session();
    if (session) {
      try {
        const user = await session.api.user(id);
        if (user && typeof user === 'object') {
          name = cleanText(user.displayName, 64) || 'unknown';
          if (typeof user.handle === 'string') handle = cleanText(user.handle, 32);
        }
      } catch {
        // unknown stays
      }
    }
    // The looked-up name goes through the same rule as a name carried by a message, so a name
    // that collides with the user's own or another person's gets the handle added.
    store.updateState((s) => {
      if (getContact(s, id)) return s;
      const created = upsertContact(s, handle ? { id, kind: 'dm', name: 'unknown', handle } : { id, kind: 'dm', name: 'unknown' });
      return name === 'unknown' ? created : takeOverName(created, id, name, { now: rt.now() });
    });
  }

  // ---- window state ----
  async function inFront(chatId) {
    const { ui } = store.getState();
    if (ui.screen !== 'thread' || ui.active !== chatId) return false;
    return rt.focused();
  }

  function alert(chatId, text, { forced = false, from } = {}) {
    const state = store.getState();
    const { settings } = state;
    const chat = getChat(state, chatId) || {};
    if (!settings.notify || (chat.muted && !forced)) return;
    return rt.focused().then((front) => {
      if (front) return;
      const senderChat = from ? getChat(state, from) || {} : {};
      const silent = !settings.sounds || (!forced && (!!chat.silent || !!senderChat.silent));
      let body = hasPgpBlock(text) ? '[OpenPGP message]' : text;
      if (body.length > ALERT_TEXT_MAX) body = `${body.slice(0, ALERT_TEXT_MAX - 1)}…`;
      const contact = getContact(state, chatId);
      if (settings.showContent) {
        const title = contact && contact.invitedBy ? 'Group chat invite' : (contact ? contact.name : 'unknown').slice(0, 100);
        return host('notify', { title, body, silent, chat: chatId });
      }
      return host('notify', { title: rt.appName, body: rt.translate(NOTICES.encrypted), silent, chat: chatId });
    });
  }

  // ---- payloads from other people ----
  // The cached decrypted copy of a deleted message's attachment is dropped by the attachment
  // cache, when the page has one.
  function dropCopy(attachmentId) {
    if (attachmentId && typeof rt.dropAttachmentCopy === 'function') rt.dropAttachmentCopy(attachmentId);
  }

  function targetChat(state, from, payload) {
    if (!payload.group) return from;
    const id = `g:${payload.group.id}`;
    return belongsToChat(state, id, from) ? id : null;
  }

  async function receiveMsg(from, p, serverTs) {
    const state = store.getState();
    const chatId = targetChat(state, from, p);
    if (!chatId) return;
    const existing = getChat(state, chatId);
    if (existing && existing.msgs.some((m) => m.id === p.id)) return;
    const front = await inFront(chatId);
    const now = rt.now();
    const m = { id: p.id, from, ts: clampTs(p.ts, serverTs), sts: serverTs, text: p.text };
    for (const k of ['meme', 'att', 'reply', 'preview', 'mentions']) if (p[k] !== undefined) m[k] = p[k];
    let added = false;
    store.updateState((s) => {
      let next = takeOverName(s, from, p.name, { groupChat: chatId !== from ? chatId : null, now });
      if (p.pk) next = upsertContact(next, { id: from, profileKey: p.pk });
      return withChat(next, chatId, (chat) => {
        const seconds = expirySeconds(p.expire, chat.timer);
        const msg = seconds ? { ...m, expiresAt: now + seconds * 1000 } : m;
        const appended = appendMessage(chat, msg);
        if (appended === chat) return chat;
        added = true;
        const out = clearTyping({ ...appended, unread: front ? 0 : (chat.unread || 0) + 1 });
        if (out.archived && !out.muted) delete out.archived;
        return out;
      });
    });
    if (!added) return;
    const contact = getContact(store.getState(), chatId);
    if (contact && contact.invitedBy) return;
    queueReceipt(from, p.id);
    if (front) markRead(chatId);
    const { settings } = store.getState();
    const a = account();
    const mentioned =
      Array.isArray(p.mentions) && a && p.mentions.includes(a.accountId) && p.text.includes(`@${settings.myName || ''}`);
    const chat = getChat(store.getState(), chatId);
    if (!(chat.muted && !mentioned)) host('attention', {});
    alert(chatId, mentioned ? `mentioned you: ${p.text}` : previewLine(m), { forced: !!mentioned, from });
  }

  function applyReceipt(from, p) {
    const ids = new Set(p.ids);
    store.updateState((s) => {
      let next = s;
      for (const chatId of Object.keys(s.chats)) {
        if (!belongsToChat(s, chatId, from)) continue;
        next = withChat(next, chatId, (chat) => {
          let c = chat;
          for (const m of chat.msgs) {
            if (m.from !== 'me' || !ids.has(m.id)) continue;
            c = mapMessage(c, m.id, (x) => {
              const status = raiseStatus(x.status, p.status);
              return status === x.status ? x : { ...x, status };
            });
          }
          return c;
        });
      }
      return next;
    });
  }

  // A reaction someone switched on: unread grows unless the chat is open in front, the window
  // asks for attention unless the chat is muted, and the alert names the reaction.
  async function reactionArrived(chatId, from, line) {
    const front = await inFront(chatId);
    if (!front) store.updateState((s) => withChat(s, chatId, (c) => ({ ...c, unread: (c.unread || 0) + 1 })));
    const chat = getChat(store.getState(), chatId);
    if (!chat.muted) host('attention', {});
    alert(chatId, line, { from });
  }

  const FEATURE_KINDS = ['edit', 'delete', 'timer', 'typing', 'profile', 'react'];

  async function applyFromOther(from, p, serverTs) {
    if (p.t !== 'receipt' && p.t !== 'typing' && p.t !== 'pk') await ensureContact(from);
    const state = store.getState();
    const own = getChat(state, from);
    if (own && own.blocked && IGNORED_FROM_BLOCKED.includes(p.t)) return;
    if (FEATURE_KINDS.includes(p.t)) {
      let result = null;
      // A typing indicator alone does not schedule a save.
      store.updateState((s) => {
        result = applyFeatureFromOther(s, from, p, { now: rt.now(), serverTs });
        return result.state;
      }, p.t !== 'typing');
      if (!result) return;
      if (result.dropCopy) dropCopy(result.dropCopy);
      if (result.reaction) await reactionArrived(p.group ? `g:${p.group.id}` : from, from, result.reaction);
      return;
    }
    switch (p.t) {
      case 'msg':
        return receiveMsg(from, p, serverTs);
      case 'receipt':
        return applyReceipt(from, p);
      case 'pk':
        store.updateState((s) => (getContact(s, from) ? upsertContact(s, { id: from, profileKey: p.key }) : s));
        return;
      default:
        // groups, calls and OpenPGP keys are handled by their own parts of the client
        return;
    }
  }

  // ---- the user's own actions from other devices ----
  function ensureChatContact(s, chatId) {
    const a = s.account;
    if (a && chatId === a.accountId) return getContact(s, chatId) ? s : upsertContact(s, { id: chatId, kind: 'self', name: 'Note to Self' });
    if (isAccountId(chatId) && !getContact(s, chatId)) return upsertContact(s, { id: chatId, kind: 'dm', name: 'unknown' });
    return s;
  }

  function applySync(p, device) {
    const chatId = p.chat;
    const inner = p.inner;
    store.updateState((s) => ensureChatContact(s, chatId));
    if (isAccountId(chatId) && !getContact(store.getState(), chatId)?.handle) ensureContact(chatId);
    const a = account();
    switch (inner.t) {
      case 'pk':
        if (a && a.deviceId !== 1 && isProfileKey(inner.key)) store.setSettings({ profileKey: inner.key });
        return;
      case 'flags': {
        const wasBlocked = !!getChat(store.getState(), chatId)?.blocked;
        store.updateState((s) =>
          withChat(s, chatId, (c) => {
            const next = { ...c };
            for (const [k, v] of Object.entries(inner)) {
              if (k === 'v' || k === 't') continue;
              if (v) next[k] = true;
              else delete next[k];
            }
            return next;
          }),
        );
        if (inner.blocked === true && !wasBlocked && rt.onBlocked) rt.onBlocked(chatId);
        return;
      }
      case 'receipt':
        if (inner.status !== 'read') return;
        store.updateState((s) =>
          withChat(s, chatId, (c) => {
            const ids = new Set(inner.ids);
            let changed = false;
            const msgs = c.msgs.map((m) => {
              if (!isIncoming(m) || !ids.has(m.id) || (m.status === 'read' && m.readTold)) return m;
              changed = true;
              return { ...m, status: 'read', readTold: true };
            });
            const incoming = c.msgs.filter(isIncoming);
            const newest = incoming[incoming.length - 1];
            let unread;
            if (newest && ids.has(newest.id)) unread = 0;
            else {
              const lastUnread = incoming.slice(Math.max(0, incoming.length - (c.unread || 0)));
              unread = Math.min(c.unread || 0, lastUnread.filter((m) => !ids.has(m.id)).length);
            }
            if (!changed && unread === c.unread) return c;
            return { ...c, msgs, unread };
          }),
        );
        return;
      case 'msg': {
        const now = rt.now();
        store.updateState((s) =>
          withChat(s, chatId, (c) => {
            const m = { id: inner.id, from: 'me', ts: clampTs(inner.ts, now), text: inner.text, status: 'sent' };
            for (const k of ['meme', 'att', 'reply', 'preview', 'mentions']) if (inner[k] !== undefined) m[k] = inner[k];
            const seconds = expirySeconds(inner.expire, c.timer);
            if (seconds) m.expiresAt = now + seconds * 1000;
            return appendMessage(c, m);
          }),
        );
        return;
      }
      case 'timer':
      case 'react':
      case 'edit':
      case 'delete':
      case 'hide':
      case 'profile': {
        const before = inner.target ? getChat(store.getState(), chatId)?.msgs.find((m) => m.id === inner.target) : null;
        store.updateState((s) => applyFeatureFromOwn(s, chatId, inner, { now: rt.now() }));
        if (before && before.att && before.att.id && (inner.t === 'delete' || inner.t === 'hide')) {
          const after = getChat(store.getState(), chatId)?.msgs.find((m) => m.id === inner.target);
          if (!after || after.deleted) dropCopy(before.att.id);
        }
        return;
      }
      default:
        return;
    }
  }

  // Applies one decrypted plaintext: from the user's own account only `sync`, from anyone else
  // everything but `sync`.
  async function applyPlaintext(from, device, result, serverTs) {
    const payload = decodePayload(result.plaintext);
    const a = account();
    if (a && from === a.accountId) {
      if (result.identityChanged) return;
      if (payload && payload.t === 'sync') applySync(payload, device);
      return;
    }
    if (result.identityChanged) sender.identityChanged(from, result.identityReplaced === true);
    if (payload && payload.t !== 'sync') await applyFromOther(from, payload, serverTs);
  }

  // ---- envelopes ----
  function failureNotice(envelope) {
    const now = rt.now();
    if (envelope.type === 6) {
      if (now - sealedNoticeAt < NOTICE_INTERVAL_MS) return;
      sealedNoticeAt = now;
      store.showToast(NOTICES.sealedToast);
      return;
    }
    const last = lineAt.has(envelope.from) ? lineAt.get(envelope.from) : -Infinity;
    if (now - last < NOTICE_INTERVAL_MS) return;
    lineAt.set(envelope.from, now);
    store.updateState((s) => {
      const next = getContact(s, envelope.from) ? s : upsertContact(s, { id: envelope.from, kind: 'dm', name: 'unknown' });
      return withChat(next, envelope.from, (c) => appendMessage(c, systemMessage(NOTICES.line, now)));
    });
    ensureContactName(envelope.from);
  }

  function ensureContactName(id) {
    const c = getContact(store.getState(), id);
    if (c && c.name !== 'unknown') return;
    const session = rt.session();
    if (!session) return;
    session.api
      .user(id)
      .then((user) => {
        const name = user && cleanText(user.displayName, 64);
        if (!name) return;
        store.updateState((s) => {
          const withHandle = typeof user.handle === 'string' ? upsertContact(s, { id, handle: cleanText(user.handle, 32) }) : s;
          return takeOverName(withHandle, id, name, { now: rt.now() });
        });
      })
      .catch(() => {});
  }

  async function handleEnvelope(envelope, attempt) {
    const journal = envelope.ephemeral ? null : { id: envelope.serverId, ts: envelope.ts };
    const sealed = envelope.type === 6;
    let opened = false;
    try {
      let result;
      let from;
      let device;
      if (sealed) {
        const session = rt.session();
        try {
          if (!session) throw new Error('not connected to the server');
          await session.certificates.get();
        } catch (e) {
          throw new TrustProblem(errorText(e));
        }
        result = await rt.engine.sealedDecrypt({ body: envelope.body, ts: envelope.ts, journal });
        from = result.from;
        device = result.device;
      } else {
        device = envelope.fromDevice || 1;
        result = await rt.engine.decrypt({ name: envelope.from, device, type: envelope.type, body: envelope.body, journal });
        from = envelope.from;
      }
      opened = true;
      await applyPlaintext(from, device, result, envelope.ts);
    } catch (e) {
      if (!isDuplicate(e)) {
        const trust = e instanceof TrustProblem || (sealed && isSealedUntrusted(e));
        if (sealed && trust) {
          const session = rt.session();
          if (session) session.certificates.drop();
        }
        const retriable = !opened && !envelope.ephemeral && (trust || isStorageFailure(e));
        if (retriable && attempt < DECRYPT_RETRIES) {
          rt.log(`receive: ${NOTICES.retrying}`);
          const timer = setTimeout(() => {
            retryTimers.delete(timer);
            rt.queue(() => handleEnvelope(envelope, attempt + 1)).catch((e) => rt.log(`receive: ${errorText(e)}`));
          }, RETRY_STEP_MS * (attempt + 1));
          retryTimers.add(timer);
          return;
        }
        if (retriable && trust) {
          rt.log(`receive: ${NOTICES.stays}`);
          return;
        }
        rt.log(`receive: ${errorText(e)}`);
        if (!envelope.ephemeral) failureNotice(envelope);
      }
    }
    if (!envelope.ephemeral) ack(envelope.serverId);
  }

  function receiveEnvelope(envelope) {
    return rt.queue(() => handleEnvelope(envelope, 0));
  }

  // Messages the engine kept from an earlier run, applied before the connection opens.
  function drainKept() {
    return rt.queue(async () => {
      let entries;
      try {
        entries = await rt.engine.inboxList();
      } catch (e) {
        rt.log(`receive: ${NOTICES.kept}: ${errorText(e)}`);
        return;
      }
      const applied = [];
      for (const entry of entries) {
        try {
          await applyPlaintext(entry.from, entry.device, entry, entry.ts);
          applied.push(entry.id);
        } catch (e) {
          rt.log(`receive: ${NOTICES.kept}: ${errorText(e)}`);
        }
      }
      if (applied.length && (await store.saveNow())) {
        try {
          await rt.engine.inboxDone(applied);
        } catch (e) {
          rt.log(`receive: inbox cleanup failed: ${errorText(e)}`);
        }
      }
    });
  }

  // ---- delivery receipts ----
  function queueReceipt(from, id) {
    if (!receipts.has(from)) receipts.set(from, []);
    receipts.get(from).push(id);
    if (!receiptTimer) receiptTimer = setTimeout(flushReceipts, RECEIPT_WINDOW_MS);
  }

  async function flushReceipts() {
    clearTimeout(receiptTimer);
    receiptTimer = null;
    if (receiptsFlushing) return;
    receiptsFlushing = true;
    try {
      const jobs = [...receipts.entries()];
      receipts.clear();
      await Promise.all(
        jobs.map(async ([to, ids]) => {
          const back = [];
          for (const part of chunks(ids, RECEIPT_CHUNK)) {
            const session = rt.session();
            const wasOpen = !!session && session.connection.isOpen();
            try {
              await sender.sendToAccount(to, { v: 1, t: 'receipt', ids: part, status: 'delivered' });
              receiptFailures.delete(to);
            } catch {
              back.push(...part);
              if (wasOpen) receiptFailures.set(to, (receiptFailures.get(to) || 0) + 1);
            }
          }
          if (!back.length) return;
          if ((receiptFailures.get(to) || 0) >= RECEIPT_MAX_FAILURES) {
            receiptFailures.delete(to);
            return;
          }
          receipts.set(to, [...back, ...(receipts.get(to) || [])]);
        }),
      );
    } finally {
      receiptsFlushing = false;
    }
  }

  // ---- reading ----
  function markRead(chatId) {
    const state = store.getState();
    const chat = getChat(state, chatId);
    if (!chat) return;
    const incoming = chat.msgs.filter(isIncoming);
    const copy = incoming.slice(-READ_COPY_MAX).filter((m) => !m.readTold).map((m) => m.id);
    const contact = getContact(state, chatId);
    const invite = !!(contact && contact.invitedBy);
    const sendReceipts = state.settings.receipts && !chat.blocked && !invite;
    const bySender = new Map();
    if (sendReceipts) {
      for (const m of incoming) {
        if (m.status === 'read') continue;
        if (!bySender.has(m.from)) bySender.set(m.from, []);
        bySender.get(m.from).push(m);
      }
    }
    const toldSet = new Set(copy);
    store.updateState((s) =>
      withChat(s, chatId, (c) => {
        const msgs = toldSet.size || bySender.size
          ? c.msgs.map((m) => {
              if (!isIncoming(m)) return m;
              const tell = toldSet.has(m.id) && !m.readTold;
              const read = sendReceipts && m.status !== 'read';
              if (!tell && !read) return m;
              const next = { ...m };
              if (tell) next.readTold = true;
              if (read) next.status = 'read';
              return next;
            })
          : c.msgs;
        if (msgs === c.msgs && c.unread === 0) return c;
        return { ...c, msgs, unread: 0 };
      }),
    );
    for (const part of chunks(copy, RECEIPT_CHUNK)) sender.syncToOwnDevices(chatId, { v: 1, t: 'receipt', ids: part, status: 'read' });
    for (const [to, msgs] of bySender) {
      for (const part of chunks(msgs, RECEIPT_CHUNK)) {
        sender.sendToAccount(to, { v: 1, t: 'receipt', ids: part.map((m) => m.id), status: 'read' }).catch(() => {
          const before = new Map(part.map((m) => [m.id, m.status]));
          store.updateState((s) =>
            withChat(s, chatId, (c) => ({
              ...c,
              msgs: c.msgs.map((m) => {
                if (!before.has(m.id) || m.status !== 'read') return m;
                const next = { ...m };
                if (before.get(m.id) === undefined) delete next.status;
                else next.status = before.get(m.id);
                return next;
              }),
            })),
          );
        });
      }
    }
  }

  function reset() {
    clearTimeout(ackTimer);
    ackTimer = null;
    batch.length = 0;
    ackBackoff = ACK_BACKOFF_START_MS;
    clearTimeout(receiptTimer);
    receiptTimer = null;
    receipts.clear();
    receiptFailures.clear();
    for (const timer of retryTimers) clearTimeout(timer);
    retryTimers.clear();
  }

  return {
    receiveEnvelope,
    applyPlaintext,
    drainKept,
    flushAcks,
    flushReceipts,
    markRead,
    reset,
    // for tests
    pendingAcks: () => batch.slice(),
    pendingReceipts: () => new Map([...receipts].map(([k, v]) => [k, v.slice()])),
  };
}
