// The signed-in session: the API object, the live connection and the periodic work. Parts of the
// client that come later plug in through hooks (draining kept messages, envelopes, on-connect
// tasks, periodic resends).
import { makeApi } from './api.js';
import { CertificateCache, DeviceListCache } from './caches.js';
import { Connection } from './connection.js';
import { repairContacts } from '../state/chats.js';

export const PERIODIC_INTERVAL_MS = 30000;
export const UNLINK_RECHECK_MS = 20000;
export const LOGIN_RETRY_MS = 30000;
export const PRIMARY_REJECTED =
  'the server no longer accepts this computer. erase it in settings and sign up again with a new invite';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// options: store, call (host call), version, WebSocketImpl, fetchImpl, hooks
export function createSessionManager({ store, call, version, WebSocketImpl, fetchImpl, hooks = {} }) {
  let current = null;
  const presenceListeners = new Set();
  const updateListeners = new Set();

  async function meStatus(api) {
    try {
      await api.me();
      return 200;
    } catch (e) {
      return e && typeof e.status === 'number' ? e.status : 0;
    }
  }

  async function loginRejected(session) {
    const account = store.getState().account;
    if (!account || current !== session) return;
    if (account.deviceId === 1) {
      store.showToast(PRIMARY_REJECTED);
      return;
    }
    const first = await meStatus(session.api);
    if (first === 401 || first === 403) {
      await sleep(UNLINK_RECHECK_MS);
      if (current !== session) return;
      const second = await meStatus(session.api);
      if (second === 401 || second === 403) {
        store.setUi({ unlinked: true });
        return;
      }
    }
    await sleep(LOGIN_RETRY_MS);
    if (current === session) session.connection.start();
  }

  function start() {
    const account = store.getState().account;
    if (!account || current) return current;
    store.updateState(repairContacts);
    const api = makeApi(account.server, account.token, { fetchImpl });
    const session = { api, account, apps: {}, timers: [] };
    session.devices = new DeviceListCache((id) => api.devicesOf(id));
    session.certificates = new CertificateCache(
      () => api.certificate(),
      (trustRoot) => call('setTrustRoot', { root: trustRoot }),
    );
    session.connection = new Connection({
      origin: account.server,
      token: account.token,
      version,
      WebSocketImpl,
      handlers: {
        envelope: (envelope) => hooks.envelope && hooks.envelope(envelope, session),
        state: (state) => {
          if (current !== session) return;
          store.setUi({ connection: state });
          if (state === 'connected' && hooks.connected) {
            Promise.resolve()
              .then(() => hooks.connected(session))
              .catch(() => {});
          }
        },
        loginRejected: () => {
          loginRejected(session);
        },
        presence: (presence) => {
          session.apps = presence.apps;
          for (const listener of presenceListeners) listener(presence);
        },
        update: () => {
          for (const listener of updateListeners) listener();
        },
      },
    });
    current = session;
    if (hooks.started) hooks.started(session);
    Promise.resolve()
      .then(() => hooks.drain && hooks.drain(session))
      .catch(() => {})
      .then(() => {
        if (current === session) session.connection.start();
      });
    session.timers.push(
      setInterval(() => {
        if (hooks.periodic) Promise.resolve().then(() => hooks.periodic(session)).catch(() => {});
      }, PERIODIC_INTERVAL_MS),
    );
    return session;
  }

  function stop() {
    const session = current;
    if (!session) return;
    current = null;
    session.connection.stop();
    for (const timer of session.timers) clearInterval(timer);
    session.devices.clear();
    session.certificates.drop();
    store.setUi({ connection: 'offline' });
    if (hooks.stopped) hooks.stopped(session);
  }

  // The unlinked screen's TRY AGAIN.
  function retry() {
    store.setUi({ unlinked: false });
    if (current) current.connection.start();
    else start();
  }

  // The page became visible again.
  function visible() {
    if (!current) return;
    current.connection.poke();
  }

  return {
    start,
    stop,
    retry,
    visible,
    current: () => current,
    onPresence: (fn) => (presenceListeners.add(fn), () => presenceListeners.delete(fn)),
    onUpdate: (fn) => (updateListeners.add(fn), () => updateListeners.delete(fn)),
  };
}
