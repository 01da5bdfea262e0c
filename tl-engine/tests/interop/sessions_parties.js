// The two kinds of party in a session conversation: our engine driven through tl-engine-cli
// (JSON lines over a pipe, one process per party), and the reference protocol library with
// in-memory stores written against its public API. Both offer the same asynchronous methods,
// with binary values as Base64 and failures as errors whose message is the caller-facing text.
'use strict';
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const readline = require('node:readline');
const s = require('@signalapp/libsignal-client');

const b64 = (buf) => Buffer.from(buf).toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64');
const DUPLICATE = 'duplicate_message: already decrypted';

// ---------------------------------------------------------------------------------------------
// Our engine behind tl-engine-cli. Requests are pipelined: answers come back in order.

class CliEngine {
  constructor(cli, extraArgs = []) {
    this.proc = spawn(cli, extraArgs, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.pending = [];
    this.closed = false;
    const lines = readline.createInterface({ input: this.proc.stdout });
    lines.on('line', (line) => {
      const waiter = this.pending.shift();
      if (waiter) waiter(JSON.parse(line));
    });
    this.proc.on('exit', () => {
      this.closed = true;
      for (const waiter of this.pending.splice(0)) waiter({ error: 'engine process ended' });
    });
  }

  // The raw answer ({ok} or {error}) of one call.
  request(method, args = {}) {
    if (this.closed) return Promise.resolve({ error: 'engine process ended' });
    return new Promise((resolve) => {
      this.pending.push(resolve);
      this.proc.stdin.write(`${JSON.stringify({ method, args })}\n`);
    });
  }

  async call(method, args = {}) {
    const answer = await this.request(method, args);
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  }

  close() {
    this.proc.stdin.end();
    return new Promise((resolve) => {
      if (this.closed) resolve();
      else this.proc.on('exit', resolve);
    });
  }
}

class OurParty {
  constructor(cli, name, device, extraArgs = []) {
    this.kind = 'ours';
    this.name = name;
    this.device = device;
    this.engine = new CliEngine(cli, extraArgs);
  }

  async init() {
    this.upload = await this.engine.call('createIdentity', { preKeyCount: 2 });
    await this.engine.call('setAccountId', { accountId: this.name, device: this.device });
    this.freshPreKeys = [...this.upload.preKeys];
    this.freshKyber = [...this.upload.kyberPreKeys];
  }

  // A bundle as the server would hand it out; new one-time keys are made when none are left.
  async bundle({ oneTime }) {
    if (this.freshPreKeys.length === 0) {
      const more = await this.engine.call('generatePreKeys', { count: 2 });
      this.freshPreKeys.push(...more.preKeys);
      this.freshKyber.push(...more.kyberPreKeys);
    }
    return {
      deviceId: this.device,
      registrationId: this.upload.registrationId,
      identityKey: this.upload.identityKey,
      signedPreKey: this.upload.signedPreKey,
      preKey: oneTime ? this.freshPreKeys.shift() : null,
      kyberPreKey: oneTime ? this.freshKyber.shift() : this.upload.kyberLastResort,
    };
  }

  processBundle(peer, bundle) {
    return this.engine.call('processBundle', { name: peer.name, bundle });
  }

  encrypt(peer, bytes) {
    return this.engine.call('encrypt', { name: peer.name, device: peer.device, plaintext: b64(bytes) });
  }

  // Many messages at once (pipelined); resolves to the ciphertexts in order.
  encryptMany(peer, list) {
    return Promise.all(list.map((bytes) => this.encrypt(peer, bytes)));
  }

  async decrypt(peer, message, journal) {
    const args = { type: message.type, name: peer.name, device: peer.device, body: message.body };
    if (journal) args.journal = journal;
    const out = await this.engine.call('decrypt', args);
    return unb64(out.plaintext);
  }

  async hasSession(peer) {
    return (await this.engine.call('hasSession', { name: peer.name, device: peer.device })).value;
  }

