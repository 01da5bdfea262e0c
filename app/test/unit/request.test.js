import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { request, requestTimeout } from '../../src/net/request.js';
import { ApiError, errorCode, isTransient } from '../../src/net/errors.js';
import { makeApi } from '../../src/net/api.js';
import { withServer } from '../helpers/server.js';

test('time-outs grow with raw bodies by one millisecond per 25 bytes', () => {
  const cases = [
    [0, 15000],
    [1, 15001],
    [25, 15001],
    [26, 15002],
    [1000000, 55000],
    [4194320, 182773],
  ];
  for (const [bytes, ms] of cases) assert.equal(requestTimeout(bytes), ms, `${bytes} bytes`);
});

test('a request without an answer fails as a network error at its time-out', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const cases = [
      { raw: undefined, ms: 15000 },
      { raw: new Uint8Array(1000000), ms: 55000 },
      { raw: new Blob([new Uint8Array(4194320)]), ms: 182773 },
    ];
    for (const c of cases) {
      let aborted = false;
      const fetchImpl = (url, init) =>
        new Promise((_, reject) => init.signal.addEventListener('abort', () => ((aborted = true), reject(new Error('aborted')))));
      const pending = request({ origin: 'https://s.example', path: '/v2/x', method: 'POST', raw: c.raw, fetchImpl });
      mock.timers.tick(c.ms - 1);
      await Promise.resolve();
      assert.equal(aborted, false);
      mock.timers.tick(1);
      await assert.rejects(pending, (e) => e instanceof ApiError && e.status === 0 && e.code === 'network');
      assert.equal(aborted, true);
    }
  } finally {
    mock.timers.reset();
  }
});

test('a caller abort gives cancelled', async () => {
  const controller = new AbortController();
  const fetchImpl = (url, init) => new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new Error('abort'))));
  const pending = request({ origin: 'https://s.example', path: '/v2/uploads', raw: new Uint8Array(4), signal: controller.signal, fetchImpl });
  controller.abort();
  await assert.rejects(pending, { status: 0, code: 'cancelled', message: 'upload cancelled' });
});

test('headers: bearer token, JSON content type, none for raw bodies', async () => {
  const seen = [];
  const fetchImpl = async (url, init) => {
    seen.push({ url, init });
    return new Response('{"ok":true}', { status: 200 });
  };
  await request({ origin: 'https://s.example', path: '/v2/me', token: 'T', fetchImpl });
  await request({ origin: 'https://s.example', path: '/v2/me', method: 'PUT', token: 'T', json: { displayName: 'x' }, fetchImpl });
  await request({ origin: 'https://s.example', path: '/v2/attachments', method: 'POST', token: 'T', raw: new Uint8Array(3), fetchImpl });
  await request({ origin: 'https://s.example', path: '/v2/server', fetchImpl });
  assert.deepEqual(seen.map((s) => s.init.headers), [
    { authorization: 'Bearer T' },
    { authorization: 'Bearer T', 'content-type': 'application/json' },
    { authorization: 'Bearer T' },
    {},
  ]);
  assert.equal(seen[1].init.body, '{"displayName":"x"}');
  assert.ok(seen.every((s) => s.init.redirect === 'error'));
});

