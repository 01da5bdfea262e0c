// Shared pieces of the sealed-sender interop checks: the engine driven through tl-engine-cli,
// devices of the reference library's side with in-memory stores, and a test server's
// certificates.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const readline = require('node:readline');
const s = require('@signalapp/libsignal-client');

const b64 = (buf) => Buffer.from(buf).toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64');

const counts = { passed: 0, failed: 0 };
async function check(name, fn) {
  try {
    await fn();
    counts.passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    counts.failed += 1;
    console.log(`not ok - ${name}: ${e.stack}`);
  }
}

// One tl-engine-cli process: an engine over an in-memory store, called line by line.
class Engine {
  constructor(cli, args = []) {
    this.proc = spawn(cli, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.waiting.shift()(JSON.parse(line));
    });
    // A process that ends early answers every waiting call with an error instead of hanging.
    this.proc.on('exit', (code, signal) => {
      for (const resolve of this.waiting.splice(0)) resolve({ error: `tl-engine-cli ended (${code ?? signal})` });
    });
  }
  call(method, args = {}) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.proc.stdin.write(`${JSON.stringify({ method, args })}\n`);
    });
  }
  async ok(method, args) {
    const answer = await this.call(method, args);
    if (!('ok' in answer)) throw new Error(`${method}: ${answer.error}`);
    return answer.ok;
  }
  async error(method, args) {
    const answer = await this.call(method, args);
    return 'error' in answer ? answer.error : '(ok)';
  }
  close() {
    this.proc.stdin.end();
  }
}

// In-memory stores of the reference library's side.
class Identities extends s.IdentityKeyStore {
  constructor(pair) {
    super();
    this.pair = pair;
    this.known = new Map();
  }
  async getIdentityKey() { return this.pair.privateKey; }
  async getLocalRegistrationId() { return 4711; }
  async saveIdentity(address, key) {
    const old = this.known.get(address.name());
    this.known.set(address.name(), key);
    return old && !old.equals(key) ? s.IdentityChange.ReplacedExisting : s.IdentityChange.NewOrUnchanged;
  }
  async isTrustedIdentity() { return true; }
  async getIdentity(address) { return this.known.get(address.name()) ?? null; }
}
class Sessions extends s.SessionStore {
  constructor() { super(); this.map = new Map(); }
  async saveSession(address, record) { this.map.set(address.toString(), record.serialize()); }
  async getSession(address) {
    const bytes = this.map.get(address.toString());
    return bytes ? s.SessionRecord.deserialize(bytes) : null;
  }
  async getExistingSessions(addresses) { return Promise.all(addresses.map((a) => this.getSession(a))); }
}
class Records {
  constructor(kind) { this.kind = kind; this.map = new Map(); }
  async get(id) {
    if (!this.map.has(id)) throw new Error(`no ${this.kind} ${id}`);
    return this.kind.deserialize(this.map.get(id));
  }
  save(id, record) { this.map.set(id, record.serialize()); }
}
class PreKeys extends s.PreKeyStore {
  constructor() { super(); this.r = new Records(s.PreKeyRecord); }
  async savePreKey(id, record) { this.r.save(id, record); }
  async getPreKey(id) { return this.r.get(id); }
  async removePreKey(id) { this.r.map.delete(id); }
}
class SignedPreKeys extends s.SignedPreKeyStore {
  constructor() { super(); this.r = new Records(s.SignedPreKeyRecord); }
  async saveSignedPreKey(id, record) { this.r.save(id, record); }
  async getSignedPreKey(id) { return this.r.get(id); }
}
class KyberPreKeys extends s.KyberPreKeyStore {
  constructor() { super(); this.r = new Records(s.KyberPreKeyRecord); }
  async saveKyberPreKey(id, record) { this.r.save(id, record); }
  async getKyberPreKey(id) { return this.r.get(id); }
  async markKyberPreKeyUsed() {}
}

// A device of the reference library's side, with its keys and stores.
class Peer {
  constructor(uuid, device) {
    this.uuid = uuid;
    this.device = device;
    this.address = s.ProtocolAddress.new(uuid, device);
    this.identity = s.IdentityKeyPair.generate();
    this.identities = new Identities(this.identity);
    this.sessions = new Sessions();
    this.preKeys = new PreKeys();
    this.signedPreKeys = new SignedPreKeys();
    this.kyberPreKeys = new KyberPreKeys();
  }
  // A bundle with fresh keys, in the engine's BundleJson form.
  async bundle() {
    const pre = s.PrivateKey.generate();
    const signed = s.PrivateKey.generate();
    const kem = s.KEMKeyPair.generate();
    const signedSig = this.identity.privateKey.sign(signed.getPublicKey().serialize());
    const kemSig = this.identity.privateKey.sign(kem.getPublicKey().serialize());
    await this.preKeys.savePreKey(31, s.PreKeyRecord.new(31, pre.getPublicKey(), pre));
    await this.signedPreKeys.saveSignedPreKey(32, s.SignedPreKeyRecord.new(32, Date.now(), signed.getPublicKey(), signed, signedSig));
    await this.kyberPreKeys.saveKyberPreKey(33, s.KyberPreKeyRecord.new(33, Date.now(), kem, kemSig));
    return {
      deviceId: this.device,
      registrationId: 4711,
      identityKey: b64(this.identity.publicKey.serialize()),
      preKey: { id: 31, publicKey: b64(pre.getPublicKey().serialize()) },
      signedPreKey: { id: 32, publicKey: b64(signed.getPublicKey().serialize()), signature: b64(signedSig) },
      kyberPreKey: { id: 33, publicKey: b64(kem.getPublicKey().serialize()), signature: b64(kemSig) },
    };
  }
  sealedDecrypt(envelope, trustRoot, at) {
    return s.sealedSenderDecryptMessage(envelope, trustRoot, at, null, this.uuid, this.device,
      this.sessions, this.identities, this.preKeys, this.signedPreKeys, this.kyberPreKeys);
  }
}

