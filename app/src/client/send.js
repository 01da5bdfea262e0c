// The sending half: fan-out to every device of every recipient (sealed or identified per device),
// message statuses with delivery memory, the own-device sync queue, the resend sweep and retries.
import { SendError } from '../net/connection.js';
import { encodePayload } from '../proto/codec.js';
import { alertFor } from '../proto/alert.js';
import { isProfileKey } from '../proto/validate.js';
import { getChat, getContact, mapMessage, upsertContact, withChat, appendMessage } from '../state/chats.js';
import { accessKey } from './access.js';
import { errorCode, errorText, isIdentityError, isTransientCode, isUntrusted } from './errors.js';
import { applyStatus, systemMessage } from './messages.js';
import { memeText, replyQuote } from './rules/compose.js';
import { typingDue, typingPayload, typingRecipients } from './rules/typing.js';
import { DEFAULT_TIMER_S, defaultTimerDue, setChatTimer, timerPayload } from './rules/expiry.js';

export const FAN_OUT_PASSES = 3;
export { TYPING_EVERY_MS } from './rules/typing.js';
export const SYNC_QUEUE_MAX = 500;
export const SYNC_MAX_TRIES = 20;
export const SEALED_FALLBACK = ['identified_only', 'bad_access', 'no_certificate', 'queue_full'];
export const OWN_DEVICE_WARNING =
  "your server lists a device on your account that isn't yours. it gets nothing; check Settings › Keys & Devices › linked devices";

// Texts of the sending guards and results.
export const TEXTS = Object.freeze({
  blocked: 'unblock this contact to send messages',
  invite: 'accept the group invite first',
  ended: 'this group was deleted by its owner',
  identityPerson: 'safety number changed: tap the red bar and verify before sending',
  identityGroup: 'safety number changed for {names}: verify them in their chat before sending here',
  identityFailed: 'safety number changed for {names}: verify them, then tap the message to send',
  noteFailed: "couldn't copy the note to your other devices: {message}. tap it to retry",
  partial: "couldn't reach everyone: {message}",
  failed: "couldn't send: {message}. tap the message to retry",
  firstChange: 'safety number changed · sending to them is paused until you verify',
  againChange: 'safety number changed again · verify before trusting what they send',
});

const isGroupId = (id) => typeof id === 'string' && id.startsWith('g:');

