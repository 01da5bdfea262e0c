import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createStore } from '../../src/state/store.js';
import { appendMessage, withChat } from '../../src/state/chats.js';
import { DEFAULT_SETTINGS } from '../../src/state/defaults.js';
import { fakeHost } from '../helpers/fake-host.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let logs;
function loadedStore(stored = null) {
  const host = fakeHost({ stored });
  logs = [];
  const store = createStore({ host, log: (l) => logs.push(l) });
  return { host, store };
}

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const addMessage = (store, id, ts = 1) =>
  store.updateState((s) => withChat(s, 'c', (chat) => appendMessage(chat, { id, from: 'me', ts, text: id })));

test('loading applies defaults, repairs times and counts pending invites once', async () => {
  const stored = JSON.stringify({
    account: { server: 'https://s.example', accountId: 'me', deviceId: 1, token: 't', handle: 'me' },
    settings: { accent: 'green', myName: 'Me' },
    contacts: [
      { id: 'g:1', kind: 'group', invitedBy: 'x' },
      { id: 'g:2', kind: 'group', invitedBy: 'x' },
      { id: 'g:3', kind: 'group' },
      'junk',
    ],
    chats: {
      'g:1': { id: 'g:1', msgs: [], unread: 0 },
      'g:2': { id: 'g:2', msgs: [], unread: 4 },
      'g:3': { id: 'g:3', msgs: [], unread: 0 },
      c: {
        id: 'c',
        unread: 0,
        msgs: [
          { id: 'a', ts: 'abc' },
          { id: 'b', ts: 9e15 },
          { id: 'c', ts: -1 },
          { id: 'd', ts: 8.64e15 },
          { id: 'e', ts: 5 },
        ],
      },
    },
  });
  const { host, store } = loadedStore(stored);
  assert.equal(await store.loadState(), true);
  const s = store.getState();
  assert.equal(s.loaded, true);
  assert.equal(s.settings.accent, 'green');
  assert.equal(s.settings.myAbout, DEFAULT_SETTINGS.myAbout);
  assert.equal(s.settings.invitesCounted, true);
  assert.deepEqual(s.chats.c.msgs.map((m) => m.ts), [0, 0, 0, 8.64e15, 5]);
  assert.deepEqual(['g:1', 'g:2', 'g:3'].map((id) => s.chats[id].unread), [1, 4, 0]);
  assert.equal(s.contacts.length, 3);

  mock.timers.tick(400);
  await flush();
  assert.equal(host.writes(), 1, 'the first update after loading schedules a save');

  const again = loadedStore(host.store.get('state/v1'));
  await again.store.loadState();
  again.store.updateState((st) => withChat(st, 'g:1', (chat) => ({ ...chat, unread: 0 })));
  const second = loadedStore(JSON.stringify({ ...JSON.parse(host.store.get('state/v1')), chats: { 'g:1': { id: 'g:1', msgs: [], unread: 0 } } }));
  await second.store.loadState();
  assert.equal(second.store.getState().chats['g:1'].unread, 0, 'invites are counted only once');
});

test('an empty store loads the defaults', async () => {
  const { store } = loadedStore(null);
  await store.loadState();
  const s = store.getState();
  assert.equal(s.account, null);
  assert.deepEqual(s.contacts, []);
  assert.deepEqual(s.chats, {});
  assert.equal(s.ui.screen, 'setup');
});

test('a load failure sets loadError and keeps saving suspended', async () => {
  const cases = [
    ['host error', (host) => (host.getError = new Error('the vault is closed')), 'the vault is closed'],
    ['unparsable document', (host) => host.store.set('state/v1', '{broken'), null],
  ];
  for (const [name, arrange, message] of cases) {
    const { host, store } = loadedStore();
    arrange(host);
    assert.equal(await store.loadState(), false, name);
    const s = store.getState();
    assert.equal(s.loaded, true, name);
    assert.ok(s.loadError, name);
    if (message) assert.equal(s.loadError, message, name);
    store.setSettings({ myName: 'x' });
    assert.equal(await store.saveNow(), false, name);
    mock.timers.tick(10000);
    await flush();
    assert.equal(host.writes(), 0, `${name}: nothing is written`);
  }
});

test('a save follows 400 ms after the first unsaved change, however busy the state is', async () => {
  const { host, store } = loadedStore();
  await store.loadState();
  mock.timers.tick(400);
  await flush();
  const base = host.writes();
  const savedCount = () => JSON.parse(host.store.get('state/v1')).chats.c.msgs.length;
  // Changes every 100 ms: the first one starts the timer, later ones do not restart it.
  for (let i = 0; i < 4; i++) {
    addMessage(store, `m${i}`, i);
    mock.timers.tick(i < 3 ? 100 : 99);
    await flush();
  }
  assert.equal(host.writes(), base, 'nothing before 400 ms');
  mock.timers.tick(1);
  await flush();
  assert.equal(host.writes(), base + 1);
  assert.equal(savedCount(), 4);
  const saved = JSON.parse(host.store.get('state/v1'));
  assert.deepEqual(Object.keys(saved), ['account', 'settings', 'contacts', 'chats']);
  // Two seconds of steady changes: at most one write per 400 ms, and the last change is stored.
  for (let i = 4; i < 24; i++) {
    addMessage(store, `m${i}`, i);
    mock.timers.tick(100);
    await flush();
  }
  mock.timers.tick(400);
  await flush();
  const writes = host.writes() - base - 1;
  assert.ok(writes >= 5 && writes <= 6, `writes during the busy run: ${writes}`);
  assert.equal(savedCount(), 24);
});