// The server's side: a trust root and a server key that issue sender certificates.
const root = s.PrivateKey.generate();
const serverKey = s.PrivateKey.generate();
const serverCert = s.ServerCertificate.new(12, serverKey.getPublicKey(), root);
const trustRoot = root.getPublicKey();
const DAY = 86400000;
const issue = (uuid, device, key, expires = Date.now() + DAY) =>
  s.SenderCertificate.new(uuid, null, device, key, expires, serverCert, serverKey);

const ALICE = '0a11ce00-0000-4000-8000-00000000a11c';
const BOB = '0b0b0b00-0000-4000-8000-000000000b0b';

// Inner messages of both kinds, made by the reference library from made-up keys: the outer
// layer does not look inside them.
function innerMessages() {
  const key = () => s.PrivateKey.generate().getPublicKey();
  const signal = s.SignalMessage._new(4, Buffer.alloc(32, 9), key(), 7, 6, Buffer.from('inner body'), key(), key(), Buffer.alloc(0));
  const preKey = s.PreKeySignalMessage._new(4, 99, 5, 6, key(), key(), signal);
  return { signal, preKey };
}

// The reference library makes contents only from its own sessions' messages; for made-up inner
// messages the content is written field by field (1 type, 2 certificate, 3 content, 4 hint,
// 5 group) and read by the library.
function content(type, cert, message, hint, group) {
  const varint = (n) => {
    const out = [];
    for (; n >= 0x80; n >>>= 7) out.push((n & 0x7f) | 0x80);
    out.push(n);
    return Buffer.from(out);
  };
  const bytes = (tag, value) => Buffer.concat([Buffer.from([tag]), varint(value.length), Buffer.from(value)]);
  const parts = [Buffer.from([0x08, type === 3 ? 1 : type]), bytes(0x12, cert.serialize()), bytes(0x1a, message.serialize())];
  if (hint) parts.push(Buffer.from([0x20, hint]));
  if (group) parts.push(bytes(0x2a, group));
  return s.UnidentifiedSenderMessageContent.deserialize(Buffer.concat(parts));
}

// The engine's device, linked with an identity that the test knows (so that it can also seal
// as that device), trusting the test's server.
async function linkedEngine({ cli, provisionTool }, uuid, device, args = []) {
  const engine = new Engine(cli, args);
  const identity = s.IdentityKeyPair.generate();
  const shown = (await engine.ok('provisionKeypair')).publicKey;
  const body = execFileSync(provisionTool, ['seal', shown], {
    input: JSON.stringify({ accountId: uuid, identity: b64(identity.serialize()), linkCode: '1' }),
  }).toString().trim();
  await engine.ok('provisionOpen', { body });
  const upload = await engine.ok('provisionAdopt', { preKeyCount: 2 });
  await engine.ok('setAccountId', { accountId: uuid, device });
  await engine.ok('setTrustRoot', { root: b64(trustRoot.serialize()) });
  const cert = issue(uuid, device, identity.publicKey);
  return { engine, identity, upload, cert, uuid, device, address: s.ProtocolAddress.new(uuid, device) };
}

function bundleOf(upload, device) {
  const pk = (text) => s.PublicKey.deserialize(unb64(text));
  return s.PreKeyBundle.new(upload.registrationId, device, upload.preKeys[0].id, pk(upload.preKeys[0].publicKey),
    upload.signedPreKey.id, pk(upload.signedPreKey.publicKey), unb64(upload.signedPreKey.signature),
    pk(upload.identityKey), upload.kyberPreKeys[0].id, s.KEMPublicKey.deserialize(unb64(upload.kyberPreKeys[0].publicKey)),
    unb64(upload.kyberPreKeys[0].signature));
}

const text = (t) => b64(Buffer.from(t));

function finish() {
  console.log(`${counts.passed} passed, ${counts.failed} failed`);
  process.exit(counts.failed === 0 ? 0 : 1);
}

module.exports = {
  b64, unb64, text, check, finish, Engine, Identities, Peer, trustRoot, issue, DAY, ALICE, BOB,
  innerMessages, content, linkedEngine, bundleOf,
};
