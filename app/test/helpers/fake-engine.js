// A fake engine behind a fake host, and a fake session (API, connection, caches) for the send and
// receive pipelines. Ciphertexts are the plaintexts themselves, so tests can read what was sent.
import { SendError } from '../../src/net/connection.js';
import { CertificateCache, DeviceListCache } from '../../src/net/caches.js';
import { ApiError } from '../../src/net/errors.js';
import { decodePayload, encodePayload } from '../../src/proto/codec.js';
import { base64ToBytes } from '../../src/proto/base64.js';
import { unpad } from '../../src/proto/padding.js';

// A sealed envelope body in the fake engine's form.
export function sealedBody(from, device, payload) {
  return JSON.stringify({ from, device, plaintext: encodePayload(payload) });
}

export function plaintextBytes(plaintext) {
  return base64ToBytes(plaintext);
}

export function readPayload(plaintext) {
  return decodePayload(plaintext);
}

export function isPadded(plaintext) {
  const bytes = base64ToBytes(plaintext);
  return bytes.length % 160 === 0 && unpad(bytes).length < bytes.length;
}

// options: decryptErrors (list of error texts thrown by the next decrypt calls), focused (bool or
// 'throw'), notifyThrows, stored (state/v1 text)
export function fakeEngineHost(options = {}) {
  const sessions = new Set();
  const journal = new Map();
  const calls = [];
  const host = {
    calls,
    sessions,
    journal,
    decryptErrors: options.decryptErrors ? options.decryptErrors.slice() : [],
    identity: options.identity || false,
    vault: new Map(options.stored ? [['state/v1', options.stored]] : []),
    failSaves: 0,
    hold: null, // when set, secureSet waits for it
    focused: options.focused ?? false,
    notifyThrows: options.notifyThrows ?? false,
    inboxDoneThrows: false,
    encryptError: null,
    async call(method, args = {}) {
      calls.push([method, args]);
      const take = () => {
        const e = host.decryptErrors.shift();
        if (e) throw new Error(e);
      };
      switch (method) {
        case 'secureGet':
          return { value: host.vault.get(args.key) ?? null };
        case 'secureSet':
          if (host.hold) await host.hold;
          if (host.failSaves > 0) {
            host.failSaves--;
            throw new Error('database is locked');
          }
          host.vault.set(args.key, args.value);
          return null;
        case 'secureRemove':
          host.vault.delete(args.key);
          return null;
        case 'hasIdentity':
          return { value: host.identity };
        case 'createIdentity':
          if (host.identity) throw new Error('this device is already set up; reset it first');
          host.identity = true;
          return { identityKey: 'BQ==', registrationId: 7, preKeys: [], kyberPreKeys: [], signedPreKey: {}, kyberLastResort: {} };
        case 'wipe':
          host.identity = false;
          sessions.clear();
          return null;
        case 'setAccountId':
          return null;
        case 'setTrustRoot':
          if (typeof args.root !== 'string' || !args.root) throw new Error('bad argument');
          return null;
        case 'generatePreKeys':
          return { preKeys: new Array(args.count).fill({ id: 1, publicKey: 'BQ==' }), kyberPreKeys: [] };
        case 'hasSession':
          return { value: sessions.has(`${args.name}.${args.device}`) };
        case 'processBundle':
          sessions.add(`${args.name}.${args.bundle.deviceId}`);
          return null;
        case 'encrypt':
          if (host.encryptError) throw new Error(host.encryptError);
          return { type: 2, body: args.plaintext };
        case 'sealedEncrypt':
          return { type: 6, body: args.plaintext };
        case 'decrypt': {
          take();
          if (args.journal) journal.set(args.journal.id, { id: args.journal.id, from: args.name, device: args.device, ts: args.journal.ts, plaintext: args.body, identityChanged: false });
          return { plaintext: args.body, identityChanged: false };
        }
        case 'sealedDecrypt': {
          take();
          const inner = JSON.parse(args.body);
          if (args.journal) journal.set(args.journal.id, { id: args.journal.id, from: inner.from, device: inner.device, ts: args.journal.ts, plaintext: inner.plaintext, identityChanged: false });
          return { plaintext: inner.plaintext, identityChanged: false, from: inner.from, device: inner.device };
        }
        case 'inboxList':
          return { entries: [...journal.values()] };
        case 'inboxDone':
          if (host.inboxDoneThrows) throw new Error('bad argument');
          for (const id of args.ids) journal.delete(id);
          return null;
        case 'focused':
          if (host.focused === 'throw') throw new Error('unknown call');
          return host.focused;
        case 'notify':
        case 'attention':
          if (host.notifyThrows) throw new Error('unknown call');
          return null;
        default:
          throw new Error('unknown call');
      }
    },
    count(method) {
      return calls.filter(([m]) => m === method).length;
    },
    args(method) {
      return calls.filter(([m]) => m === method).map(([, a]) => a);
    },
  };
  return host;
}

// A fake live connection: `behave(frame)` decides each send's answer (an object for `sent`, or
// an Error to fail). Records every send and ack.
export function fakeConnection() {
  const conn = {
    open: true,
    sends: [],
    acks: [],
    behave: () => ({}),
    isOpen: () => conn.open,
    async send(to, type, body, ephemeral, device, alert) {
      const frame = { to, type, body, ephemeral, device, alert };
      conn.sends.push(frame);
      if (!conn.open) throw new SendError('offline', 'not connected to the server');
      const answer = await conn.behave(frame);
      if (answer instanceof Error) throw answer;
      return { serverId: String(conn.sends.length), ts: 1, online: false, devices: answer && answer.devices };
    },
    ack(ids) {
      if (conn.open && ids.length) conn.acks.push(ids.slice());
    },
  };
  return conn;
}

// A fake session around the fake connection. devices: account -> { devices, caps }.
export function fakeSession({ devices = {}, sealedBehave, user = () => ({ displayName: 'Bob', handle: 'bob' }), certificateFails = false } = {}) {
  const conn = fakeConnection();
  const sealedSends = [];
  const deviceLookups = [];
  const api = {
    bundleCalls: [],
    async devicesOf(id) {
      deviceLookups.push(id);
      const entry = typeof devices === 'function' ? devices(id) : devices[id];
      if (!entry) throw new ApiError(404, 'not_found', 'no such account');
      return entry;
    },
    async bundle(account, device) {
      api.bundleCalls.push([account, device]);
      return { deviceId: device };
    },
    async sealedSend(frame) {
      sealedSends.push(frame);
      const answer = sealedBehave ? await sealedBehave(frame) : {};
      if (answer instanceof Error) throw answer;
      return answer;
    },
    async user(id) {
      return user(id);
    },
    async certificate() {
      if (api.certificateFails) throw new ApiError(0, 'network', "can't reach the server");
      return { certificate: 'CERT', trustRoot: 'ROOT', expiresAt: Date.now() + 86400000 };
    },
    certificateFails,
    async serverInfo() {
      return { name: 'test', version: '1', sealedSender: true };
    },
    access: [],
    async setAccess(v) {
      api.access.push(v);
    },
  };
  const session = {
    api,
    connection: conn,
    devices: new DeviceListCache((id) => api.devicesOf(id)),
    certificates: new CertificateCache(
      () => api.certificate(),
      async () => {},
    ),
  };
  return { session, conn, api, sealedSends, deviceLookups };
}

export const sendError = (code, message = code) => new SendError(code, message);
export const apiError = (status, code, message = code) => new ApiError(status, code, message);
