// The client state store: one immutable record changed only through updateState, listeners,
// and saving to the host's secure storage with a debounce.
import { STATE_KEY, defaultUi, emptyState } from './defaults.js';
import { migrateStored } from './migrate.js';

export const SAVE_DEBOUNCE_MS = 400;
export const TOAST_MS = 2200;
export const PERSISTED = ['account', 'settings', 'contacts', 'chats'];

// host: { call(method, args) }; translate: text -> shown text; log: line -> void
export function createStore({ host, translate = (s) => s, log = (line) => console.error(line) } = {}) {
  let state = emptyState();
  const listeners = new Set();
  let saveTimer = null;
  let toastTimer = null;
  let suspended = true; // until the stored state has been read
  let lastSaved = null;
  let chain = Promise.resolve();

  const getState = () => state;

  function persistedChanged(a, b) {
    return PERSISTED.some((k) => a[k] !== b[k]);
  }

  function updateState(fn, persist = true) {
    const before = state;
    const next = fn(before);
    if (next === before || next === undefined) return;
    state = next;
    for (const listener of [...listeners]) listener(state);
    if (persist && state.loaded && persistedChanged(before, state)) scheduleSave();
  }

  function setUi(patch) {
    updateState((s) => {
      const ui = { ...s.ui, ...patch };
      if (ui.screen === 'lock') {
        ui.viewer = null;
        ui.doc = null;
      }
      return { ...s, ui };
    });
  }

  function setSettings(patch) {
    updateState((s) => ({ ...s, settings: { ...s.settings, ...patch } }));
  }

  function subscribe(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  // A save follows at most 400 ms after the first unsaved change: the timer is not restarted
  // by later changes, so steady activity (a burst of arriving messages) cannot put saving off.
  function scheduleSave() {
    if (saveTimer) return;
    saveTimer = setTimeout(() => {
      saveTimer = null;
      saveNow();
    }, SAVE_DEBOUNCE_MS);
  }

  async function attemptSave() {
    if (suspended) return false;
    const snapshot = state;
    if (lastSaved && PERSISTED.every((k) => lastSaved[k] === snapshot[k])) return true;
    const doc = { account: snapshot.account, settings: snapshot.settings, contacts: snapshot.contacts, chats: snapshot.chats };
    try {
      await host.call('secureSet', { key: STATE_KEY, value: JSON.stringify(doc) });
    } catch {
      log('saving state failed');
      scheduleSave();
      return false;
    }
    lastSaved = doc;
    return true;
  }

  // Resolves to true once the current state is stored; saves run one at a time. A save that is
  // waiting for the one before it has not taken its snapshot yet, so later callers share it.
  let waiting = null;
  function saveNow() {
    clearTimeout(saveTimer);
    saveTimer = null;
    if (waiting) return waiting;
    const run = chain.then(
      () => {
        waiting = null;
        return attemptSave();
      },
      () => {
        waiting = null;
        return attemptSave();
      },
    );
    waiting = run;
    chain = run.catch(() => false);
    return run;
  }

  function suspendSaving() {
    suspended = true;
  }

  function resumeSaving() {
    suspended = false;
  }

  const isSavingSuspended = () => suspended;

  async function loadState() {
    let parts;
    try {
      const reply = await host.call('secureGet', { key: STATE_KEY });
      const text = reply && typeof reply.value === 'string' ? reply.value : null;
      parts = migrateStored(text);
    } catch (e) {
      const message = e && e.message ? String(e.message) : String(e);
      updateState((s) => ({ ...s, loaded: true, loadError: message }), false);
      return false;
    }
    suspended = false;
    updateState((s) => ({ ...s, ...parts, loaded: true }));
    return true;
  }

  async function resetState() {
    clearTimeout(saveTimer);
    saveTimer = null;
    await host.call('secureRemove', { key: STATE_KEY });
    lastSaved = null;
    updateState(() => ({ ...emptyState(), ui: defaultUi(), loaded: true }), false);
    suspended = false;
  }

  function showToast(text, values) {
    if (state.ui.screen === 'lock') return;
    const shown = translate(text, values);
    clearTimeout(toastTimer);
    updateState((s) => ({ ...s, ui: { ...s.ui, toast: shown } }), false);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      updateState((s) => (s.ui.toast === shown ? { ...s, ui: { ...s.ui, toast: '' } } : s), false);
    }, TOAST_MS);
  }

  return {
    getState,
    updateState,
    setUi,
    setSettings,
    subscribe,
    scheduleSave,
    saveNow,
    suspendSaving,
    resumeSaving,
    isSavingSuspended,
    loadState,
    resetState,
    showToast,
  };
}
