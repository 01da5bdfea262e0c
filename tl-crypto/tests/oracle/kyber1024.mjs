// Kyber-1024 (round 3) against crystals-kyber and the NIST round-3 KAT file it ships:
// identical keys and ciphertexts from identical randomness, cross decapsulation both ways,
// identical implicit rejection, and the first KAT entries reproduced from their DRBG seeds.
import { createCipheriv, webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import kyber from 'crystals-kyber';
import { check, equal, finish, runHelper, seededBytes, unhex } from './common.mjs';

const N = 20;
const rand = seededBytes('kyber-1024');

// crystals-kyber draws its randomness from webcrypto.getRandomValues: d then z in key
// generation, m in encapsulation. Feed it the same bytes we give our implementation.
const realRandom = webcrypto.getRandomValues.bind(webcrypto);
function withDraws(bytes, fn) {
  let used = 0;
  webcrypto.getRandomValues = (arr) => {
    arr.set(bytes.subarray(used, used + arr.length));
    used += arr.length;
    return arr;
  };
  try {
    const out = fn();
    if (used !== bytes.length) throw new Error(`crystals-kyber drew ${used} of ${bytes.length} bytes`);
    return out;
  } finally {
    webcrypto.getRandomValues = realRandom;
  }
}
const u8 = (a) => Uint8Array.from(a);

const seeds = Array.from({ length: N }, () => rand(64));
const msgs = Array.from({ length: N }, () => rand(32));
const msgs2 = Array.from({ length: N }, () => rand(32));
const theirs = seeds.map((s) => withDraws(s, () => kyber.KeyGen1024()).map(u8));
const ours = runHelper(seeds.map((s) => ['kyber1024-keygen', s]));
for (let i = 0; i < N; i++) {
  check(equal(ours[i][0], theirs[i][0]), `public key ${i}`);
  check(equal(ours[i][1], theirs[i][1]), `secret key ${i}`);
}

const theirEnc = theirs.map(([pk], i) => withDraws(msgs[i], () => kyber.Encrypt1024(pk)).map(u8));
const ourEnc = runHelper(theirs.map(([pk], i) => ['kyber1024-encaps', pk, msgs[i]]));
for (let i = 0; i < N; i++) {
  check(equal(ourEnc[i][0], theirEnc[i][0]), `ciphertext ${i}`);
  check(equal(ourEnc[i][1], theirEnc[i][1]), `shared secret ${i}`);
}

const theirToOurs = ours.map(([pk], i) => withDraws(msgs2[i], () => kyber.Encrypt1024(pk)).map(u8));
const ourToTheirs = runHelper(theirs.map(([pk], i) => ['kyber1024-encaps', pk, msgs2[i]]));
const tampered = theirToOurs.map(([c], i) => {
  const t = Uint8Array.from(c);
  t[(i * 211) % t.length] ^= 1 << (i % 8);
  return t;
});
const decaps = runHelper([
  ...ours.map(([, sk], i) => ['kyber1024-decaps', sk, theirToOurs[i][0]]),
  ...ours.map(([, sk], i) => ['kyber1024-decaps', sk, tampered[i]]),
]);
for (let i = 0; i < N; i++) {
  check(equal(decaps[i][0], theirToOurs[i][1]), `we decapsulate crystals-kyber ${i}`);
  check(equal(u8(kyber.Decrypt1024(ourToTheirs[i][0], theirs[i][1])), ourToTheirs[i][1]),
    `crystals-kyber decapsulates ours ${i}`);
  const rejected = u8(kyber.Decrypt1024(tampered[i], theirs[i][1]));
  check(equal(decaps[N + i][0], rejected), `same implicit rejection ${i}`);
}

// The NIST KAT: randombytes is AES-256 CTR_DRBG seeded with the 48-byte entry seed; key
// generation takes d and z (32 bytes each), encapsulation m (32 bytes).
class CtrDrbg {
  constructor(seed) {
    this.key = new Uint8Array(32);
    this.v = new Uint8Array(16);
    this.update(seed);
  }
  block() {
    for (let i = 15; i >= 0; i--) if (++this.v[i] !== 256) break; else this.v[i] = 0;
    const c = createCipheriv('aes-256-ecb', this.key, null).setAutoPadding(false);
    return new Uint8Array(Buffer.concat([c.update(this.v), c.final()]));
  }
  update(data) {
    const t = new Uint8Array(48);
    for (let i = 0; i < 3; i++) t.set(this.block(), 16 * i);
    if (data) for (let i = 0; i < 48; i++) t[i] ^= data[i];
    this.key = t.slice(0, 32);
    this.v = t.slice(32);
  }
  random(n) {
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i += 16) out.set(this.block().subarray(0, Math.min(16, n - i)), i);
    this.update(null);
    return out;
  }
}
const require = createRequire(import.meta.url);
const katPath = require.resolve('crystals-kyber/PQCkemKAT_3168.rsp');
const entries = [];
let entry = {};
for (const line of readFileSync(katPath, 'utf8').split('\n')) {
  const m = /^(\w+) = ([0-9A-Fa-f]+)$/.exec(line.trim());
  if (!m) continue;
  entry[m[1]] = unhex(m[2].toLowerCase());
  if (m[1] === 'ss') entries.push(entry), (entry = {});
}
const KAT = 10;
const kat = entries.slice(0, KAT).map((e) => {
  const drbg = new CtrDrbg(e.seed);
  const d = drbg.random(32), z = drbg.random(32), m = drbg.random(32);
  return { e, dz: new Uint8Array([...d, ...z]), m };
});
const katKeys = runHelper(kat.map(({ dz }) => ['kyber1024-keygen', dz]));
const katEnc = runHelper(kat.map(({ e, m }) => ['kyber1024-encaps', e.pk, m]));
const katDec = runHelper(kat.map(({ e }) => ['kyber1024-decaps', e.sk, e.ct]));
check(entries.length === 100, `KAT file has 100 entries (${entries.length})`);
kat.forEach(({ e }, i) => {
  check(equal(katKeys[i][0], e.pk) && equal(katKeys[i][1], e.sk), `KAT ${i} keys`);
  check(equal(katEnc[i][0], e.ct) && equal(katEnc[i][1], e.ss), `KAT ${i} encapsulation`);
  check(equal(katDec[i][0], e.ss), `KAT ${i} decapsulation`);
});
finish('kyber-1024 oracle');
