// Builds the send and receive pipelines over a store, a fake engine host and a fake session.
import { createStore } from '../../src/state/store.js';
import { translate } from '../../src/ui/i18n.js';
import { createEngine, createQueue } from '../../src/client/engine.js';
import { createSender } from '../../src/client/send.js';
import { createReceiver } from '../../src/client/receive.js';
import { fakeEngineHost, fakeSession } from './fake-engine.js';

export const ME = 'aaaaaaaa-0000-4000-8000-000000000001';
export const BOB = 'bbbbbbbb-0000-4000-8000-000000000002';
export const CAROL = 'cccccccc-0000-4000-8000-000000000003';
export const DAN = 'dddddddd-0000-4000-8000-000000000004';
export const PROFILE_KEY = 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=';

export const flush = async (n = 30) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

// options: state (persisted parts), session (fakeSession options), host (fakeEngineHost options),
// sealed (server seals), deviceId, isAdmin
export async function pipeline({ state = {}, session = {}, host: hostOptions = {}, sealed = false, deviceId = 1, isAdmin = false } = {}) {
  const account = { server: 'https://s.example', accountId: ME, deviceId, token: 'T', handle: 'me', isAdmin };
  const stored = JSON.stringify({ account, settings: {}, contacts: [], chats: {}, ...state });
  const host = fakeEngineHost({ ...hostOptions, stored });
  const logs = [];
  const store = createStore({ host, translate, log: (l) => logs.push(l) });
  await store.loadState();
  const fake = fakeSession({ devices: { [ME]: { devices: [deviceId], caps: {} } }, ...session });
  let current = fake.session;
  const rt = {
    store,
    call: host.call,
    engine: createEngine(host.call),
    queue: createQueue(),
    session: () => current,
    sealed: { serverSeals: sealed, identifiedOnly: new Set() },
    now: () => Date.now(),
    log: (l) => logs.push(l),
    appName: 'Tessaline',
    translate: (s) => s,
    focused: () => host.call('focused', {}).then((v) => v === true, () => false),
  };
  rt.sender = createSender(rt);
  rt.receiver = createReceiver(rt);
  return {
    ...fake,
    host,
    store,
    logs,
    rt,
    sender: rt.sender,
    receiver: rt.receiver,
    setSession: (s) => (current = s),
    chat: (id) => store.getState().chats[id],
    msg: (chatId, id) => store.getState().chats[chatId]?.msgs.find((m) => m.id === id),
  };
}

export function person(id, extra = {}) {
  return { id, kind: 'dm', name: extra.name || id.slice(0, 4), handle: extra.handle || id.slice(0, 4), ...extra };
}

export function ownMessage(id, extra = {}) {
  return { id, from: 'me', ts: 1000, text: `text ${id}`, status: 'sending', ...extra };
}
