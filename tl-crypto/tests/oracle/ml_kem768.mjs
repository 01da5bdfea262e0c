// ML-KEM-768 against @noble/post-quantum: identical keys from identical seeds, identical
// ciphertexts and secrets from identical messages, each side decapsulating the other's
// ciphertexts, the same implicit-rejection secret for altered ciphertexts, and our split
// (header / key vector) encapsulation equal to the one-shot one.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { check, equal, finish, runHelper, seededBytes } from './common.mjs';

const N = 40;
const rand = seededBytes('ml-kem-768');
const seeds = Array.from({ length: N }, () => rand(64));
const msgs = Array.from({ length: N }, () => rand(32));
const msgs2 = Array.from({ length: N }, () => rand(32));

const theirs = seeds.map((s) => ml_kem768.keygen(s));
const ours = runHelper(seeds.map((s) => ['mlkem768-keygen', s]));
for (let i = 0; i < N; i++) {
  check(equal(ours[i][0], theirs[i].publicKey), `public key ${i}`);
  check(equal(ours[i][1], theirs[i].secretKey), `secret key ${i}`);
}

// Same message, same key: same ciphertext and secret; then the split path.
const theirEnc = theirs.map((k, i) => ml_kem768.encapsulate(k.publicKey, msgs[i]));
const ourEnc = runHelper(theirs.map((k, i) => ['mlkem768-encaps', k.publicKey, msgs[i]]));
const ourSplit = runHelper(theirs.map((k, i) => ['mlkem768-split-encaps', k.publicKey, msgs[i]]));
for (let i = 0; i < N; i++) {
  check(equal(ourEnc[i][0], theirEnc[i].cipherText), `ciphertext ${i}`);
  check(equal(ourEnc[i][1], theirEnc[i].sharedSecret), `shared secret ${i}`);
  const [header, ct1, ct2, ss] = ourSplit[i];
  check(header.length === 64 && equal(header.subarray(0, 32), theirs[i].publicKey.subarray(1152)), `header ${i}`);
  check(equal(new Uint8Array([...ct1, ...ct2]), theirEnc[i].cipherText), `split ciphertext ${i}`);
  check(equal(ss, theirEnc[i].sharedSecret), `split shared secret ${i}`);
}

// Their encapsulation to our key, decapsulated here; ours (fresh message) decapsulated there.
const theirToOurs = ours.map(([pk], i) => ml_kem768.encapsulate(pk, msgs2[i]));
const ourToTheirs = runHelper(theirs.map((k, i) => ['mlkem768-encaps', k.publicKey, msgs2[i]]));
const tampered = theirToOurs.map(({ cipherText }, i) => {
  const t = Uint8Array.from(cipherText);
  t[(i * 131) % t.length] ^= 1 << (i % 8);
  return t;
});
const decaps = runHelper([
  ...ours.map(([, sk], i) => ['mlkem768-decaps', sk, theirToOurs[i].cipherText]),
  ...ours.map(([, sk], i) => ['mlkem768-decaps', sk, tampered[i]]),
]);
for (let i = 0; i < N; i++) {
  check(equal(decaps[i][0], theirToOurs[i].sharedSecret), `we decapsulate noble ${i}`);
  check(equal(ml_kem768.decapsulate(ourToTheirs[i][0], theirs[i].secretKey), ourToTheirs[i][1]),
    `noble decapsulates ours ${i}`);
  const rejected = ml_kem768.decapsulate(tampered[i], theirs[i].secretKey);
  check(equal(decaps[N + i][0], rejected), `same implicit rejection ${i}`);
  check(!equal(rejected, theirToOurs[i].sharedSecret), `rejection differs from the secret ${i}`);
}
finish('ml-kem-768 oracle');
