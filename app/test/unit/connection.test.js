import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Connection, checkPresenceFrame } from '../../src/net/connection.js';
import { fakeSocketClass } from '../helpers/fake-socket.js';

let env;

function setup({ version = '0.1.175' } = {}) {
  const { FakeSocket, sockets } = fakeSocketClass();
  const events = { states: [], envelopes: [], presence: [], updates: 0, rejected: 0 };
  const conn = new Connection({
    origin: 'https://chat.example.org:8443',
    token: 'TOKEN',
    version,
    WebSocketImpl: FakeSocket,
    now: () => 424242,
    handlers: {
      state: (s) => events.states.push(s),
      envelope: (e) => events.envelopes.push(e),
      presence: (p) => events.presence.push(p),
      update: () => events.updates++,
      loginRejected: () => events.rejected++,
    },
  });
  const last = () => sockets[sockets.length - 1];
  const ready = () => {
    last().open();
    last().frame({ t: 'ready' });
  };
  return { conn, sockets, events, last, ready };
}

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  env = setup();
});
afterEach(() => {
  env.conn.stop();
  mock.timers.reset();
});

const flush = () => new Promise((resolve) => setImmediate(resolve));

test('opens the ws url, authenticates and becomes connected on ready', () => {
  const { conn, sockets, events, last, ready } = env;
  conn.start();
  assert.equal(sockets.length, 1);
  assert.equal(last().url, 'wss://chat.example.org:8443/v2/ws');
  ready();
  assert.deepEqual(last().frames()[0], { t: 'auth', token: 'TOKEN', caps: ['sealed', 'pad'], app: '0.1.175' });
  assert.deepEqual(events.states, ['connecting', 'connected']);
  assert.equal(conn.isOpen(), true);
});

test('the app version is announced only when it has the version form', () => {
  const cases = [
    ['0.1.175', true],
    ['1234.5678.123456', true],
    ['12345.1.1', false],
    ['1.2', false],
    ['1.2.3-beta', false],
    ['', false],
  ];
  for (const [version, announced] of cases) {
    const e = setup({ version });
    e.conn.start();
    e.last().open();
    assert.equal('app' in e.last().frames()[0], announced, version);
    e.conn.stop();
  }
});

test('an abnormal close retries after 1, 2, 4, 8, 16, 30, 30 seconds', () => {
  const { conn, sockets } = env;
  conn.start();
  const delays = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
  for (const delay of delays) {
    const count = sockets.length;
    sockets[count - 1].drop(1006);
    mock.timers.tick(delay - 1);
    assert.equal(sockets.length, count, `no retry before ${delay}`);
    mock.timers.tick(1);
    assert.equal(sockets.length, count + 1, `retry at ${delay}`);
  }
});

test('ready resets the back-off', () => {
  const { conn, sockets, last, ready } = env;
  conn.start();
  for (const delay of [1000, 2000, 4000]) {
    last().drop(1006);
    mock.timers.tick(delay);
  }
  ready();
  const count = sockets.length;
  last().drop(1006);
  mock.timers.tick(1000);
  assert.equal(sockets.length, count + 1);
});

test('close codes 4001 and 4003 stop reconnecting and report the rejected login', () => {
  for (const code of [4001, 4003]) {
    const e = setup();
    e.conn.start();
    e.ready();
    e.last().drop(code);
    mock.timers.tick(120000);
    assert.equal(e.sockets.length, 1, `code ${code}`);
    assert.equal(e.events.rejected, 1, `code ${code}`);
    assert.equal(e.conn.stopped, true);
    assert.equal(e.events.states.at(-1), 'offline');
  }
});

test('a socket not ready 15 s after creation is closed and retried', () => {
  const { conn, sockets } = env;
  conn.start();
  sockets[0].open();
  mock.timers.tick(14999);
  assert.equal(sockets[0].closed, false);
  mock.timers.tick(1);
  assert.equal(sockets[0].closed, true);
  mock.timers.tick(1000);
  assert.equal(sockets.length, 2);
});

