// The page's one client-state store, wired to the host and the translation table.
import { createStore } from './store.js';
import { host } from '../host.js';
import { translate } from '../ui/i18n.js';

export const store = createStore({ host, translate });

export const {
  getState,
  updateState,
  setUi,
  setSettings,
  subscribe,
  scheduleSave,
  saveNow,
  suspendSaving,
  resumeSaving,
  loadState,
  resetState,
  showToast,
} = store;

export * from './chats.js';
