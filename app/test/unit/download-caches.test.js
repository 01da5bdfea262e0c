import { test } from 'node:test';
import assert from 'node:assert/strict';
import { download } from '../../src/net/download.js';
import { CertificateCache, DeviceListCache } from '../../src/net/caches.js';

// A response whose body yields the given pieces and records reads and cancellation.
function streamed(pieces, status = 200) {
  const log = { reads: 0, cancelled: false };
  let i = 0;
  const body = new ReadableStream({
    pull(controller) {
      log.reads++;
      if (i < pieces.length) controller.enqueue(new Uint8Array(pieces[i++]));
      else controller.close();
    },
    cancel() {
      log.cancelled = true;
    },
  }, { highWaterMark: 0 });
  return { response: new Response(body, { status }), log };
}

test('download joins pieces, reports progress and stops past the size limit', async () => {
  const cases = [
    { name: 'exact size', pieces: [3, 4], limit: 7, bytes: 7, progress: [3, 7] },
    { name: 'under the limit', pieces: [2], limit: 10, bytes: 2, progress: [2] },
    { name: 'one byte over', pieces: [4, 4], limit: 7, error: 'too_big', progress: [4] },
    { name: 'first piece over', pieces: [8, 8, 8], limit: 7, error: 'too_big', progress: [] },
  ];
  for (const c of cases) {
    const { response, log } = streamed(c.pieces.map((n) => new Array(n).fill(1)));
    const progress = [];
    let url;
    const run = download({
      origin: 'https://s.example',
      token: 'T',
      id: 'a/b',
      limit: c.limit,
      onProgress: (n) => progress.push(n),
      fetchImpl: async (u) => ((url = u), response),
    });
    if (c.error) {
      await assert.rejects(run, { status: 0, code: 'too_big', message: 'the file is bigger than the sender said; not opening it' }, c.name);
      assert.equal(log.cancelled, true, c.name);
      assert.equal(log.reads, c.pieces.findIndex((_, i) => c.pieces.slice(0, i + 1).reduce((a, b) => a + b) > c.limit) + 1, c.name);
    } else {
      const bytes = await run;
      assert.equal(bytes.length, c.bytes, c.name);
    }
    assert.deepEqual(progress, c.progress, c.name);
    assert.equal(url, 'https://s.example/v2/attachments/a%2Fb');
  }
});

test('download failures', async () => {
  await assert.rejects(
    download({ origin: 'https://s.example', id: 'x', limit: 9, fetchImpl: async () => new Response('', { status: 404 }) }),
    { status: 404, code: 'download_failed', message: 'file expired or missing on the server' },
  );
  await assert.rejects(
    download({ origin: 'https://s.example', id: 'x', limit: 9, fetchImpl: async () => { throw new TypeError('redirect'); } }),
    { status: 0, code: 'network' },
  );
  const empty = await download({ origin: 'https://s.example', id: 'x', limit: 9, fetchImpl: async () => new Response(null, { status: 200 }) });
  assert.equal(empty.length, 0);
});

test('device lists are cached for 10 minutes unless forced', async () => {
  let now = 1000;
  const fetched = [];
  const replies = [
    { devices: [1, 2], caps: { 1: ['sealed', 'pad'], 2: ['sealed', 7] } },
    { devices: [1, 3], caps: [] },
  ];
  const cache = new DeviceListCache(async (id) => (fetched.push(id), replies[fetched.length - 1]), () => now);
  assert.deepEqual((await cache.lookup('a')).devices, [1, 2]);
  now += 599999;
  await cache.lookup('a');
  assert.equal(fetched.length, 1);
  assert.equal(cache.has('a', 1, 'pad'), true);
  assert.deepEqual(cache.capabilities('a', 2), ['sealed']);
  assert.deepEqual(cache.capabilities('a', 9), []);
  assert.deepEqual(cache.capabilities('a', '__proto__'), []);
  cache.replaceDevices('a', [1, 2, 4]);
  assert.equal(cache.has('a', 1, 'sealed'), true);
  now += 599999;
  assert.deepEqual((await cache.lookup('a')).devices, [1, 2, 4]);
  assert.equal(fetched.length, 1);
  now += 1;
  const fresh = await cache.lookup('a');
  assert.equal(fetched.length, 2);
  assert.deepEqual(fresh.caps, {});
  await cache.lookup('a', { force: true });
  assert.equal(fetched.length, 3);
});

test('the sender certificate is shared, trusted first and refreshed 2 hours before expiry', async () => {
  let now = 0;
  const order = [];
  let fetches = 0;
  const cache = new CertificateCache(
    async () => {
      fetches++;
      order.push('fetch');
      return { certificate: `c${fetches}`, trustRoot: `r${fetches}`, expiresAt: now + 10800000 };
    },
    async (root) => order.push(`trust ${root}`),
    () => now,
  );
  const [a, b] = await Promise.all([cache.get(), cache.get()]);
  assert.equal(a, b);
  assert.equal(fetches, 1);
  assert.deepEqual(order, ['fetch', 'trust r1']);
  now += 3599999;
  assert.equal((await cache.get()).certificate, 'c1');
  now += 1;
  assert.equal((await cache.get()).certificate, 'c2');
  cache.drop();
  assert.equal((await cache.get()).certificate, 'c3');
});

test('a failed trust-root hand-over caches nothing', async () => {
  let fetches = 0;
  const cache = new CertificateCache(
    async () => ({ certificate: `c${++fetches}`, trustRoot: 'r', expiresAt: Date.now() + 1e9 }),
    async () => {
      if (fetches === 1) throw new Error('engine refused');
    },
  );
  await assert.rejects(cache.get(), /engine refused/);
  assert.equal((await cache.get()).certificate, 'c2');
});
