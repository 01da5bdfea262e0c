// Session interop: our engine (tl-engine-cli) and the reference protocol library talk to each
// other as Alice and as Bob: set-up from bundles, a long conversation over a lossy, reordering,
// duplicating network, far jumps ahead, evicted skipped keys, and sessions set up again.
//
//   node sessions.js <tl-engine-cli> [--self] [--quick] [--seed N] [--only NAME]
//
// --self runs every scenario with the reference library on both sides (a check of the
// scenarios themselves). --quick (for slow instrumented builds) shortens the conversation to
// 250 messages each way and runs the far jumps only with our engine receiving. Ends with the
// line "N passed, N failed".
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { OurParty, LibParty, DUPLICATE, b64, unb64 } = require('./sessions_parties.js');
const { rng } = require('./seeded_random.js');
const { runScenarios } = require('./scenarios.js');

const argv = process.argv.slice(2);
const cli = argv[0];
const self = argv.includes('--self');
const quick = argv.includes('--quick');
const COUNT = quick ? 250 : 1000;
const seedAt = argv.indexOf('--seed');
const baseSeed = seedAt >= 0 ? Number(argv[seedAt + 1]) : 20261215;
const onlyAt = argv.indexOf('--only');
const only = onlyAt >= 0 ? argv[onlyAt + 1] : null;

const MAX_JUMP = 25000;
const MAX_SKIPPED = 2000;

const uuid = () => crypto.randomUUID();
const text = (label) => Buffer.from(label, 'utf8');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-sessions-'));

// Makes a party of the kind named: 'ours' (memory store), 'vault' (ours over a vault) or 'lib'.
async function party(kind, device = 1) {
  const name = uuid();
  let p;
  if (self || kind === 'lib') {
    p = new LibParty(name, device);
  } else if (kind === 'vault') {
    const file = path.join(tmp, `${name}.db`);
    p = new OurParty(cli, name, device, ['--vault', file, '--key', crypto.randomBytes(32).toString('hex')]);
  } else {
    p = new OurParty(cli, name, device);
  }
  await p.init();
  return p;
}

// Fails unless `promise` rejects; returns the error text.
async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  assert.fail('the call succeeded');
}

// Alice builds a session from Bob's bundle and both say something.
async function establish(alice, bob, oneTime) {
  await alice.processBundle(bob, await bob.bundle({ oneTime }));
  const hello = await alice.encrypt(bob, text('hello'));
  assert.equal(hello.type, 3);
  assert.deepEqual(await bob.decrypt(alice, hello), text('hello'));
  const reply = await bob.encrypt(alice, text('hi'));
  assert.equal(reply.type, 2);
  assert.deepEqual(await alice.decrypt(bob, reply), text('hi'));
  const next = await alice.encrypt(bob, text('how are you'));
  assert.equal(next.type, 2, 'Alice sends plain ratchet messages once Bob answered');
  assert.deepEqual(await bob.decrypt(alice, next), text('how are you'));
}

// ---------------------------------------------------------------------------------------------

const scenarios = [];
const scenario = (name, fn) => scenarios.push({ name, fn });

for (const [aliceKind, bobKind] of [['ours', 'lib'], ['lib', 'ours']]) {
  for (const oneTime of [true, false]) {
    scenario(`set-up: ${aliceKind} as Alice, ${bobKind} as Bob, ${oneTime ? 'with' : 'without'} a one-time pre-key`, async () => {
      const alice = await party(aliceKind);
      const bob = await party(bobKind);
      try {
        assert.equal(await alice.hasSession(bob), false);
        await establish(alice, bob, oneTime);
        assert.equal(await alice.hasSession(bob), true);
        assert.equal(await bob.hasSession(alice), true);
        // Pre-key messages keep coming until the answer arrives; all of them decrypt.
        await alice.processBundle(bob, await bob.bundle({ oneTime }));
        const early = [];
        for (let i = 0; i < 3; i++) early.push(await alice.encrypt(bob, text(`early ${i}`)));
        assert.deepEqual(early.map((m) => m.type), [3, 3, 3]);
        for (const i of [2, 0, 1]) assert.deepEqual(await bob.decrypt(alice, early[i]), text(`early ${i}`));
        assert.equal(await failure(bob.decrypt(alice, early[1])), DUPLICATE);
      } finally {
        await alice.close();
        await bob.close();
      }
    });
  }
}

scenario('set-up against ours over a vault, both ways', async () => {
  const ours = await party('vault');
  const lib = await party('lib');
  const other = await party('lib');
  try {
    await establish(ours, lib, true);
    await establish(other, ours, true);
  } finally {
    await ours.close();
  }
});

