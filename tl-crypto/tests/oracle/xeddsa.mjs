// XEdDSA against the reference protocol library: signatures made here verify there and the
// other way round, plain-rule signatures are accepted by both, and tampering is rejected by both.
import { PrivateKey, PublicKey } from '@signalapp/libsignal-client';
import { check, equal, finish, runHelper, seededBytes } from './common.mjs';

const N = 100;
const rand = seededBytes('xeddsa');
const keyPrefix = Uint8Array.of(0x05);
const serialize = (pub32) => new Uint8Array([...keyPrefix, ...pub32]);

// Keys from libsignal; public keys derived on both sides must agree.
const privs = Array.from({ length: N }, () => PrivateKey.generate());
const privBytes = privs.map((p) => p.serialize());
const libPubs = privs.map((p) => p.getPublicKey().serialize().subarray(1));
const ourPubs = runHelper(privBytes.map((k) => ['x25519-public', k])).map(([p]) => p);
ourPubs.forEach((p, i) => check(equal(p, libPubs[i]), `public key ${i}`));

const msgs = Array.from({ length: N }, (_, i) => rand(i % 5 === 0 ? 0 : 1 + (i * 37) % 300));

// Ours -> theirs, both signing rules.
const ourSigs = runHelper(privBytes.map((k, i) => ['xeddsa-sign', k, msgs[i], rand(64)])).map(([s]) => s);
const plainSigs = runHelper(privBytes.map((k, i) => ['xeddsa-sign-plain', k, msgs[i], rand(64)])).map(([s]) => s);
let signBits = 0;
for (let i = 0; i < N; i++) {
  const pub = PublicKey.deserialize(serialize(libPubs[i]));
  check(pub.verify(msgs[i], ourSigs[i]), `libsignal verifies our signature ${i}`);
  check(pub.verify(msgs[i], plainSigs[i]), `libsignal verifies our plain signature ${i}`);
  signBits += ourSigs[i][63] >> 7;
  const bad = Uint8Array.from(ourSigs[i]);
  bad[i % 64] ^= 1 << (i % 8);
  check(!pub.verify(msgs[i], bad), `libsignal rejects our tampered signature ${i}`);
}
check(signBits > 20 && signBits < 80, `sign bit varies across keys (${signBits}/${N})`);

// Theirs -> ours, with tampered signatures and messages.
const theirSigs = privs.map((p, i) => p.sign(msgs[i]));
const commands = [];
for (let i = 0; i < N; i++) {
  commands.push(['xeddsa-verify', libPubs[i], msgs[i], theirSigs[i]]);
  const badSig = Uint8Array.from(theirSigs[i]);
  badSig[(i * 7) % 64] ^= 1 << ((i * 3) % 8);
  commands.push(['xeddsa-verify', libPubs[i], msgs[i], badSig]);
  const badMsg = Uint8Array.from([...msgs[i], 0]);
  commands.push(['xeddsa-verify', libPubs[i], badMsg, theirSigs[i]]);
  commands.push(['xeddsa-verify', libPubs[(i + 1) % N], msgs[i], theirSigs[i]]);
}
const verdicts = runHelper(commands).map(([v]) => v[0]);
for (let i = 0; i < N; i++) {
  check(verdicts[4 * i] === 1, `we verify libsignal signature ${i}`);
  check(verdicts[4 * i + 1] === 0, `we reject tampered libsignal signature ${i}`);
  check(verdicts[4 * i + 2] === 0, `we reject libsignal signature on another message ${i}`);
  check(verdicts[4 * i + 3] === 0, `we reject libsignal signature under another key ${i}`);
}
finish('xeddsa oracle');
