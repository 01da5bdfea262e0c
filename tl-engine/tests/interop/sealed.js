// Interop of sealed sender's outer layer and of linking with the reference protocol library (a
// black-box peer through its public JS API) and with @hpke/core.
//   node sealed.js <tl-sealed-tool> <tl-engine-cli> <tl-provision-tool>
'use strict';
const { execFileSync } = require('node:child_process');
const assert = require('node:assert/strict');
const s = require('@signalapp/libsignal-client');
const hpke = require('@hpke/core');
const {
  b64, unb64, check, finish, Engine, Peer, issue, ALICE, BOB, innerMessages, content,
} = require('./sealed_peer.js');

const [sealedTool, cli, provisionTool] = process.argv.slice(2);
const tool = (mode, input) =>
  JSON.parse(execFileSync(sealedTool, [mode], { input: JSON.stringify(input) }).toString());

async function outerLayer() {
  const alice = new Peer(ALICE, 2);
  const bob = new Peer(BOB, 1);
  const cert = issue(ALICE, 2, alice.identity.publicKey);
  const { signal, preKey } = innerMessages();
  await alice.identities.saveIdentity(bob.address, bob.identity.publicKey);

  await check('envelopes sealed by our library open in the reference library', async () => {
    const cases = [
      { type: 2, contents: signal.serialize(), hint: 0 },
      { type: 3, contents: preKey.serialize(), hint: 1, groupId: Buffer.from('group-7') },
      { type: 2, contents: signal.serialize(), hint: 2 },
    ];
    for (const c of cases) {
      const { envelope } = tool('seal', {
        recipientKey: b64(bob.identity.publicKey.serialize()),
        senderIdentity: b64(alice.identity.serialize()),
        certificate: b64(cert.serialize()),
        type: c.type, contents: b64(c.contents), hint: c.hint,
        ...(c.groupId ? { groupId: b64(c.groupId) } : {}),
      });
      assert.equal(unb64(envelope)[0], 0x11);
      const usmc = await s.sealedSenderDecryptToUsmc(unb64(envelope), bob.identities);
      assert.equal(usmc.msgType(), c.type);
      assert.equal(b64(usmc.contents()), b64(c.contents));
      assert.equal(b64(usmc.senderCertificate().serialize()), b64(cert.serialize()));
      assert.equal(usmc.contentHint(), c.hint);
      assert.equal(usmc.groupId() ? b64(usmc.groupId()) : null, c.groupId ? b64(c.groupId) : null);
    }
  });

  await check("the reference library's envelopes open in our library", async () => {
    const cases = [
      [signal, s.ContentHint.Default, null],
      [preKey, s.ContentHint.Resendable, Buffer.from('g')],
      [signal, s.ContentHint.Implicit, null],
    ];
    for (const [message, hint, group] of cases) {
      const usmc = content(message === preKey ? 3 : 2, cert, message, hint, group);
      const envelope = await s.sealedSenderEncrypt(usmc, bob.address, alice.identities);
      const opened = tool('open', { identity: b64(bob.identity.serialize()), envelope: b64(envelope) });
      assert.equal(opened.error, undefined);
      assert.equal(opened.type, usmc.msgType());
      assert.equal(opened.contents, b64(message.serialize()));
      assert.equal(opened.certificate, b64(cert.serialize()));
      assert.equal(opened.hint, hint);
      assert.equal(opened.groupId, group ? b64(group) : null);
      // Opened by someone else, it fails.
      const other = tool('open', { identity: b64(alice.identity.serialize()), envelope: b64(envelope) });
      assert.match(other.error, /^invalid sealed sender message: bad MAC/);
    }
  });

  await check('an envelope sealed by someone other than the certificate holder is refused', async () => {
    const mallory = new Peer(ALICE, 3);
    await mallory.identities.saveIdentity(bob.address, bob.identity.publicKey);
    const usmc = content(2, cert, signal, 0, null);
    const envelope = await s.sealedSenderEncrypt(usmc, bob.address, mallory.identities);
    const opened = tool('open', { identity: b64(bob.identity.serialize()), envelope: b64(envelope) });
    assert.equal(opened.error, 'invalid sealed sender message: sender certificate key does not match the message key');
  });
}

// Linking: the new device's key, a body sealed by the primary device, adoption.
async function provisioning() {
  const primary = s.IdentityKeyPair.generate();
  const message = {
    accountId: 'acct-42',
    identity: b64(primary.serialize()),
    linkCode: '7319',
    extra: { profileKey: 'AAEC', verified: [1, 2] },
  };
  const fromShown = (text) => {
    assert.match(text, /^[A-Za-z0-9_-]{44}$/);
    const key = Buffer.from(text, 'base64url');
    assert.equal(key.length, 33);
    assert.equal(key[0], 5);
    return key.subarray(1);
  };
  const expectAdopted = async (engine) => {
    const upload = await engine.ok('provisionAdopt', { preKeyCount: 2 });
    assert.equal(upload.identityKey, b64(primary.publicKey.serialize()));
    assert.equal((await engine.ok('identityKey')).value, upload.identityKey);
  };

  await check('a body sealed by @hpke/core to our provisioning key opens', async () => {
    const suite = new hpke.CipherSuite({
      kem: new hpke.DhkemX25519HkdfSha256(),
      kdf: new hpke.HkdfSha256(),
      aead: new hpke.Aes256Gcm(),
    });
    const engine = new Engine(cli);
    try {
      const shown = (await engine.ok('provisionKeypair')).publicKey;
      const raw = fromShown(shown);
      const recipientPublicKey = await suite.kem.deserializePublicKey(new Uint8Array(raw).buffer);
      const sender = await suite.createSenderContext({
        recipientPublicKey,
        info: new TextEncoder().encode('OrwrzxmTpta-Igrlpgwdm-m2'),
      });
      const ct = await sender.seal(new TextEncoder().encode(JSON.stringify(message)));
      const body = Buffer.concat([Buffer.from([1]), Buffer.from(sender.enc), Buffer.from(ct)]);
      const opened = await engine.ok('provisionOpen', { body: b64(body) });
      assert.deepEqual(opened, { accountId: 'acct-42', linkCode: '7319', extra: message.extra });
      await expectAdopted(engine);
    } finally {
      engine.close();
    }
  });

  await check('a body sealed by the provisioning test tool opens, once', async () => {
    const engine = new Engine(cli);
    try {
      const shown = (await engine.ok('provisionKeypair')).publicKey;
      const body = execFileSync(provisionTool, ['seal', shown], { input: JSON.stringify(message) }).toString().trim();
      assert.deepEqual(await engine.ok('provisionOpen', { body }),
        { accountId: 'acct-42', linkCode: '7319', extra: message.extra });
      assert.equal(await engine.error('provisionOpen', { body }), 'no link in progress');
      await expectAdopted(engine);
      // The engine has no sealing side.
      assert.equal(await engine.error('sealProvisioning', { publicKey: shown }), 'unknown call');
    } finally {
      engine.close();
    }
  });

  await check('the provisioning test tool makes identities that the reference library reads', async () => {
    const made = JSON.parse(execFileSync(provisionTool, ['identity']).toString());
    const pair = s.IdentityKeyPair.deserialize(unb64(made.identity));
    assert.equal(b64(pair.publicKey.serialize()), made.publicKey);
  });
}

(async () => {
  await outerLayer();
  await provisioning();
  finish();
})();