test('sends are confirmed by id, failed by error frames, and time out after 15 s', async () => {
  const { conn, sockets, last, ready } = env;
  conn.start();
  ready();
  const first = conn.send('acct', 1, 'Qk9EWQ==', false, 2, 'message');
  const second = conn.send('acct', 1, 'Qk9EWQ==', true, 3, 'bogus');
  const frames = last().frames().filter((f) => f.t === 'send');
  assert.deepEqual(
    { ...frames[0], id: 'x' },
    { t: 'send', id: 'x', to: 'acct', device: 2, type: 1, body: 'Qk9EWQ==', ephemeral: false, alert: 'message' },
  );
  assert.equal(frames[1].alert, 'none');
  last().frame({ t: 'sent', id: 'nobody', serverId: 'zz' });
  last().frame({ t: 'error', id: frames[1].id, code: 'queue_full', message: 'queue full' });
  last().frame({ t: 'sent', id: frames[0].id, serverId: 17, ts: 99, online: 'yes', devices: [1, 'x', 2] });
  assert.deepEqual(await first, { serverId: '17', ts: 99, online: false, devices: [1, 2] });
  await assert.rejects(second, { code: 'queue_full', message: 'queue full' });

  const third = conn.send('acct', 1, 'B', false, 1, 'none');
  const thirdId = last().frames().at(-1).id;
  last().frame({ t: 'bad', id: thirdId });
  await assert.rejects(third, { code: 'error', message: 'send failed' });

  const silent = conn.send('acct', 1, 'B', false, 1, 'none');
  const count = sockets.length;
  mock.timers.tick(15000);
  await assert.rejects(silent, { code: 'timeout', message: 'server did not confirm in time' });
  assert.equal(sockets.length, count + 1, 'a silent socket is replaced at once');
});

test('sends fail fast while not connected', async () => {
  const { conn } = env;
  await assert.rejects(conn.send('a', 1, 'b', false, 1, 'none'), { code: 'offline', message: 'not connected to the server' });
  conn.start();
  await assert.rejects(conn.send('a', 1, 'b', false, 1, 'none'), { code: 'offline' });
});

test('pending sends fail with connection lost when the socket drops', async () => {
  const { conn, last, ready } = env;
  conn.start();
  ready();
  const sends = [1, 2, 3].map((d) => conn.send('a', 1, 'b', false, d, 'message'));
  last().drop(1006);
  const results = await Promise.allSettled(sends);
  for (const r of results) {
    assert.equal(r.status, 'rejected');
    assert.equal(r.reason.code, 'offline');
    assert.equal(r.reason.message, 'connection lost');
  }
});

test('msg frames are checked before delivery', () => {
  const { conn, events, last, ready } = env;
  conn.start();
  ready();
  const good = { t: 'msg', serverId: 's1', from: 'acct', fromDevice: 2, type: 6, body: 'QQ==', ts: 5, ephemeral: true };
  const cases = [
    { frame: good, deliver: { serverId: 's1', from: 'acct', fromDevice: 2, type: 6, body: 'QQ==', ts: 5, ephemeral: true } },
    { frame: { ...good, serverId: 's2', ts: 'x', ephemeral: 'true' }, deliver: { serverId: 's2', from: 'acct', fromDevice: 2, type: 6, body: 'QQ==', ts: 424242, ephemeral: false } },
    { frame: { ...good, serverId: 's3', fromDevice: undefined, ts: null }, deliver: { serverId: 's3', from: 'acct', type: 6, body: 'QQ==', ts: 424242, ephemeral: true } },
    { frame: { ...good, serverId: 's4', from: 42 }, ack: 's4' },
    { frame: { ...good, serverId: 's5', body: null }, ack: 's5' },
    { frame: { ...good, serverId: 's6', type: '6' }, ack: 's6' },
    { frame: { ...good, serverId: 's7', fromDevice: 1.5 }, ack: 's7' },
    { frame: { ...good, serverId: 's8', fromDevice: '2' }, ack: 's8' },
    { frame: { ...good, serverId: 9 } },
    { frame: { ...good, serverId: undefined } },
  ];
  for (const c of cases) {
    const delivered = events.envelopes.length;
    const written = last().sent.length;
    last().frame(c.frame);
    if (c.deliver) {
      assert.deepEqual(events.envelopes.at(-1), c.deliver, JSON.stringify(c.frame));
      assert.equal(last().sent.length, written);
    } else {
      assert.equal(events.envelopes.length, delivered, JSON.stringify(c.frame));
      if (c.ack) assert.deepEqual(last().frames().at(-1), { t: 'ack', ids: [c.ack] });
      else assert.equal(last().sent.length, written);
    }
  }
  for (const junk of ['not json', '[1]', 'null', '{"t":"msg"}']) last().frame(junk);
  assert.equal(events.envelopes.length, 3);
});

