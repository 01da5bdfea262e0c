// The client core for one page: the engine queue, the send and receive pipelines, the session
// with its on-connect and periodic work, and the actions the screens call.
import { createSessionManager } from '../net/session.js';
import { openPatch } from '../ui/routes.js';
import { getChat } from '../state/chats.js';
import { createEngine, createQueue } from './engine.js';
import { errorText } from './errors.js';
import { createSender } from './send.js';
import { createReceiver } from './receive.js';
import { createSealedUpkeep } from './sealed.js';
import { createPreKeyUpkeep } from './prekeys.js';
import { createInvites } from './invites.js';
import { createAccount, createLog } from './setup.js';
import { createComposer } from './compose.js';
import { createChatSettings } from './chat-settings.js';

export const PROFILE_TEXTS = Object.freeze({
  empty: 'name cannot be empty',
  saved: 'profile saved · your name goes only to the people you write to, end-to-end encrypted',
  local: 'profile saved on this device',
});

function pageFocused() {
  return typeof document !== 'undefined' && document.visibilityState === 'visible' && document.hasFocus();
}

// options: store, call (host), version, WebSocketImpl, fetchImpl, now, log, appName, translate
export function createClient({
  store,
  call,
  version,
  WebSocketImpl,
  fetchImpl,
  now = () => Date.now(),
  log = (line) => console.error(line),
  appName = 'Tessaline',
  translate = (s) => s,
}) {
  let manager = null;
  const rt = {
    store,
    call,
    engine: createEngine(call),
    queue: createQueue(),
    session: () => (manager ? manager.current() : null),
    sealed: { serverSeals: false, identifiedOnly: new Set() },
    now,
    log,
    appName,
    translate,
    // The host says whether the window is in front; when it cannot, the page's own focus decides.
    focused: () =>
      Promise.resolve()
        .then(() => call('focused', {}))
        .then(
          (v) => v === true,
          () => pageFocused(),
        ),
  };
  const sender = createSender(rt);
  rt.sender = sender;
  const receiver = createReceiver(rt);
  const sealedUpkeep = createSealedUpkeep(rt);
  rt.onBlocked = () => sealedUpkeep.rotate().catch((e) => log(`sealed: ${errorText(e)}`));
  const prekeys = createPreKeyUpkeep({ store, engine: rt.engine, session: rt.session, now, log });
  const invites = createInvites({ session: rt.session, now });
  const composer = createComposer(rt);
  const chatSettings = createChatSettings(rt);
  rt.offerPicture = (personId) => chatSettings.offerPicture(personId);

  const step = async (name, job) => {
    try {
      await job();
    } catch (e) {
      log(`${name}: ${errorText(e)}`);
    }
  };

  manager = createSessionManager({
    store,
    call,
    version,
    WebSocketImpl,
    fetchImpl,
    hooks: {
      drain: () => {
        chatSettings.startExpiry();
        return receiver.drainKept();
      },
      envelope: (envelope) => {
        receiver.receiveEnvelope(envelope).catch((e) => log(`receive: ${errorText(e)}`));
      },
      connected: async () => {
        await step('sealed', () => sealedUpkeep.onConnect(rt.session()));
        await step('resend', () => sender.resendSweep());
        await step('sync', () => sender.flushSync());
        await step('receipts', () => receiver.flushReceipts());
        await step('picture', async () => chatSettings.pictureUpkeep());
        await prekeys.upkeep().catch(() => {});
      },
      periodic: async () => {
        await step('resend', () => sender.resendSweep());
        await step('sync', () => sender.flushSync());
        await step('receipts', () => receiver.flushReceipts());
      },
      stopped: () => {
        chatSettings.stopExpiry();
        sender.reset();
        receiver.reset();
        rt.sealed.serverSeals = false;
        rt.sealed.identifiedOnly.clear();
        invites.forget();
      },
    },
  });

  function openChat(id) {
    const { ui } = store.getState();
    const chat = getChat(store.getState(), id);
    const patch = openPatch(ui, 'thread', { active: id });
    const points = (msgId) => !!chat && chat.msgs.some((m) => m.id === msgId);
    if (ui.replyTo && !points(ui.replyTo)) patch.replyTo = '';
    if (ui.editId && (ui.editChat !== id || !points(ui.editId))) Object.assign(patch, { editId: '', editChat: '', editBefore: '' });
    store.setUi(patch);
    receiver.markRead(id);
  }

  // The window came to the front or the page became visible: the open chat is read.
  function front() {
    const { ui } = store.getState();
    if (ui.screen === 'thread' && ui.active) receiver.markRead(ui.active);
  }

  async function saveProfile(name, about) {
    const clean = String(name ?? '').trim();
    if (!clean) {
      store.showToast(PROFILE_TEXTS.empty);
      return false;
    }
    store.setSettings({ myName: clean.slice(0, 64), myAbout: String(about ?? '').slice(0, 80) });
    const session = rt.session();
    try {
      if (!session) throw new Error('offline');
      await session.api.updateMe(store.getState().account.handle);
      store.showToast(PROFILE_TEXTS.saved);
    } catch {
      store.showToast(PROFILE_TEXTS.local);
    }
    return true;
  }

  function newAccount(form, onLog) {
    const logLines = createLog(onLog);
    return createAccount(form, { engine: rt.engine, store, startSession: () => manager.start(), log: logLines, fetchImpl });
  }

  return {
    ...composer,
    ...chatSettings,
    session: manager,
    engine: rt.engine,
    sealed: rt.sealed,
    sender,
    receiver,
    rotateProfileKey: () => sealedUpkeep.rotate(),
    prekeys,
    invites,
    openChat,
    front,
    saveProfile,
    newAccount,
    sendText: (chatId, text, options) => sender.sendText(chatId, text, options),
    retry: (chatId, id) => sender.retry(chatId, id),
    typing: (chatId) => sender.typing(chatId),
    markRead: (chatId) => receiver.markRead(chatId),
  };
}
