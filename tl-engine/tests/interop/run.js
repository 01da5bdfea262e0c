// Interop of the engine's records, key uploads and certificates with the reference protocol
// library, used as a black-box peer through its public JS API.
//   node run.js <tl-engine-interop-tool> <tl-engine-cli>
'use strict';
const { execFileSync } = require('node:child_process');
const assert = require('node:assert/strict');
const s = require('@signalapp/libsignal-client');

const [tool, cli] = process.argv.slice(2);
const b64 = (buf) => Buffer.from(buf).toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64');
const native = (mode, input) =>
  JSON.parse(execFileSync(tool, [mode], { input: input ? JSON.stringify(input) : '' }).toString());

let passed = 0;
let failed = 0;
function check(name, fn) {
  try {
    fn();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`not ok - ${name}: ${e.message}`);
  }
}

function verifyUpload(upload) {
  const identity = s.PublicKey.deserialize(unb64(upload.identityKey));
  const signed = [upload.signedPreKey, upload.kyberLastResort, ...upload.kyberPreKeys];
  for (const key of signed) {
    assert.ok(identity.verify(unb64(key.publicKey), unb64(key.signature)), `signature of key ${key.id}`);
  }
  // A signature over another key must not verify (the check above can fail).
  assert.ok(!identity.verify(unb64(upload.kyberPreKeys[0].publicKey), unb64(upload.signedPreKey.signature)));
  for (const key of upload.preKeys) assert.equal(s.PublicKey.deserialize(unb64(key.publicKey)).serialize().length, 33);
  assert.equal(s.KEMPublicKey.deserialize(unb64(upload.kyberLastResort.publicKey)).serialize().length, 1569);
}

const ours = native('emit');

check('our identity key pair record reads in the reference library', () => {
  const pair = s.IdentityKeyPair.deserialize(unb64(ours.identity.record));
  assert.equal(b64(pair.publicKey.serialize()), ours.identity.publicKey);
  assert.equal(b64(pair.privateKey.serialize()), ours.identity.privateKey);
  assert.equal(b64(pair.privateKey.getPublicKey().serialize()), ours.identity.publicKey);
});

check('our pre-key record reads in the reference library', () => {
  const rec = s.PreKeyRecord.deserialize(unb64(ours.preKey.record));
  assert.equal(rec.id(), ours.preKey.id);
  assert.equal(b64(rec.publicKey().serialize()), ours.preKey.publicKey);
  assert.equal(b64(rec.privateKey().getPublicKey().serialize()), ours.preKey.publicKey);
});

check('our signed pre-key record reads in the reference library', () => {
  const rec = s.SignedPreKeyRecord.deserialize(unb64(ours.signedPreKey.record));
  assert.equal(rec.id(), ours.signedPreKey.id);
  assert.equal(rec.timestamp(), ours.signedPreKey.timestamp);
  assert.equal(b64(rec.publicKey().serialize()), ours.signedPreKey.publicKey);
  assert.equal(b64(rec.signature()), ours.signedPreKey.signature);
  assert.equal(b64(rec.privateKey().getPublicKey().serialize()), ours.signedPreKey.publicKey);
});

check('our Kyber pre-key records read in the reference library', () => {
  for (const k of [ours.kyberPreKey, ours.kyberLastResort]) {
    const rec = s.KyberPreKeyRecord.deserialize(unb64(k.record));
    assert.equal(rec.id(), k.id);
    assert.equal(b64(rec.publicKey().serialize()), k.publicKey);
    assert.equal(rec.secretKey().serialize().length, 3169);
  }
  const rec = s.KyberPreKeyRecord.deserialize(unb64(ours.kyberPreKey.record));
  assert.equal(b64(rec.signature()), ours.kyberPreKey.signature);
  assert.ok(Math.abs(rec.timestamp() - Date.now()) < 600000);
});

check('the reference library verifies the KeyUpload signatures of createIdentity', () => {
  verifyUpload(ours.upload);
});

check('a KeyUpload from tl-engine-cli verifies too', () => {
  const out = execFileSync(cli, [], {
    input: '{"method":"createIdentity","args":{"preKeyCount":3}}\n',
  }).toString();
  const answer = JSON.parse(out.trim());
  assert.ok(answer.ok, out);
  verifyUpload(answer.ok);
});