  close() {
    return this.engine.close();
  }
}

// ---------------------------------------------------------------------------------------------
// The reference library with in-memory stores.

const addressKey = (address) => `${address.name()}.${address.deviceId()}`;

class MemSessions extends s.SessionStore {
  constructor() {
    super();
    this.records = new Map();
  }
  async saveSession(address, record) {
    this.records.set(addressKey(address), record.serialize());
  }
  async getSession(address) {
    const bytes = this.records.get(addressKey(address));
    return bytes ? s.SessionRecord.deserialize(bytes) : null;
  }
  async getExistingSessions(addresses) {
    const out = [];
    for (const a of addresses) {
      const record = await this.getSession(a);
      if (!record) throw new Error(`no session for ${addressKey(a)}`);
      out.push(record);
    }
    return out;
  }
}

class MemIdentities extends s.IdentityKeyStore {
  constructor(pair, registrationId) {
    super();
    this.pair = pair;
    this.registrationId = registrationId;
    this.known = new Map();
  }
  async getIdentityKey() {
    return this.pair.privateKey;
  }
  async getLocalRegistrationId() {
    return this.registrationId;
  }
  async saveIdentity(address, key) {
    const old = this.known.get(address.name());
    this.known.set(address.name(), key.serialize());
    const replaced = old !== undefined && Buffer.compare(old, key.serialize()) !== 0;
    return replaced ? s.IdentityChange.ReplacedExisting : s.IdentityChange.NewOrUnchanged;
  }
  async isTrustedIdentity() {
    return true;
  }
  async getIdentity(address) {
    const bytes = this.known.get(address.name());
    return bytes ? s.PublicKey.deserialize(bytes) : null;
  }
}

class MemRecords {
  constructor(parse, what) {
    this.map = new Map();
    this.parse = parse;
    this.what = what;
  }
  save(id, record) {
    this.map.set(id, record.serialize());
  }
  get(id) {
    const bytes = this.map.get(id);
    if (!bytes) throw new Error(`no ${this.what} ${id}`);
    return this.parse(bytes);
  }
}

class MemPreKeys extends s.PreKeyStore {
  constructor() {
    super();
    this.records = new MemRecords((b) => s.PreKeyRecord.deserialize(b), 'pre-key');
  }
  async savePreKey(id, record) {
    this.records.save(id, record);
  }
  async getPreKey(id) {
    return this.records.get(id);
  }
  async removePreKey(id) {
    this.records.map.delete(id);
  }
}

class MemSignedPreKeys extends s.SignedPreKeyStore {
  constructor() {
    super();
    this.records = new MemRecords((b) => s.SignedPreKeyRecord.deserialize(b), 'signed pre-key');
  }
  async saveSignedPreKey(id, record) {
    this.records.save(id, record);
  }
  async getSignedPreKey(id) {
    return this.records.get(id);
  }
}

const LAST_RESORT = 0xf00000;

class MemKyberPreKeys extends s.KyberPreKeyStore {
  constructor() {
    super();
    this.records = new MemRecords((b) => s.KyberPreKeyRecord.deserialize(b), 'Kyber pre-key');
  }
  async saveKyberPreKey(id, record) {
    this.records.save(id, record);
  }
  async getKyberPreKey(id) {
    return this.records.get(id);
  }
  async markKyberPreKeyUsed(id) {
    if (id < LAST_RESORT) this.records.map.delete(id);
  }
}

class LibParty {
  constructor(name, device) {
    this.kind = 'lib';
    this.name = name;
    this.device = device;
  }

  async init() {
    this.pair = s.IdentityKeyPair.generate();
    this.registrationId = 1 + crypto.randomInt(16380);
    this.address = s.ProtocolAddress.new(this.name, this.device);
    this.sessions = new MemSessions();
    this.identities = new MemIdentities(this.pair, this.registrationId);
    this.preKeys = new MemPreKeys();
    this.signedPreKeys = new MemSignedPreKeys();
    this.kyberPreKeys = new MemKyberPreKeys();
    this.nextId = 1;
    const signed = s.PrivateKey.generate();
    const signedSig = this.pair.privateKey.sign(signed.getPublicKey().serialize());
    await this.signedPreKeys.saveSignedPreKey(
      1,
      s.SignedPreKeyRecord.new(1, Date.now(), signed.getPublicKey(), signed, signedSig),
    );
    this.signedPreKey = { id: 1, publicKey: b64(signed.getPublicKey().serialize()), signature: b64(signedSig) };
    this.lastResort = await this.kyberKey(LAST_RESORT);
  }