test('changes that do not touch persisted parts do not save', async () => {
  const { host, store } = loadedStore();
  await store.loadState();
  addMessage(store, 'a');
  await store.saveNow();
  const cases = [
    ['ui only', () => store.setUi({ query: 'x' })],
    ['same state', () => store.updateState((s) => s)],
    ['duplicate message id', () => addMessage(store, 'a', 99)],
    ['transient change', () => store.updateState((s) => ({ ...s, chats: { ...s.chats } }), false)],
  ];
  for (const [name, run] of cases) {
    const before = host.writes();
    run();
    mock.timers.tick(400);
    await flush();
    assert.equal(host.writes(), before, name);
  }
});

test('listeners run synchronously and can unsubscribe', async () => {
  const { store } = loadedStore();
  const seen = [];
  const off = store.subscribe((s) => seen.push(s.ui.query));
  store.setUi({ query: 'a' });
  assert.deepEqual(seen, ['a']);
  off();
  store.setUi({ query: 'b' });
  assert.deepEqual(seen, ['a']);
});

test('a second saveNow waits for the one in flight and writes only if something changed', async () => {
  const { host, store } = loadedStore();
  await store.loadState();
  await store.saveNow();
  const base = host.writes();

  addMessage(store, 'x');
  host.holdWrites();
  const first = store.saveNow();
  const second = store.saveNow();
  await flush();
  assert.equal(host.writes(), base + 1, 'one write in flight');
  host.release();
  assert.deepEqual(await Promise.all([first, second]), [true, true]);
  assert.equal(host.writes(), base + 1, 'nothing changed meanwhile: no second write');

  addMessage(store, 'y');
  host.holdWrites();
  const third = store.saveNow();
  await flush();
  addMessage(store, 'z');
  const fourth = store.saveNow();
  host.release();
  assert.deepEqual(await Promise.all([third, fourth]), [true, true]);
  assert.equal(host.writes(), base + 3);
  assert.equal(JSON.parse(host.store.get('state/v1')).chats.c.msgs.length, 3);

  // Many saves asked for while one is in flight make one more write, holding the newest state,
  // even when the state keeps changing while that write is under way.
  host.holdWrites();
  addMessage(store, 'v');
  const inFlight = store.saveNow();
  await flush();
  const later = [];
  for (const id of ['w1', 'w2', 'w3', 'w4']) {
    addMessage(store, id);
    later.push(store.saveNow());
  }
  host.release();
  await flush();
  host.holdWrites();
  addMessage(store, 'during');
  host.release();
  assert.deepEqual(await Promise.all([inFlight, ...later]), [true, true, true, true, true]);
  assert.equal(host.writes(), base + 5, 'one write for the four waiting saves');
  assert.equal(JSON.parse(host.store.get('state/v1')).chats.c.msgs.length, 8);
  mock.timers.tick(400);
  await flush();
  assert.equal(JSON.parse(host.store.get('state/v1')).chats.c.msgs.length, 9, 'the later change follows with the timer');
});

test('a failed save is logged and retried by the next debounce', async () => {
  const { host, store } = loadedStore();
  await store.loadState();
  await store.saveNow();
  addMessage(store, 'x');
  host.failNext = 1;
  assert.equal(await store.saveNow(), false);
  assert.deepEqual(logs, ['saving state failed']);
  assert.equal(JSON.parse(host.store.get('state/v1')).chats.c, undefined);
  mock.timers.tick(400);
  await flush();
  assert.equal(JSON.parse(host.store.get('state/v1')).chats.c.msgs.length, 1);
});

test('suspended saving returns false until resumed', async () => {
  const { host, store } = loadedStore();
  await store.loadState();
  await store.saveNow();
  const base = host.writes();
  store.suspendSaving();
  addMessage(store, 'x');
  assert.equal(await store.saveNow(), false);
  mock.timers.tick(400);
  await flush();
  assert.equal(host.writes(), base);
  store.resumeSaving();
  assert.equal(await store.saveNow(), true);
  assert.equal(host.writes(), base + 1);
});

test('resetState removes the document and returns to the defaults', async () => {
  const { host, store } = loadedStore(JSON.stringify({ account: { accountId: 'a' }, settings: { accent: 'cyan' } }));
  await store.loadState();
  store.setUi({ screen: 'chats' });
  await store.resetState();
  const s = store.getState();
  assert.equal(host.store.has('state/v1'), false);
  assert.equal(s.account, null);
  assert.equal(s.settings.accent, 'white');
  assert.equal(s.ui.screen, 'setup');
  assert.equal(s.loaded, true);
  store.setSettings({ myName: 'n' });
  assert.equal(await store.saveNow(), true);
});

test('setUi closes the viewers when the lock screen comes up', () => {
  const { store } = loadedStore();
  store.setUi({ viewer: 'att1', doc: 'att2' });
  store.setUi({ screen: 'thread' });
  assert.equal(store.getState().ui.viewer, 'att1');
  store.setUi({ screen: 'lock' });
  assert.equal(store.getState().ui.viewer, null);
  assert.equal(store.getState().ui.doc, null);
});

test('toasts show for 2.2 s, restart on a newer toast, and stay away from the lock screen', () => {
  const host = fakeHost();
  const store = createStore({ host, translate: (text, v) => `[${text}${v ? JSON.stringify(v) : ''}]` });
  store.showToast('hello', { n: 1 });
  assert.equal(store.getState().ui.toast, '[hello{"n":1}]');
  mock.timers.tick(2000);
  store.showToast('again');
  mock.timers.tick(2199);
  assert.equal(store.getState().ui.toast, '[again]');
  mock.timers.tick(1);
  assert.equal(store.getState().ui.toast, '');
  store.setUi({ screen: 'lock' });
  store.showToast('hidden');
  assert.equal(store.getState().ui.toast, '');
});
