// Start-up: load the stored state, apply theme and language, pick the first screen, start the
// session, and wire the host's window events.
import { LOCAL_KEYS, takeLocal } from '../state/local.js';
import { chooseLanguage, setLanguage, t } from './i18n.js';
import { paintTheme, rememberTheme, themeColors } from './theme.js';
import { clearDateCaches } from './format.js';
import { backPatch, openPatch } from './routes.js';
import { totalUnread } from '../state/chats.js';

function preferredLanguages() {
  return typeof navigator !== 'undefined' ? navigator.languages || [navigator.language] : [];
}

// Repaints and remembers the theme and follows the language whenever the settings change.
function followSettings(store) {
  let last = null;
  const apply = (state) => {
    const s = state.settings;
    if (s === last) return;
    const before = last;
    last = s;
    if (!before || before.accent !== s.accent || before.customColor !== s.customColor) {
      const colors = themeColors(s);
      paintTheme(colors);
      rememberTheme(colors);
    }
    if (!before || before.language !== s.language) setLanguage(chooseLanguage(s.language, preferredLanguages()));
  };
  apply(store.getState());
  store.subscribe(apply);
}

// Tells the host the unread count for the window badge whenever it changes.
function followBadge(store, call) {
  let last = -1;
  store.subscribe((state) => {
    if (!state.account) return;
    const messages = totalUnread(state.chats, state.contacts);
    if (messages === last) return;
    last = messages;
    call('unread', { messages, calls: 0, update: '' }).catch(() => {});
  });
}

export function askConfirm(store, { title = '', question, note = '', yes = '', danger = false }) {
  return new Promise((resolve) => {
    const previous = store.getState().ui.confirm;
    if (previous && previous.resolve) previous.resolve(false);
    store.setUi({ sheet: 'confirm', confirm: { title, question, note, yes: yes || t('YES'), danger, resolve } });
  });
}

function wireWindow(store, session, call, front) {
  window.addEventListener('lw-close-requested', () => {
    call('closeAction')
      .then((reply) => store.setUi({ sheet: 'closeAsk', closeTray: !(reply && reply.tray === false) }))
      .catch(() => store.setUi({ sheet: 'closeAsk', closeTray: true }));
  });
  window.addEventListener('lw-open-chat', (event) => {
    const id = event.detail;
    const { ui } = store.getState();
    if (typeof id !== 'string' || ui.screen === 'lock' || ui.screen === 'setup') return;
    store.setUi(openPatch(ui, 'thread', { active: id }));
    front();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    clearDateCaches();
    session.visible();
    front();
  });
  window.addEventListener('lw-window-front', () => front());
  // The app is about to quit: what is not saved yet is saved first.
  window.addEventListener('lw-before-quit', (event) => {
    if (event.detail && typeof event.detail.waitUntil === 'function') event.detail.waitUntil(store.saveNow());
  });
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const { ui } = store.getState();
    if (!ui.sheet && !ui.viewer && !ui.whatsNew && !ui.doc) return;
    if (ui.doc && !ui.whatsNew && !ui.viewer && !ui.sheet) {
      store.setUi({ doc: null });
      return;
    }
    if (ui.sheet === 'confirm' && ui.confirm && ui.confirm.resolve) ui.confirm.resolve(false);
    store.setUi(backPatch(ui));
  });
}

export async function boot({ store, session, call, front = () => {} }) {
  wireWindow(store, session, call, front);
  const ok = await store.loadState();
  if (!ok) return false;
  followSettings(store);
  followBadge(store, call);
  const state = store.getState();
  if (takeLocal(LOCAL_KEYS.pinResetAfterRestore) === '1' && state.account) {
    store.updateState((s) => {
      const settings = { ...s.settings, lock: false, pinFails: 0, pinLockedUntil: 0, biometric: false };
      delete settings.pinHash;
      delete settings.pinSalt;
      return { ...s, settings };
    });
    store.showToast('screen lock is off: set a new PIN in settings › privacy');
  }
  const now = store.getState();
  if (now.account) {
    const locked = now.settings.lock && now.settings.pinHash;
    store.setUi(locked ? { screen: 'lock', lockFrom: 'chats' } : { screen: 'chats' });
    session.start();
  }
  return true;
}