  async kyberKey(id) {
    const kem = s.KEMKeyPair.generate();
    const sig = this.pair.privateKey.sign(kem.getPublicKey().serialize());
    await this.kyberPreKeys.saveKyberPreKey(id, s.KyberPreKeyRecord.new(id, Date.now(), kem, sig));
    return { id, publicKey: b64(kem.getPublicKey().serialize()), signature: b64(sig) };
  }

  async bundle({ oneTime }) {
    let preKey = null;
    let kyberPreKey = this.lastResort;
    if (oneTime) {
      const id = this.nextId++;
      const key = s.PrivateKey.generate();
      await this.preKeys.savePreKey(id, s.PreKeyRecord.new(id, key.getPublicKey(), key));
      preKey = { id, publicKey: b64(key.getPublicKey().serialize()) };
      kyberPreKey = await this.kyberKey(id);
    }
    return {
      deviceId: this.device,
      registrationId: this.registrationId,
      identityKey: b64(this.pair.publicKey.serialize()),
      signedPreKey: this.signedPreKey,
      preKey,
      kyberPreKey,
    };
  }

  async processBundle(peer, json) {
    const bundle = s.PreKeyBundle.new(
      json.registrationId,
      json.deviceId,
      json.preKey ? json.preKey.id : null,
      json.preKey ? s.PublicKey.deserialize(unb64(json.preKey.publicKey)) : null,
      json.signedPreKey.id,
      s.PublicKey.deserialize(unb64(json.signedPreKey.publicKey)),
      unb64(json.signedPreKey.signature),
      s.PublicKey.deserialize(unb64(json.identityKey)),
      json.kyberPreKey.id,
      s.KEMPublicKey.deserialize(unb64(json.kyberPreKey.publicKey)),
      unb64(json.kyberPreKey.signature),
    );
    const address = s.ProtocolAddress.new(peer.name, json.deviceId);
    await s.processPreKeyBundle(bundle, address, this.address, this.sessions, this.identities);
  }

  async encrypt(peer, bytes) {
    const address = s.ProtocolAddress.new(peer.name, peer.device);
    const out = await s.signalEncrypt(Buffer.from(bytes), address, this.address, this.sessions, this.identities);
    return { type: out.type(), body: b64(out.serialize()) };
  }

  async encryptMany(peer, list) {
    const out = [];
    for (const bytes of list) out.push(await this.encrypt(peer, bytes));
    return out;
  }

  async decrypt(peer, message) {
    const address = s.ProtocolAddress.new(peer.name, peer.device);
    const body = unb64(message.body);
    try {
      if (message.type === 2) {
        const m = s.SignalMessage.deserialize(body);
        return Buffer.from(await s.signalDecrypt(m, address, this.address, this.sessions, this.identities));
      }
      if (message.type === 3) {
        const m = s.PreKeySignalMessage.deserialize(body);
        return Buffer.from(
          await s.signalDecryptPreKey(
            m, address, this.address, this.sessions, this.identities,
            this.preKeys, this.signedPreKeys, this.kyberPreKeys,
          ),
        );
      }
      throw new Error(`bad ciphertext type ${message.type}`);
    } catch (e) {
      // The same text as ours, so that the scenarios can compare both kinds of party.
      if (e.code === s.ErrorCode.DuplicatedMessage) throw new Error(DUPLICATE);
      throw e;
    }
  }

  async hasSession(peer) {
    const record = await this.sessions.getSession(s.ProtocolAddress.new(peer.name, peer.device));
    return record !== null;
  }

  async close() {}
}

module.exports = { OurParty, LibParty, CliEngine, DUPLICATE, b64, unb64 };