// The network of one direction: sent messages wait in a queue; some are dropped, some sent
// twice; delivery takes a random window from the head of the queue and shuffles it.
class Link {
  constructor(from, to, random, label) {
    Object.assign(this, { from, to, random, label });
    this.queue = [];
    this.sent = 0;
    this.dropped = 0;
    this.duplicated = 0;
    this.delivered = new Set();
    this.duplicatesRefused = 0;
  }

  async send(count) {
    const bodies = [];
    for (let i = 0; i < count; i++) bodies.push(text(`${this.label} ${this.sent + i} ${'x'.repeat(this.random.int(0, 40))}`));
    const messages = await this.from.encryptMany(this.to, bodies);
    for (let i = 0; i < count; i++) {
      const item = { seq: this.sent + i, body: bodies[i], message: messages[i] };
      const roll = this.random.next();
      if (roll < 0.05) {
        this.dropped++;
        continue;
      }
      this.queue.push(item);
      if (roll < 0.08) {
        this.duplicated++;
        const at = Math.min(this.queue.length, this.queue.length - 1 + this.random.int(1, 10));
        this.queue.splice(at, 0, item);
      }
    }
    this.sent += count;
  }

  // Delivers until at most `leave` messages wait.
  async deliver(leave) {
    while (this.queue.length > leave) {
      const w = Math.min(this.queue.length, this.random.int(1, 50));
      const window = this.queue.splice(0, w);
      for (let i = window.length - 1; i > 0; i--) {
        const j = this.random.int(0, i);
        [window[i], window[j]] = [window[j], window[i]];
      }
      for (const item of window) await this.receive(item);
    }
  }

  async receive(item) {
    const id = `${this.label}-${item.seq}`;
    const journal = this.to.kind === 'ours' ? { id, ts: item.seq } : undefined;
    if (this.delivered.has(item.seq)) {
      assert.equal(await failure(this.to.decrypt(this.from, item.message, journal)), DUPLICATE, id);
      this.duplicatesRefused++;
      return;
    }
    let plain;
    try {
      plain = await this.to.decrypt(this.from, item.message, journal);
    } catch (e) {
      throw new Error(`${id} (type ${item.message.type}) did not decrypt: ${e.message}`);
    }
    assert.deepEqual(plain, item.body, id);
    this.delivered.add(item.seq);
  }
}

for (const [aliceKind, bobKind, oneTime] of [['ours', 'lib', true], ['lib', 'ours', false]]) {
  scenario(`conversation: ${aliceKind} as Alice, ${bobKind} as Bob, ${COUNT} messages each way, reordered, 5% lost, duplicated`, async () => {
    const alice = await party(aliceKind);
    const bob = await party(bobKind);
    try {
      await alice.processBundle(bob, await bob.bundle({ oneTime }));
      const random = rng(baseSeed + (aliceKind === 'ours' ? 1 : 2));
      const ab = new Link(alice, bob, random, 'ab');
      const ba = new Link(bob, alice, random, 'ba');
      // Bob can only answer once he has heard from Alice.
      await ab.send(5);
      await ab.deliver(0);
      while (ab.sent < COUNT || ba.sent < COUNT) {
        if (ab.sent < COUNT) await ab.send(Math.min(COUNT - ab.sent, random.int(1, 20)));
        if (ba.sent < COUNT) await ba.send(Math.min(COUNT - ba.sent, random.int(1, 20)));
        await ab.deliver(random.int(0, 10));
        await ba.deliver(random.int(0, 10));
      }
      await ab.deliver(0);
      await ba.deliver(0);
      for (const link of [ab, ba]) {
        assert.equal(link.delivered.size, link.sent - link.dropped, `${link.label}: every message that arrived decrypted`);
        assert.ok(link.dropped >= COUNT * 0.02 && link.duplicatesRefused >= COUNT * 0.01, `${link.label}: the network lost and repeated messages`);
      }
      // Ours journaled each message it decrypted exactly once, with its plaintext.
      for (const link of [ab, ba]) {
        if (link.to.kind !== 'ours') continue;
        const { entries } = await link.to.engine.call('inboxList');
        const expected = [...link.delivered].map((seq) => `${link.label}-${seq}`).sort();
        assert.deepEqual(entries.map((e) => e.id).sort(), expected);
        for (const e of entries.slice(0, 50)) {
          const seq = Number(e.id.split('-')[1]);
          assert.equal(e.from, link.from.name);
          assert.equal(e.ts, seq);
          assert.match(unb64(e.plaintext).toString(), new RegExp(`^${link.label} ${seq} x*$`));
        }
        await link.to.engine.call('inboxDone', { ids: entries.map((e) => e.id) });
        assert.deepEqual((await link.to.engine.call('inboxList')).entries, []);
      }
      console.log(`# ab: ${ab.sent} sent, ${ab.dropped} lost, ${ab.duplicatesRefused} repeats refused; ` +
        `ba: ${ba.sent} sent, ${ba.dropped} lost, ${ba.duplicatesRefused} repeats refused`);
    } finally {
      await alice.close();
      await bob.close();
    }
  });
}

