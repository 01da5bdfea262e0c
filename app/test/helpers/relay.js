// A stand-in server for page-logic tests: REST answers through a fetch function and a live
// connection per client through fake sockets, relaying identified sends as envelopes.
import { fakeSocketClass } from './fake-socket.js';

// accounts: id -> { token, devices } ; every device announces `pad`.
export function createRelay(accounts) {
  const queues = new Map(); // account id -> envelopes not yet acknowledged
  const live = new Map(); // token -> socket
  const log = [];
  let serial = 0;
  const byToken = (token) => Object.entries(accounts).find(([, a]) => a.token === token)?.[0];

  function deliver(to) {
    const socket = live.get(accounts[to].token);
    if (!socket || !socket.ready) return;
    for (const env of queues.get(to) || []) {
      if (env.pushed) continue;
      env.pushed = true;
      socket.frame({ t: 'msg', ...env.frame });
    }
  }

  function socketClass() {
    const { FakeSocket, sockets } = fakeSocketClass();
    class RelaySocket extends FakeSocket {
      constructor(url) {
        super(url);
        queueMicrotask(() => this.open());
      }
      send(text) {
        super.send(text);
        const frame = JSON.parse(text);
        if (frame.t === 'auth') {
          const me = byToken(frame.token);
          if (!me) return this.drop(4001);
          this.account = me;
          this.ready = true;
          live.set(frame.token, this);
          queueMicrotask(() => {
            this.frame({ t: 'ready' });
            for (const env of queues.get(me) || []) env.pushed = false;
            deliver(me);
          });
        } else if (frame.t === 'send') {
          const serverId = `e${++serial}`;
          log.push({ from: this.account, ...frame });
          if (!queues.has(frame.to)) queues.set(frame.to, []);
          queues.get(frame.to).push({ frame: { serverId, from: this.account, fromDevice: 1, type: frame.type, body: frame.body, ts: Date.now() } });
          queueMicrotask(() => {
            this.frame({ t: 'sent', id: frame.id, serverId, ts: Date.now(), online: true, devices: accounts[frame.to].devices });
            deliver(frame.to);
          });
        } else if (frame.t === 'ack') {
          const q = queues.get(this.account) || [];
          queues.set(this.account, q.filter((e) => !frame.ids.includes(e.frame.serverId)));
        } else if (frame.t === 'ping') {
          queueMicrotask(() => this.frame({ t: 'pong' }));
        }
      }
      close() {
        super.close();
        this.ready = false;
      }
    }
    return { RelaySocket, sockets };
  }

  async function fetchImpl(url, init = {}) {
    const path = new URL(url).pathname;
    const json = (status, obj) => new Response(JSON.stringify(obj), { status, headers: { 'content-type': 'application/json' } });
    let m;
    if (path === '/v2/server') return json(200, { name: 'relay', version: '1', sealedSender: false });
    if (path === '/v2/keys' && init.method === 'GET') return json(200, { preKeys: 100, low: false });
    if ((m = path.match(/^\/v2\/users\/([^/]+)\/devices$/))) {
      const a = accounts[decodeURIComponent(m[1])];
      if (!a) return json(404, { error: 'not_found' });
      return json(200, { devices: a.devices, caps: Object.fromEntries(a.devices.map((d) => [String(d), ['pad']])) });
    }
    if ((m = path.match(/^\/v2\/keys\/([^/]+)\/(\d+)$/))) return json(200, { deviceId: Number(m[2]) });
    if ((m = path.match(/^\/v2\/users\/([^/]+)$/))) {
      const id = decodeURIComponent(m[1]);
      return json(200, { displayName: accounts[id]?.handle || 'x', handle: accounts[id]?.handle || 'x', reachable: true });
    }
    return json(404, { error: 'not_found' });
  }

  return { socketClass, fetchImpl, queues, log, pending: (id) => (queues.get(id) || []).length };
}
