// Sealed messages between our engine and the reference protocol library (a black-box peer
// through its public JS API): sessions on both sides, pre-key and normal messages both ways,
// expiry, self-sent envelopes, and the journal's roll-back in a real vault.
//   node sealed_sessions.js <tl-engine-cli> <tl-provision-tool>
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const s = require('@signalapp/libsignal-client');
const {
  b64, unb64, text, check, finish, Identities, Peer, trustRoot, issue, DAY, ALICE, BOB,
  innerMessages, content, linkedEngine: link, bundleOf,
} = require('./sealed_peer.js');

const [cli, provisionTool] = process.argv.slice(2);
const linkedEngine = (...args) => link({ cli, provisionTool }, ...args);

// Whole messages: sessions on both sides, envelopes both ways, pre-key and normal messages.
async function conversations() {
  await check("the reference library's sealed messages decrypt in our engine, and back", async () => {
    const bob = await linkedEngine(BOB, 1);
    try {
      const alice = new Peer(ALICE, 2);
      const aliceCert = issue(ALICE, 2, alice.identity.publicKey);
      await s.processPreKeyBundle(bundleOf(bob.upload, 1), bob.address, alice.address, alice.sessions, alice.identities);
      const first = await s.sealedSenderEncryptMessage(Buffer.from('hello bob'), bob.address, aliceCert, alice.sessions, alice.identities);
      const usmc = await s.sealedSenderDecryptToUsmc(first, new Identities(bob.identity));
      assert.equal(usmc.msgType(), s.CiphertextMessageType.PreKey);
      assert.deepEqual(await bob.engine.ok('sealedSender', { body: b64(first) }), { from: ALICE, device: 2 });
      assert.deepEqual(await bob.engine.ok('sealedDecrypt', { body: b64(first), journal: { id: 'm-1', ts: 17 } }),
        { plaintext: text('hello bob'), identityChanged: false, from: ALICE, device: 2 });
      const journaled = (await bob.engine.ok('inboxList')).entries;
      assert.deepEqual(journaled.map((e) => [e.id, e.from, e.device, e.ts]), [['m-1', ALICE, 2, 17]]);

      const reply = await bob.engine.ok('sealedEncrypt', { name: ALICE, device: 2, plaintext: text('hi alice'), certificate: b64(bob.cert.serialize()) });
      assert.equal(reply.type, 6);
      const replyUsmc = await s.sealedSenderDecryptToUsmc(unb64(reply.body), alice.identities);
      assert.equal(replyUsmc.msgType(), s.CiphertextMessageType.Whisper);
      const opened = await alice.sealedDecrypt(unb64(reply.body), trustRoot, Date.now());
      assert.equal(Buffer.from(opened.message()).toString(), 'hi alice');
      assert.equal(opened.senderUuid(), BOB);
      assert.equal(opened.deviceId(), 1);

      const second = await s.sealedSenderEncryptMessage(Buffer.from('second'), bob.address, aliceCert, alice.sessions, alice.identities);
      assert.equal((await s.sealedSenderDecryptToUsmc(second, new Identities(bob.identity))).msgType(), s.CiphertextMessageType.Whisper);
      assert.equal((await bob.engine.ok('sealedDecrypt', { body: b64(second) })).plaintext, text('second'));
      assert.equal(await bob.engine.error('sealedDecrypt', { body: b64(second) }), 'duplicate_message: already decrypted');
    } finally {
      bob.engine.close();
    }
  });

  await check("our engine's sealed pre-key and normal messages decrypt in the reference library", async () => {
    const carol = await linkedEngine(ALICE, 4);
    try {
      const dave = new Peer(BOB, 3);
      await carol.engine.ok('processBundle', { name: BOB, bundle: await dave.bundle() });
      const seal = (t) => carol.engine.ok('sealedEncrypt', { name: BOB, device: 3, plaintext: text(t), certificate: b64(carol.cert.serialize()) });
      const first = unb64((await seal('to dave')).body);
      assert.equal((await s.sealedSenderDecryptToUsmc(first, dave.identities)).msgType(), s.CiphertextMessageType.PreKey);
      const opened = await dave.sealedDecrypt(first, trustRoot, Date.now());
      assert.equal(Buffer.from(opened.message()).toString(), 'to dave');
      assert.equal(opened.senderUuid(), ALICE);
      assert.equal(opened.deviceId(), 4);
      // Dave's one-time pre-key was used up.
      await assert.rejects(dave.preKeys.getPreKey(31));

      const back = await s.sealedSenderEncryptMessage(Buffer.from('to carol'), carol.address, issue(BOB, 3, dave.identity.publicKey), dave.sessions, dave.identities);
      assert.equal((await carol.engine.ok('sealedDecrypt', { body: b64(back) })).plaintext, text('to carol'));
      const second = unb64((await seal('again')).body);
      assert.equal((await s.sealedSenderDecryptToUsmc(second, dave.identities)).msgType(), s.CiphertextMessageType.Whisper);
      assert.equal(Buffer.from((await dave.sealedDecrypt(second, trustRoot, Date.now())).message()).toString(), 'again');
    } finally {
      carol.engine.close();
    }
  });

  await check('expiry is judged at the given time on both sides', async () => {
    const bob = await linkedEngine(BOB, 1);
    try {
      const yesterday = Date.now() - DAY;
      const alice = new Peer(ALICE, 2);
      await s.processPreKeyBundle(bundleOf(bob.upload, 1), bob.address, alice.address, alice.sessions, alice.identities);
      const envelope = b64(await s.sealedSenderEncryptMessage(Buffer.from('late'), bob.address,
        issue(ALICE, 2, alice.identity.publicKey, yesterday), alice.sessions, alice.identities));
      const ranOut = "sealed_untrusted: the sender's certificate isn't this server's, or ran out";
      assert.equal(await bob.engine.error('sealedSender', { body: envelope }), ranOut);
      assert.equal(await bob.engine.error('sealedDecrypt', { body: envelope, ts: 'abc' }), ranOut);
      assert.equal((await bob.engine.ok('sealedDecrypt', { body: envelope, ts: yesterday - 60000 })).plaintext, text('late'));

      // The reference library judges our envelopes the same way.
      await bob.engine.ok('processBundle', { name: ALICE, bundle: await alice.bundle() });
      const stale = issue(BOB, 1, bob.identity.publicKey, yesterday);
      const ours = unb64((await bob.engine.ok('sealedEncrypt', { name: ALICE, device: 2, plaintext: text('x'), certificate: b64(stale.serialize()) })).body);
      await assert.rejects(alice.sealedDecrypt(ours, trustRoot, Date.now()));
      assert.equal(Buffer.from((await alice.sealedDecrypt(ours, trustRoot, yesterday - 60000)).message()).toString(), 'x');
    } finally {
      bob.engine.close();
    }
  });

  await check('envelopes sealed by the receiving device itself are refused by both', async () => {
    const bob = await linkedEngine(BOB, 1);
    try {
      // Sealed with Bob's own identity and certificate, as another process holding them would.
      const self = new Peer(BOB, 1);
      self.identity = bob.identity;
      self.identities = new Identities(bob.identity);
      await self.identities.saveIdentity(bob.address, bob.identity.publicKey);
      const { signal } = innerMessages();
      const envelope = await s.sealedSenderEncrypt(content(2, bob.cert, signal, 0, null), bob.address, self.identities);
      for (const method of ['sealedSender', 'sealedDecrypt']) {
        assert.equal(await bob.engine.error(method, { body: b64(envelope) }), 'sealed_untrusted: sealed by this very device');
      }
      await assert.rejects(self.sealedDecrypt(envelope, trustRoot, Date.now()));
      // Another device of the same account is not this device.
      const sibling = await s.sealedSenderEncrypt(content(2, issue(BOB, 2, bob.identity.publicKey), signal, 0, null), bob.address, self.identities);
      assert.deepEqual(await bob.engine.ok('sealedSender', { body: b64(sibling) }), { from: BOB, device: 2 });
    } finally {
      bob.engine.close();
    }
  });

  await check('in a real vault, a failed journal undoes the ratchet step and a retry decrypts', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-sealed-'));
    const bob = await linkedEngine(BOB, 1, ['--vault', path.join(dir, 'vault.db'), '--key', crypto.randomBytes(32).toString('hex')]);
    try {
      const alice = new Peer(ALICE, 2);
      await s.processPreKeyBundle(bundleOf(bob.upload, 1), bob.address, alice.address, alice.sessions, alice.identities);
      const body = b64(await s.sealedSenderEncryptMessage(Buffer.from('kept'), bob.address,
        issue(ALICE, 2, alice.identity.publicKey), alice.sessions, alice.identities));
      assert.equal(await bob.engine.error('sealedDecrypt', { body, journal: { id: 'no_underscores', ts: 1 } }), 'bad inbox id');
      assert.equal((await bob.engine.ok('hasSession', { name: ALICE, device: 2 })).value, false);
      assert.deepEqual((await bob.engine.ok('inboxList')).entries, []);
      assert.equal((await bob.engine.ok('sealedDecrypt', { body, journal: { id: 'ok-1', ts: 1 } })).plaintext, text('kept'));
      assert.equal((await bob.engine.ok('hasSession', { name: ALICE, device: 2 })).value, true);
    } finally {
      bob.engine.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

(async () => {
  await conversations();
  finish();
})();