// rt: { store, engine, queue, session(), sealed: { serverSeals, identifiedOnly }, now(), log() }
export function createSender(rt) {
  const { store } = rt;
  const memory = new Map(); // message id -> Map(recipient -> Set(device))
  const sending = new Set(); // message ids being sent now
  let lastNewTs = 0; // the newest own message's time: a burst in one millisecond keeps its order
  const syncQueue = [];
  let flushing = false;
  let sweeping = false;
  let warned = false;

  const account = () => store.getState().account;
  const isSelf = (to, device) => {
    const a = account();
    return !!a && to === a.accountId && device === a.deviceId;
  };

  function ownWarning() {
    if (warned) return;
    warned = true;
    store.showToast(OWN_DEVICE_WARNING);
  }

  function needSession() {
    const session = rt.session();
    if (!session) throw new SendError('offline', 'not connected to the server');
    return session;
  }

  // Makes sure a session exists, then runs the engine step; both on the engine queue, with the
  // bundle fetched outside it.
  async function engineStep(session, to, device, step) {
    const ready = await rt.queue(() => rt.engine.hasSession(to, device));
    let bundle = null;
    if (!ready) bundle = await session.api.bundle(to, device);
    return rt.queue(async () => {
      if (bundle && !(await rt.engine.hasSession(to, device))) await rt.engine.processBundle(to, bundle);
      return step();
    });
  }

  function sealedAllowed(session, to, device, alert) {
    const a = account();
    if (!rt.sealed.serverSeals || !a || to === a.accountId || a.isAdmin) return false;
    if (!session.devices.has(to, device, 'sealed')) return false;
    if (alert === 'call' || alert === 'callEnd' || rt.sealed.identifiedOnly.has(to)) return false;
    const contact = getContact(store.getState(), to);
    return !!contact && isProfileKey(contact.profileKey);
  }

  async function sendSealed(session, to, device, plaintext, ephemeral, alert) {
    let certificate;
    try {
      certificate = (await session.certificates.get()).certificate;
    } catch (e) {
      throw new SendError('no_certificate', `no sender certificate: ${errorText(e)}`);
    }
    const contact = getContact(store.getState(), to);
    const key = await accessKey(contact.profileKey);
    const ct = await engineStep(session, to, device, () => rt.engine.sealedEncrypt(to, device, plaintext, certificate));
    const reply = await session.api.sealedSend({ to, device, accessKey: key, body: ct.body, ephemeral, alert });
    return reply && Array.isArray(reply.devices) ? reply.devices : undefined;
  }

  // One payload to one device. Resolves to the account's current device list when the reply names it.
  async function sendToDevice(to, device, payload, { ephemeral = false, invite = false } = {}) {
    const session = needSession();
    if (!session.connection.isOpen()) throw new SendError('offline', 'not connected to the server');
    const state = store.getState();
    let body = payload;
    if (payload.t === 'msg' && payload.pk) {
      const chat = getChat(state, to);
      if (chat && chat.blocked) {
        body = { ...payload };
        delete body.pk;
      }
    }
    const a = account();
    const alert = ephemeral ? 'none' : alertFor(body, { invite, toOwnAccount: !!a && to === a.accountId });
    const plaintext = encodePayload(body, { padded: session.devices.has(to, device, 'pad') });
    if (sealedAllowed(session, to, device, alert)) {
      try {
        return await sendSealed(session, to, device, plaintext, ephemeral, alert);
      } catch (e) {
        const code = errorCode(e);
        if (!SEALED_FALLBACK.includes(code)) throw e;
        if (code === 'identified_only') rt.sealed.identifiedOnly.add(to);
        if (code === 'bad_access') {
          store.updateState((s) => {
            const index = s.contacts.findIndex((c) => c.id === to);
            if (index < 0 || !s.contacts[index].profileKey) return s;
            const contacts = s.contacts.slice();
            const contact = { ...contacts[index] };
            delete contact.profileKey;
            contacts[index] = contact;
            return { ...s, contacts };
          });
        }
      }
    }
    const ct = await engineStep(session, to, device, () => rt.engine.encrypt(to, device, plaintext));
    const reply = await session.connection.send(to, ct.type, ct.body, ephemeral, device, alert);
    return reply && Array.isArray(reply.devices) ? reply.devices : undefined;
  }

  // Fans a payload out to every device of one account; `done` collects the devices that confirmed.
  async function sendToAccount(to, payload, { ephemeral = false, done = new Set(), refresh = false, invite = false } = {}) {
    const session = needSession();
    let list = (await session.devices.lookup(to, { force: refresh })).devices;
    const finished = () => list.every((d) => done.has(d) || isSelf(to, d));
    for (let pass = 0; pass < FAN_OUT_PASSES; pass++) {
      let first = null;
      for (const device of list.slice()) {
        if (done.has(device) || isSelf(to, device)) continue;
        try {
          const current = await sendToDevice(to, device, payload, { ephemeral, invite });
          done.add(device);
          if (current) {
            session.devices.replaceDevices(to, current);
            list = current;
          }
        } catch (e) {
          if (errorCode(e) === 'no_device') {
            try {
              list = (await session.devices.lookup(to, { force: true })).devices;
            } catch (refreshError) {
              if (!first) first = refreshError;
            }
          } else if (!first) {
            first = e;
          }
        }
      }
      if (finished()) return done;
      if (first) throw first;
    }
    throw new SendError('timeout', 'not every device got it yet');
  }

  function setStatus(chatId, id, status, options) {
    store.updateState((s) => withChat(s, chatId, (chat) => mapMessage(chat, id, (m) => applyStatus(m, status, options))));
  }

  function findMessage(chatId, id) {
    const chat = getChat(store.getState(), chatId);
    return chat ? chat.msgs.find((m) => m.id === id) : undefined;
  }

  function contactName(id) {
    const c = getContact(store.getState(), id);
    return c && c.name ? c.name : 'someone';
  }

  // A peer's identity key changed: mark the chat and say so, once per change.
  function identityChanged(peer, replaced = false) {
    store.updateState((s) => {
      const chat = getChat(s, peer);
      if (chat && chat.identityChanged && !replaced) return s;
      let next = s;
      if (!getContact(next, peer)) next = upsertContact(next, { id: peer, kind: 'dm', name: 'unknown' });
      const again = !!(chat && chat.identityChanged);
      const line = systemMessage(again ? TEXTS.againChange : TEXTS.firstChange, rt.now());
      return withChat(next, peer, (c) => appendMessage({ ...c, identityChanged: true, verified: false }, line));
    });
  }

  function buildMsgPayload(state, chatId, m) {
    const p = { v: 1, t: 'msg', id: m.id, ts: m.ts, text: m.text || '' };
    if (m.meme) p.meme = m.meme;
    if (m.att) p.att = m.att;
    if (m.reply) p.reply = m.reply;
    if (m.preview) p.preview = m.preview;
    if (Array.isArray(m.mentions) && m.mentions.length) p.mentions = m.mentions;
    if (isGroupId(chatId)) {
      const g = getContact(state, chatId);
      const a = state.account;
      if (g) {
        p.group = { id: chatId.slice(2), name: g.name, members: [a.accountId, ...(g.members || [])] };
        if (g.owner) p.group.owner = g.owner;
        if (Array.isArray(g.pending) && g.pending.length) p.group.pending = g.pending.slice();
      }
    }
    if (typeof m.expiresAt === 'number') p.expire = Math.max(1, Math.round((m.expiresAt - m.ts) / 1000));
    if (state.settings.myName) p.name = state.settings.myName;
    if (isProfileKey(state.settings.profileKey)) p.pk = state.settings.profileKey;
    return p;
  }

  function recipientsOf(state, chatId) {
    if (isGroupId(chatId)) {
      const g = getContact(state, chatId);
      return g && Array.isArray(g.members) ? g.members.slice() : [];
    }
    return [chatId];
  }

  function memoryFor(id, recipient) {
    if (!memory.has(id)) memory.set(id, new Map());
    const perMessage = memory.get(id);
    if (!perMessage.has(recipient)) perMessage.set(recipient, new Set());
    return perMessage.get(recipient);
  }

  async function sendNote(chatId, m, payload) {
    const own = account().accountId;
    try {
      await sendToAccount(own, { v: 1, t: 'sync', chat: own, inner: payload }, { refresh: true, done: memoryFor(m.id, own) });
      memory.delete(m.id);
      setStatus(chatId, m.id, 'sent');
    } catch (e) {
      if (isTransientCode(errorCode(e))) return;
      if (isUntrusted(e)) {
        memory.delete(m.id);
        setStatus(chatId, m.id, 'sent');
        ownWarning();
        return;
      }
      setStatus(chatId, m.id, 'failed');
      store.showToast(TEXTS.noteFailed, { message: errorText(e) });
    }
  }

  async function deliver(chatId, m) {
    const state = store.getState();
    const payload = buildMsgPayload(state, chatId, m);
    if (state.account && chatId === state.account.accountId) return sendNote(chatId, m, payload);
    const group = isGroupId(chatId);
    const recipients = recipientsOf(state, chatId);
    for (const r of recipients) {
      store.updateState((s) => {
        const c = getContact(s, r);
        return c && c.kind === 'dm' && !c.known ? upsertContact(s, { id: r, known: true }) : s;
      });
    }
    const wasSent = m.status === 'sent' || m.status === 'delivered' || m.status === 'read';
    const results = await Promise.all(
      recipients.map((r) =>
        sendToAccount(r, payload, { done: memoryFor(m.id, r) }).then(
          () => ({ r, ok: true }),
          (error) => ({ r, ok: false, error }),
        ),
      ),
    );
    const gone = (e) => {
      const code = errorCode(e);
      return code === 'no_recipient' || (group && (code === 'not_found' || code === 'no_keys'));
    };
    const failures = results.filter((x) => !x.ok && !gone(x.error));
    const identity = failures.filter((x) => isIdentityError(x.error));
    if (identity.length) {
      for (const x of identity) identityChanged(x.r);
      setStatus(chatId, m.id, 'failed');
      store.showToast(TEXTS.identityFailed, { names: identity.map((x) => contactName(x.r)).join(', ') });
      return;
    }
    // Every outgoing message also offers the own picture to the people it went to.
    if (rt.offerPicture) for (const x of results) if (x.ok && !isGroupId(x.r)) rt.offerPicture(x.r);
    if (failures.length === 0) {
      memory.delete(m.id);
      setStatus(chatId, m.id, 'sent');
      if (!wasSent) syncToOwnDevices(chatId, payload);
      return;
    }
    const first = failures[0].error;
    const code = errorCode(first);
    if (isTransientCode(code)) {
      const reachedAll = results.every((x) => x.ok || gone(x.error) || memoryFor(m.id, x.r).size > 0);
      if (reachedAll) {
        setStatus(chatId, m.id, 'sent', { pending: true });
        if (!wasSent) syncToOwnDevices(chatId, payload);
      } else {
        setStatus(chatId, m.id, 'sending');
      }
      return;
    }
    setStatus(chatId, m.id, 'failed');
    store.showToast(wasSent ? TEXTS.partial : TEXTS.failed, { message: errorText(first) });
  }

  // Sends one chat message and drives its status; one message id is never sent twice at once.
  async function sendChatMessage(chatId, id) {
    if (sending.has(id)) return;
    const m = findMessage(chatId, id);
    if (!m || m.from !== 'me') return;
    sending.add(id);
    try {
      await deliver(chatId, m);
    } catch (e) {
      rt.log(`send: ${errorText(e)}`);
    } finally {
      sending.delete(id);
    }
  }

  function syncToOwnDevices(chatId, inner) {
    syncQueue.push({ chat: chatId, inner, tries: 0, done: new Set() });
    while (syncQueue.length > SYNC_QUEUE_MAX) syncQueue.shift();
    flushSync();
  }

  async function flushSync() {
    const session = rt.session();
    if (flushing || !session || !session.connection.isOpen()) return;
    flushing = true;
    try {
      while (syncQueue.length) {
        const entry = syncQueue[0];
        const own = account();
        if (!own) break;
        let others;
        try {
          others = (await session.devices.lookup(own.accountId)).devices.filter((d) => d !== own.deviceId);
        } catch {
          break;
        }
        if (others.length === 0) {
          syncQueue.shift();
          continue;
        }
        try {
          await sendToAccount(own.accountId, { v: 1, t: 'sync', chat: entry.chat, inner: entry.inner }, { done: entry.done });
          syncQueue.shift();
        } catch (e) {
          if (isUntrusted(e)) {
            ownWarning();
            syncQueue.shift();
            continue;
          }
          entry.tries += 1;
          if (entry.tries >= SYNC_MAX_TRIES) syncQueue.shift();
          break;
        }
      }
    } finally {
      flushing = false;
    }
  }

  // Sends again every own message still marked sending or pending.
  async function resendSweep() {
    const session = rt.session();
    if (sweeping || !session || !session.connection.isOpen()) return;
    sweeping = true;
    try {
      const state = store.getState();
      for (const chatId of Object.keys(state.chats)) {
        const chat = state.chats[chatId];
        const contact = getContact(state, chatId);
        if (chat.blocked || (contact && contact.invitedBy)) continue;
        for (const m of chat.msgs) {
          if (m.from !== 'me' || m.system || m.upload) continue;
          if (m.status === 'sending' || m.pending === true) await sendChatMessage(chatId, m.id);
        }
      }
    } finally {
      sweeping = false;
    }
  }

  // A tap on a failed own message.
  function retry(chatId, id) {
    const state = store.getState();
    const chat = getChat(state, chatId);
    const contact = getContact(state, chatId);
    if (!chat || chat.blocked || (contact && contact.invitedBy)) return false;
    const m = chat.msgs.find((x) => x.id === id);
    if (!m || m.from !== 'me' || m.status !== 'failed' || m.upload === false) return false;
    setStatus(chatId, id, 'sending');
    if (!m.upload) sendChatMessage(chatId, id);
    return true;
  }

  // The reason a new message cannot be written in this chat, or ''.
  function guard(chatId) {
    const state = store.getState();
    const chat = getChat(state, chatId);
    const contact = getContact(state, chatId);
    if (chat && chat.blocked) return { text: TEXTS.blocked };
    if (contact && contact.invitedBy) return { text: TEXTS.invite };
    if (contact && contact.ended) return { text: TEXTS.ended };
    if (isGroupId(chatId)) {
      const changed = recipientsOf(state, chatId).filter((r) => {
        const c = getChat(state, r);
        return c && c.identityChanged;
      });
      if (changed.length) return { text: TEXTS.identityGroup, values: { names: changed.map(contactName).join(', ') } };
    } else if (chat && chat.identityChanged) {
      return { text: TEXTS.identityPerson };
    }
    return null;
  }

  // Tells the chat's people (except blocked ones; nobody with `ownOnly`) and the own devices
  // the chat's timer.
  function sendTimerPayload(chatId, seconds, ownOnly = false) {
    const payload = timerPayload(chatId, seconds);
    const state = store.getState();
    for (const r of ownOnly ? [] : recipientsOf(state, chatId)) {
      if (getChat(state, r)?.blocked) continue;
      sendToAccount(r, payload).catch((e) => rt.log(`send: timer: ${errorText(e)}`));
    }
    syncToOwnDevices(chatId, payload);
  }

  // Stores a new own message (after the sending guards and the default timer) and sends it;
  // returns false (after saying why) when the chat refuses it.
  function createOutgoing(chatId, fields) {
    const refused = guard(chatId);
    if (refused) {
      store.showToast(refused.text, refused.values);
      return false;
    }
    const state = store.getState();
    const now = Math.max(rt.now(), lastNewTs + 1);
    lastNewTs = now;
    const self = state.account && chatId === state.account.accountId;
    if (defaultTimerDue(state, chatId)) {
      store.updateState((s) => setChatTimer(s, chatId, DEFAULT_TIMER_S, now));
      sendTimerPayload(chatId, DEFAULT_TIMER_S, self);
    }
    const timer = getChat(store.getState(), chatId)?.timer;
    const m = { id: crypto.randomUUID(), from: 'me', ts: now, ...fields, status: 'sending' };
    if (timer > 0) m.expiresAt = now + timer * 1000;
    store.updateState((s) => withChat(s, chatId, (c) => appendMessage(c, m)));
    sendNew(chatId, m.id);
    return true;
  }

  // A new text message. `reply` names the message answered (its id, or a quote carrying its id):
  // the quote is built from the message as it stands here.
  function sendText(chatId, text, { reply } = {}) {
    const body = String(text ?? '').trim();
    if (!body) return false;
    const fields = { text: body };
    const replyId = typeof reply === 'string' ? reply : reply && typeof reply.id === 'string' ? reply.id : '';
    if (replyId) {
      const quote = replyQuote(store.getState(), chatId, replyId);
      if (quote) fields.reply = quote;
    }
    return createOutgoing(chatId, fields);
  }

  // A meme card from the emoji sheet: { e, bg, top, bottom }.
  function sendMeme(chatId, card) {
    if (!card || typeof card.e !== 'string') return false;
    const meme = { e: card.e, bg: card.bg, top: card.top || '', bottom: card.bottom || '' };
    return createOutgoing(chatId, { text: memeText(meme), meme });
  }

  // A new message goes out only once it is stored, so a crash right after cannot leave the other
  // side with a message this computer forgot.
  function sendNew(chatId, id) {
    store.saveNow().then(() => sendChatMessage(chatId, id));
  }

  // The user is typing: at most one broadcast per 3 s across all chats, never to blocked people,
  // invites or Note to Self; sent ephemeral, failures are ignored.
  let typedAt = -Infinity;
  function typing(chatId) {
    const state = store.getState();
    const now = rt.now();
    if (!typingDue(state, chatId, typedAt, now)) return false;
    typedAt = now;
    const payload = typingPayload(chatId);
    for (const r of typingRecipients(state, chatId)) sendToAccount(r, payload, { ephemeral: true }).catch(() => {});
    return true;
  }

  function reset() {
    memory.clear();
    syncQueue.length = 0;
    warned = false;
  }

  return {
    sendToDevice,
    sendToAccount,
    sendChatMessage,
    syncToOwnDevices,
    flushSync,
    resendSweep,
    retry,
    guard,
    sendText,
    sendMeme,
    recipientsOf,
    typing,
    identityChanged,
    setStatus,
    buildMsgPayload,
    reset,
    // for tests and the screens
    memory,
    syncQueue,
  };
}