check("the reference library's records read in ours", () => {
  const identity = s.IdentityKeyPair.generate();
  const signer = identity.privateKey;
  const pre = s.PrivateKey.generate();
  const signedKey = s.PrivateKey.generate();
  const signedSig = signer.sign(signedKey.getPublicKey().serialize());
  const kem = s.KEMKeyPair.generate();
  const kemSig = signer.sign(kem.getPublicKey().serialize());
  const request = {
    identity: {
      record: b64(identity.serialize()),
      publicKey: b64(identity.publicKey.serialize()),
      privateKey: b64(identity.privateKey.serialize()),
    },
    preKey: {
      record: b64(s.PreKeyRecord.new(4242, pre.getPublicKey(), pre).serialize()),
      id: 4242,
      publicKey: b64(pre.getPublicKey().serialize()),
    },
    signedPreKey: {
      record: b64(s.SignedPreKeyRecord.new(0xEFFFFF, 1765800000123, signedKey.getPublicKey(), signedKey, signedSig).serialize()),
      id: 0xEFFFFF,
      timestamp: 1765800000123,
      publicKey: b64(signedKey.getPublicKey().serialize()),
      signature: b64(signedSig),
    },
    kyberPreKey: {
      record: b64(s.KyberPreKeyRecord.new(0xF00000, 1765800000999, kem, kemSig).serialize()),
      id: 0xF00000,
      timestamp: 1765800000999,
      publicKey: b64(kem.getPublicKey().serialize()),
      secretKey: b64(kem.getSecretKey().serialize()),
      signature: b64(kemSig),
    },
  };
  assert.deepEqual(native('check', request).failures, []);
  // A damaged record must be noticed (the check above can fail).
  request.preKey.publicKey = request.identity.publicKey;
  assert.deepEqual(native('check', request).failures.length > 0, true);
});

const expires = 1765900000000;
const uuid = '9d0652a3-dcc3-4d11-975f-74d61598733f';

check('certificates issued by our code validate in the reference library', () => {
  const c = native('issue-certs', { keyId: 7, uuid, device: 3, expires });
  const root = s.PublicKey.deserialize(unb64(c.trustRoot));
  const cert = s.SenderCertificate.deserialize(unb64(c.certificate));
  assert.equal(cert.senderUuid(), uuid);
  assert.equal(cert.senderDeviceId(), 3);
  assert.equal(cert.expiration(), expires);
  assert.equal(b64(cert.key().serialize()), c.senderKey);
  assert.equal(cert.serverCertificate().keyId(), 7);
  assert.equal(b64(cert.serverCertificate().key().serialize()), c.serverKey);
  assert.equal(b64(cert.serialize()), c.certificate);
  assert.equal(cert.validate(root, expires - 86400000), true);
  assert.equal(cert.validate(root, expires), true);
  assert.equal(cert.validate(root, expires + 1), false);
  const other = s.PrivateKey.generate().getPublicKey();
  assert.equal(cert.validate(other, expires - 1), false);
});

check("the reference library's certificates validate in ours exactly when they do there", () => {
  const root = s.PrivateKey.generate();
  const server = s.PrivateKey.generate();
  const sender = s.PrivateKey.generate();
  const serverCert = s.ServerCertificate.new(11, server.getPublicKey(), root);
  const times = [0, expires - 1, expires, expires + 1, expires + 86400000];
  const issue = (signingKey) =>
    s.SenderCertificate.new(uuid, null, 5, sender.getPublicKey(), expires, serverCert, signingKey);
  for (const [cert, trust] of [
    [issue(server), root.getPublicKey()],
    [issue(server), s.PrivateKey.generate().getPublicKey()],
  ]) {
    const theirs = times.map((t) => cert.validate(trust, t));
    const r = native('check-certs', {
      trustRoot: b64(trust.serialize()),
      certificate: b64(cert.serialize()),
      times,
    });
    assert.deepEqual(r.valid, theirs);
    assert.equal(r.uuid, uuid);
    assert.equal(r.device, 5);
    assert.equal(r.expires, expires);
    assert.equal(r.keyId, 11);
    assert.equal(r.senderKey, b64(sender.getPublicKey().serialize()));
  }
});

check('safety numbers and scannable codes agree with the reference library', () => {
  const alice = s.PrivateKey.generate().getPublicKey();
  const bob = s.PrivateKey.generate().getPublicKey();
  const aliceId = Buffer.from('acct-alice-é');
  const bobId = Buffer.from('acct-bob');
  for (const [version, iterations] of [[2, 5200], [1, 5200], [2, 2]]) {
    const theirs = s.Fingerprint.new(iterations, version, aliceId, alice, bobId, bob);
    const bobSide = s.Fingerprint.new(iterations, version, bobId, bob, aliceId, alice);
    const r = native('fingerprint', {
      version, iterations,
      localId: b64(aliceId), localKey: b64(alice.serialize()),
      remoteId: b64(bobId), remoteKey: b64(bob.serialize()),
      scanned: b64(bobSide.scannableFingerprint().toBuffer()),
    });
    assert.equal(r.display, theirs.displayableFingerprint().toString());
    assert.equal(r.scannable, b64(theirs.scannableFingerprint().toBuffer()));
    assert.equal(r.compare, 'match');
    assert.equal(bobSide.scannableFingerprint().compare(s.ScannableFingerprint._fromBuffer(unb64(r.scannable))), true);
  }
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