test('presence frames are filtered', () => {
  const hundred = Array.from({ length: 100 }, (_, i) => i + 1);
  const manyApps = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [String(i + 1), '0.1.1']));
  const cases = [
    [{ online: hundred }, hundred.slice(0, 64), {}],
    [{ online: [0, -1, 1.5, '2', 3, null, 4] }, [3, 4], {}],
    [{ online: 'x', apps: [] }, [], {}],
    [{ apps: { 1: '0.1.175', '01': '0.1.1', 0: '1.1.1', 1234567890: '1.1.1', 2: 'v1', 3: 5, 123456789: '9.9.9' } }, [], { 1: '0.1.175', 123456789: '9.9.9' }],
    [{ apps: manyApps }, [], Object.fromEntries(Object.entries(manyApps).slice(0, 64))],
  ];
  for (const [frame, online, apps] of cases) {
    assert.deepEqual(checkPresenceFrame(frame), { online, apps }, JSON.stringify(frame).slice(0, 60));
  }
  const hostile = checkPresenceFrame(JSON.parse('{"apps":{"__proto__":"1.1.1","5":"1.1.1"}}'));
  assert.deepEqual(Object.keys(hostile.apps), ['5']);
  const { conn, events, last, ready } = env;
  conn.start();
  ready();
  last().frame({ t: 'presence', online: [2, 'x'], apps: { 2: '0.1.9' } });
  last().frame({ t: 'update' });
  assert.deepEqual(events.presence, [{ online: [2], apps: { 2: '0.1.9' } }]);
  assert.equal(events.updates, 1);
});

test('ack frames only while ready and never empty', () => {
  const { conn, last, ready } = env;
  conn.start();
  last().open();
  conn.ack(['a']);
  last().frame({ t: 'ready' });
  conn.ack([]);
  conn.ack(['b', 'c']);
  const acks = last().frames().filter((f) => f.t === 'ack');
  assert.deepEqual(acks, [{ t: 'ack', ids: ['b', 'c'] }]);
});

test('keep-alive pings every 25 s and reconnects when no pong comes within 6 s', () => {
  const { conn, sockets, last, ready } = env;
  conn.start();
  ready();
  const pings = () => last().sent.filter((s) => s === '{"t":"ping"}').length;
  mock.timers.tick(25000);
  assert.equal(pings(), 1);
  last().frame({ t: 'pong' });
  mock.timers.tick(6000);
  assert.equal(sockets.length, 1);
  mock.timers.tick(19000);
  assert.equal(pings(), 2);
  mock.timers.tick(6000);
  assert.equal(sockets.length, 2, 'missing pong re-opens at once');
});

test('poke checks liveness when open and re-opens otherwise', () => {
  const { conn, sockets, last, ready } = env;
  conn.start();
  conn.poke();
  assert.equal(sockets.length, 1, 'a connecting socket is left alone');
  ready();
  conn.poke();
  assert.equal(last().sent.at(-1), '{"t":"ping"}');
  last().drop(1006);
  conn.poke();
  assert.equal(sockets.length, 2, 're-opened without waiting for the back-off');
});

test('stop tears down, reports offline and stays stopped', () => {
  const { conn, sockets, events, ready } = env;
  conn.start();
  ready();
  conn.stop();
  assert.equal(sockets[0].closed, true);
  assert.equal(events.states.at(-1), 'offline');
  mock.timers.tick(60000);
  assert.equal(sockets.length, 1);
  conn.poke();
  assert.equal(sockets.length, 1);
});