test('replies are reduced to results or ApiError', async () => {
  const routes = {
    '/empty': [200, ''],
    '/json': [200, '{"a":1}'],
    '/garbage': [200, 'not json'],
    '/401': [401, '{"error":"bad_token"}'],
    '/403msg': [403, '{"error":"forbidden","message":"no entry"}'],
    '/404plain': [404, 'gone'],
    '/502': [502, '{"error":"queue_full","message":"busy"}'],
    '/redirect': [302, ''],
  };
  await withServer(
    (req, res) => {
      const [status, body] = routes[req.url];
      if (status === 302) res.setHeader('location', '/json');
      res.writeHead(status);
      res.end(body);
    },
    async (origin) => {
      const go = (path) => request({ origin, path });
      assert.equal(await go('/empty'), undefined);
      assert.deepEqual(await go('/json'), { a: 1 });
      assert.equal(await go('/garbage'), undefined);
      const cases = [
        ['/401', 401, 'bad_token', 'server said 401', 'bad_token'],
        ['/403msg', 403, 'forbidden', 'no entry', 'forbidden'],
        ['/404plain', 404, 'http_error', 'server said 404', 'http_error'],
        ['/502', 502, 'queue_full', 'busy', 'server_error'],
        ['/redirect', 0, 'network', `can't reach ${origin}. check the address and your connection`, 'network'],
      ];
      for (const [path, status, code, message, reduced] of cases) {
        const error = await go(path).then(
          () => assert.fail(`${path} should fail`),
          (e) => e,
        );
        assert.ok(error instanceof ApiError, path);
        assert.deepEqual({ status: error.status, code: error.code, message: error.message }, { status, code, message }, path);
        assert.equal(errorCode(error), reduced, path);
      }
    },
  );
});

test('a redirect answer is refused even where fetch passes it through', async () => {
  const fetchImpl = async () => new Response(null, { status: 301, headers: { location: 'https://elsewhere.example' } });
  await assert.rejects(request({ origin: 'https://s.example', path: '/v2/me', fetchImpl }), { status: 0, code: 'network' });
});

test('error reduction and transient codes', () => {
  const cases = [
    [{ status: 500, code: 'whatever' }, 'server_error', true],
    [{ status: 503, code: '' }, 'server_error', true],
    [{ status: 429, code: 'rate_limited' }, 'rate_limited', true],
    [{ status: 0, code: 'network' }, 'network', true],
    [{ status: 0, code: 'offline' }, 'offline', true],
    [{ status: 0, code: 'timeout' }, 'timeout', true],
    [{ status: 507, code: 'queue_full' }, 'server_error', true],
    [{ status: 409, code: 'queue_full' }, 'queue_full', true],
    [{ status: 404, code: 'not_found' }, 'not_found', false],
    [{ status: 400, code: '' }, 'unknown', false],
    [new Error('plain'), 'unknown', false],
    [null, 'unknown', false],
  ];
  for (const [error, code, transient] of cases) {
    assert.equal(errorCode(error), code, JSON.stringify(error));
    assert.equal(isTransient(error), transient, JSON.stringify(error));
  }
});

test('endpoints use their method, path and authorization', async () => {
  const seen = [];
  const fetchImpl = async (url, init) => {
    seen.push(`${init.method} ${url.replace('https://s.example', '')} ${init.headers.authorization ? 'auth' : 'none'}`);
    return new Response('{}', { status: 200 });
  };
  const api = makeApi('https://s.example', 'T', { fetchImpl });
  const calls = [
    [() => api.serverInfo(), 'GET /v2/server none'],
    [() => api.checkInvite('X'), 'POST /v2/invites/check none'],
    [() => api.sealedSend({ to: 'a' }), 'POST /v2/sealed none'],
    [() => api.me(), 'GET /v2/me auth'],
    [() => api.bundle('a/b', 2), 'GET /v2/keys/a%2Fb/2 auth'],
    [() => api.devicesOf('a b'), 'GET /v2/users/a%20b/devices auth'],
    [() => api.userByHandle('x?y'), 'GET /v2/users/by-handle/x%3Fy auth'],
    [() => api.unlinkDevice(3), 'DELETE /v2/devices/3 auth'],
    [() => api.uploadSmall(new Uint8Array(1), { expires: 3599.6 }), 'POST /v2/attachments?expires=3600 auth'],
    [() => api.uploadPiece('u1', 4194304, new Uint8Array(1)), 'PUT /v2/uploads/u1?offset=4194304 auth'],
    [() => api.finishUpload('u1'), 'POST /v2/uploads/u1/finish auth'],
    [() => api.revokeInvite('a#b'), 'DELETE /v2/invites/a%23b auth'],
    [() => api.provision('addr/1', 'B'), 'POST /v2/provision/addr%2F1 auth'],
  ];
  for (const [run] of calls) await run();
  assert.deepEqual(seen, calls.map(([, line]) => line));
});
