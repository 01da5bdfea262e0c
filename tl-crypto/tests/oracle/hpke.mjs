// HPKE base mode, DHKEM(X25519, HKDF-SHA256) / HKDF-SHA256 / AES-256-GCM, against @hpke/core:
// what we seal they open and the other way round; altered inputs fail on both sides.
import { Aes256Gcm, CipherSuite, HkdfSha256 } from '@hpke/core';
import { DhkemX25519HkdfSha256 } from '@hpke/dhkem-x25519';
import { check, equal, finish, runHelper, seededBytes } from './common.mjs';

const N = 20;
const rand = seededBytes('hpke');
const suite = new CipherSuite({ kem: new DhkemX25519HkdfSha256(), kdf: new HkdfSha256(), aead: new Aes256Gcm() });
const raw = async (key) => new Uint8Array(await suite.kem.serializePrivateKey(key));
const rawPub = async (key) => new Uint8Array(await suite.kem.serializePublicKey(key));

const cases = [];
for (let i = 0; i < N; i++) {
  const pair = await suite.kem.deriveKeyPair(rand(32).buffer);
  cases.push({
    pair,
    priv: await raw(pair.privateKey),
    pub: await rawPub(pair.publicKey),
    info: rand(i % 4 === 0 ? 0 : 10 + i),
    aad: rand(i % 3 === 0 ? 0 : 5 + i),
    pt: rand(i * 17),
  });
}

// Ours -> theirs.
const sealed = runHelper(cases.map((c) => ['hpke-seal', c.pub, c.info, c.aad, c.pt, rand(32)]));
for (let i = 0; i < N; i++) {
  const c = cases[i];
  const [enc, ct] = sealed[i];
  try {
    const pt = await suite.open({ recipientKey: c.pair, enc: enc.buffer, info: c.info.buffer }, ct.buffer, c.aad.buffer);
    check(equal(new Uint8Array(pt), c.pt), `@hpke opens our seal ${i}`);
  } catch (e) {
    check(false, `@hpke opens our seal ${i}: ${e}`);
  }
  const bad = Uint8Array.from(ct);
  bad[i % bad.length] ^= 1;
  let rejected = false;
  try {
    await suite.open({ recipientKey: c.pair, enc: enc.buffer, info: c.info.buffer }, bad.buffer, c.aad.buffer);
  } catch {
    rejected = true;
  }
  check(rejected, `@hpke rejects our altered ciphertext ${i}`);
}

// Theirs -> ours.
const theirs = [];
for (const c of cases) {
  const { ct: ciphertext, enc } = await suite.seal({ recipientPublicKey: c.pair.publicKey, info: c.info.buffer }, c.pt.buffer, c.aad.buffer);
  theirs.push({ enc: new Uint8Array(enc), ct: new Uint8Array(ciphertext) });
}
const commands = [];
cases.forEach((c, i) => {
  const { enc, ct } = theirs[i];
  commands.push(['hpke-open', c.priv, enc, c.info, c.aad, ct]);
  const badEnc = Uint8Array.from(enc);
  badEnc[i % 32] ^= 2;
  commands.push(['hpke-open', c.priv, badEnc, c.info, c.aad, ct]);
  commands.push(['hpke-open', c.priv, enc, new Uint8Array([...c.info, 1]), c.aad, ct]);
});
const opened = runHelper(commands);
cases.forEach((c, i) => {
  check(equal(opened[3 * i][0], c.pt), `we open @hpke seal ${i}`);
  check(opened[3 * i + 1][0] === null, `we reject an altered enc ${i}`);
  check(opened[3 * i + 2][0] === null, `we reject another info ${i}`);
});
finish('hpke oracle');