for (const [senderKind, receiverKind] of [['ours', 'lib'], ['lib', 'ours']]) {
  if (quick && receiverKind !== 'ours') continue;
  scenario(`far jumps: ${senderKind} sends, ${receiverKind} receives; ${MAX_JUMP} ahead decrypts, ${MAX_JUMP + 1} fails, old skipped keys are gone`, async () => {
    const sender = await party(senderKind);
    const receiver = await party(receiverKind);
    try {
      await establish(sender, receiver, true);
      // A fresh sending chain: its first message has counter 0 and the receiver has seen none.
      const turn = await receiver.encrypt(sender, text('your turn'));
      assert.deepEqual(await sender.decrypt(receiver, turn), text('your turn'));
      // Counters 0 to 25000: the message with counter 24999 is 25000 ahead of a receiver that
      // has seen none of the chain, the one with counter 25000 is 25001 ahead.
      const bodies = Array.from({ length: MAX_JUMP + 1 }, (_, i) => text(`m${i}`));
      const all = await sender.encryptMany(receiver, bodies);
      const get = async (n) => {
        try {
          return await receiver.decrypt(sender, all[n]);
        } catch (e) {
          e.message = `message ${n}: ${e.message}`;
          throw e;
        }
      };

      const tooFar = await failure(get(MAX_JUMP));
      assert.ok(!tooFar.includes('duplicate_message'), tooFar);
      assert.deepEqual(await get(MAX_JUMP - 1), bodies[MAX_JUMP - 1], 'a jump of 25000 decrypts');
      // Of the skipped keys, only the newest 2000 are kept; older messages fail (the reference
      // library reports them as duplicates, as it does any counter behind the chain).
      const oldestKept = MAX_JUMP - 1 - MAX_SKIPPED;
      for (const n of [MAX_JUMP - 2, oldestKept + 1, oldestKept]) assert.deepEqual(await get(n), bodies[n]);
      for (const n of [oldestKept - 1, 1, 0]) await failure(get(n));
      assert.equal(await failure(get(oldestKept)), `message ${oldestKept}: ${DUPLICATE}`);
      assert.deepEqual(await get(MAX_JUMP), bodies[MAX_JUMP], 'the refused message decrypts once in reach');
      // The session goes on after all these failures.
      const after = await sender.encrypt(receiver, text('still here'));
      assert.deepEqual(await receiver.decrypt(sender, after), text('still here'));
      const back = await receiver.encrypt(sender, text('me too'));
      assert.deepEqual(await sender.decrypt(receiver, back), text('me too'));
    } finally {
      await sender.close();
      await receiver.close();
    }
  });
}

for (const [stayKind, renewKind] of [['ours', 'lib'], ['lib', 'ours']]) {
  scenario(`set-up again: ${renewKind} builds a new session from a new bundle of ${stayKind}; messages of the old session still decrypt`, async () => {
    const stay = await party(stayKind);
    const renew = await party(renewKind);
    try {
      await establish(renew, stay, true);
      const oldFromRenew = await renew.encrypt(stay, text('old session, to stay'));
      const oldFromStay = await stay.encrypt(renew, text('old session, to renew'));
      await renew.processBundle(stay, await stay.bundle({ oneTime: true }));
      const fresh = await renew.encrypt(stay, text('new session'));
      assert.equal(fresh.type, 3);
      assert.deepEqual(await stay.decrypt(renew, fresh), text('new session'));
      // Both old messages are read with the archived states.
      assert.deepEqual(await stay.decrypt(renew, oldFromRenew), text('old session, to stay'));
      assert.deepEqual(await renew.decrypt(stay, oldFromStay), text('old session, to renew'));
      // Both now talk on the new session.
      const reply = await stay.encrypt(renew, text('answer on the new session'));
      assert.equal(reply.type, 2);
      assert.deepEqual(await renew.decrypt(stay, reply), text('answer on the new session'));
      const next = await renew.encrypt(stay, text('and on'));
      assert.equal(next.type, 2);
      assert.deepEqual(await stay.decrypt(renew, next), text('and on'));
      // A message of the old session that arrives twice is a duplicate, not a new session.
      assert.equal(await failure(stay.decrypt(renew, oldFromRenew)), DUPLICATE);
    } finally {
      await stay.close();
      await renew.close();
    }
  });
}

runScenarios(scenarios, { only, cleanup: () => fs.rmSync(tmp, { recursive: true, force: true }) });
