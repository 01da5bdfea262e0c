import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createSessionManager, PRIMARY_REJECTED } from '../../src/net/session.js';
import { createStore } from '../../src/state/store.js';
import { fakeHost } from '../helpers/fake-host.js';
import { fakeSocketClass } from '../helpers/fake-socket.js';

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
};

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
afterEach(() => mock.timers.reset());

async function setup({ deviceId = 2, meStatuses = [], drain } = {}) {
  const account = { server: 'https://s.example', accountId: 'acc-1234', deviceId, token: 'T', handle: 'me' };
  const host = fakeHost({ stored: JSON.stringify({ account }) });
  const store = createStore({ host, log: () => {} });
  await store.loadState();
  const { FakeSocket, sockets } = fakeSocketClass();
  const meCalls = [];
  const fetchImpl = async (url) => {
    if (url.endsWith('/v2/me')) {
      meCalls.push(url);
      const status = meStatuses.shift() ?? 200;
      return new Response(status === 200 ? '{"accountId":"acc-1234"}' : '{"error":"bad_token"}', { status });
    }
    return new Response('{}', { status: 200 });
  };
  const connected = [];
  const manager = createSessionManager({
    store,
    call: host.call,
    version: '0.1.0',
    WebSocketImpl: FakeSocket,
    fetchImpl,
    hooks: { drain, connected: (s) => connected.push(s) },
  });
  return { store, manager, sockets, meCalls, connected };
}

test('a session repairs contacts, drains kept messages before connecting, and reports its state', async () => {
  let release;
  const drained = new Promise((r) => (release = r));
  const { store, manager, sockets, connected } = await setup({ drain: () => drained });
  manager.start();
  assert.equal(store.getState().contacts[0].kind, 'self');
  await flush();
  assert.equal(sockets.length, 0, 'no connection before the drain finished');
  release();
  await flush();
  assert.equal(sockets.length, 1);
  assert.equal(store.getState().ui.connection, 'connecting');
  sockets[0].open();
  sockets[0].frame({ t: 'ready' });
  await flush();
  assert.equal(store.getState().ui.connection, 'connected');
  assert.equal(connected.length, 1);
  assert.equal(manager.start(), manager.current(), 'a second start keeps the running session');
  manager.stop();
  assert.equal(store.getState().ui.connection, 'offline');
  assert.equal(sockets[0].closed, true);
  assert.equal(manager.current(), null);
});

test('a rejected login on the primary device shows a toast and stays stopped', async () => {
  const { store, manager, sockets, meCalls } = await setup({ deviceId: 1 });
  manager.start();
  await flush();
  sockets[0].drop(4001);
  await flush();
  assert.equal(store.getState().ui.toast, PRIMARY_REJECTED);
  mock.timers.tick(120000);
  await flush();
  assert.equal(sockets.length, 1);
  assert.equal(meCalls.length, 0);
});

test('a rejected login on a linked computer checks the account before giving up', async () => {
  const cases = [
    { name: 'refused twice: unlinked', statuses: [401, 403], unlinked: true, reconnects: false, checks: 2 },
    { name: 'refused then accepted: retry after 30 s', statuses: [401, 200], unlinked: false, reconnects: true, checks: 2 },
    { name: 'server trouble: retry after 30 s', statuses: [502], unlinked: false, reconnects: true, checks: 1 },
  ];
  for (const c of cases) {
    const { store, manager, sockets, meCalls } = await setup({ meStatuses: [...c.statuses] });
    manager.start();
    await flush();
    sockets[0].drop(4003);
    await flush();
    assert.equal(meCalls.length, 1, c.name);
    if (c.statuses[0] === 401) {
      mock.timers.tick(19999);
      await flush();
      assert.equal(meCalls.length, 1, `${c.name}: waits 20 s`);
      mock.timers.tick(1);
      await flush();
    }
    assert.equal(meCalls.length, c.checks, c.name);
    assert.equal(store.getState().ui.unlinked, c.unlinked, c.name);
    mock.timers.tick(29999);
    await flush();
    assert.equal(sockets.length, 1, `${c.name}: nothing before 30 s`);
    mock.timers.tick(1);
    await flush();
    assert.equal(sockets.length, c.reconnects ? 2 : 1, c.name);
    if (c.unlinked) {
      manager.retry();
      assert.equal(store.getState().ui.unlinked, false);
      assert.equal(sockets.length, 2, `${c.name}: TRY AGAIN connects again`);
    }
    manager.stop();
  }
});

test('a stopped session does not restart after the re-check', async () => {
  const { manager, sockets } = await setup({ meStatuses: [500] });
  manager.start();
  await flush();
  sockets[0].drop(4001);
  await flush();
  manager.stop();
  mock.timers.tick(60000);
  await flush();
  assert.equal(sockets.length, 1);
});
