// Post-quantum braid interop: our engine (tl-engine-cli) and the reference protocol library hold
// long conversations in both roles, and our engine talks to itself over vaults with one side
// restarted in the middle of an epoch. Every message's pq_ratchet bytes are read to follow the
// epoch each sender is in; every conversation must complete at least three epochs in each
// direction, and both sides must still decrypt at the end.
//
//   node braid.js <tl-engine-cli> [--seed N] [--only NAME]
//
// Ends with the line "N passed, N failed".
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { OurParty, LibParty, CliEngine, unb64 } = require('./sessions_parties.js');
const { parsePqRatchet, pqRatchetOf } = require('./braid_wire.js');
const { rng } = require('./seeded_random.js');
const { runScenarios } = require('./scenarios.js');

const argv = process.argv.slice(2);
const cli = argv[0];
const seedAt = argv.indexOf('--seed');
const baseSeed = seedAt >= 0 ? Number(argv[seedAt + 1]) : 20261215;
const onlyAt = argv.indexOf('--only');
const only = onlyAt >= 0 ? argv[onlyAt + 1] : null;

const COUNT = 700; // messages each way
const LOSS = 0.05;
const MAX_WINDOW = 50;
const MAX_BURST = 40;
const MIN_COMPLETED = 3;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-braid-'));

// Our engine over a vault file; restart() ends the process and starts a new one on the same
// vault, so that everything it knows afterwards comes from what it stored.
class VaultParty extends OurParty {
  constructor(name, device) {
    const file = path.join(tmp, `${name}.db`);
    const args = ['--vault', file, '--key', crypto.randomBytes(32).toString('hex')];
    super(cli, name, device, args);
    this.args = args;
  }

  async restart() {
    await this.engine.close();
    this.engine = new CliEngine(cli, this.args);
  }
}

async function party(kind) {
  const name = crypto.randomUUID();
  const made = {
    ours: () => new OurParty(cli, name, 1),
    lib: () => new LibParty(name, 1),
    vault: () => new VaultParty(name, 1),
  };
  const p = made[kind]();
  await p.init();
  return p;
}

// What one sender's messages show of its braid: the highest epoch carried, and whether the
// epoch ever went back.
class EpochTrail {
  constructor(who) {
    this.who = who;
    this.max = 0;
    this.last = null;
  }

  see(message) {
    const pq = pqRatchetOf(message);
    assert.ok(pq, `${this.who} sent a message without post-quantum ratchet bytes`);
    assert.ok(pq.epoch >= this.max, `${this.who}'s epoch went back from ${this.max} to ${pq.epoch}`);
    this.max = pq.epoch;
    this.last = pq;
    return pq;
  }

  // A message of epoch E is keyed from the secret of epoch E-1: E-1 epochs are complete.
  get completed() {
    return Math.max(0, this.max - 1);
  }
}

// The conversation: bursts of up to MAX_BURST messages in one direction at a time, each burst
// delivered shuffled within a random window of up to MAX_WINDOW, LOSS of them dropped.
// `midway(stats)` runs between bursts and may restart a party.
async function converse(alice, bob, seed, midway) {
  const r = rng(seed);
  const parties = [alice, bob];
  const trails = [new EpochTrail('Alice'), new EpochTrail('Bob')];
  const stats = { sent: [0, 0], delivered: [0, 0], lost: [0, 0], trails, parties };

  await alice.processBundle(bob, await bob.bundle({ oneTime: true }));
  const hello = await alice.encrypt(bob, Buffer.from('hello'));
  assert.equal(hello.type, 3);
  trails[0].see(hello);
  assert.equal((await bob.decrypt(alice, hello)).toString(), 'hello');

  while (stats.sent[0] < COUNT || stats.sent[1] < COUNT) {
    let from = r.next() < 0.5 ? 0 : 1;
    if (stats.sent[from] >= COUNT) from = 1 - from;
    const to = 1 - from;
    const burst = r.int(1, MAX_BURST);
    const queue = [];
    for (let k = 0; k < burst && stats.sent[from] < COUNT; k++) {
      const label = `m${from}-${stats.sent[from]}`;
      const m = await parties[from].encrypt(parties[to], Buffer.from(label));
      trails[from].see(m);
      queue.push({ m, label });
      stats.sent[from]++;
    }
    const window = r.int(1, MAX_WINDOW);
    while (queue.length > 0) {
      const [{ m, label }] = queue.splice(Math.floor(r.next() * Math.min(window, queue.length)), 1);
      if (r.next() < LOSS) {
        stats.lost[from]++;
        continue;
      }
      const plain = await parties[to].decrypt(parties[from], m);
      assert.equal(plain.toString(), label);
      stats.delivered[from]++;
    }
    if (midway) await midway(stats);
  }

  // Both sides still decrypt at the end, in both directions.
  for (const [from, to] of [[0, 1], [1, 0]]) {
    const m = await parties[from].encrypt(parties[to], Buffer.from(`end-${from}`));
    trails[from].see(m);
    assert.equal((await parties[to].decrypt(parties[from], m)).toString(), `end-${from}`);
  }
  for (const t of trails) {
    assert.ok(t.completed >= MIN_COMPLETED, `${t.who} completed only ${t.completed} epochs`);
  }
  return stats;
}

function summary(stats) {
  const [a, b] = stats.trails;
  return (
    `sent ${stats.sent.join('/')}, delivered ${stats.delivered.join('/')}, ` +
    `lost ${stats.lost.join('/')}; epochs completed: Alice→Bob ${a.completed} ` +
    `(carried up to ${a.max}), Bob→Alice ${b.completed} (up to ${b.max})`
  );
}

const scenarios = [];
const scenario = (name, fn) => scenarios.push({ name, fn });

// The reader the epoch counts rest on: known encodings, and malformed ones refused.
scenario('pq_ratchet reader', async () => {
  const chunk = '00'.repeat(32);
  const cases = [
    ['0101010100' + chunk, { epoch: 1, index: 1, type: 1, chunkIndex: 0 }],
    ['01010100', { epoch: 1, index: 1, type: 0, chunkIndex: null }],
    ['0101030500' + chunk, { epoch: 1, index: 3, type: 5, chunkIndex: 0 }],
    ['01810003068102' + chunk, { epoch: 1, index: 3, type: 6, chunkIndex: 257 }],
    ['019601020400', { epoch: 150, index: 2, type: 4, chunkIndex: null }],
    ['', null],
  ];
  for (const [hex, want] of cases) assert.deepEqual(parsePqRatchet(Buffer.from(hex, 'hex')), want, hex);
  const bad = [
    '02010100', // version 2
    '01000100', // epoch 0
    '010101', // no type
    '01010107', // type 7
    '0101010100' + '00'.repeat(31), // chunk one byte short
    '01ffffffffffffffffffff01', // varint longer than 10 bytes
  ];
  for (const hex of bad) assert.throws(() => parsePqRatchet(Buffer.from(hex, 'hex')), undefined, hex);
  return `${cases.length} encodings read, ${bad.length} refused`;
});

for (const [aliceKind, bobKind, offset] of [['ours', 'lib', 1], ['lib', 'ours', 2]]) {
  const who = aliceKind === 'ours' ? 'ours' : 'theirs';
  scenario(`braid with the reference library, ${who} as Alice`, async () => {
    const alice = await party(aliceKind);
    const bob = await party(bobKind);
    try {
      return summary(await converse(alice, bob, baseSeed + offset));
    } finally {
      await alice.close();
      await bob.close();
    }
  });
}

// A payload is half sent when the last message carried a chunk other than its first one.
const CHUNK_TYPES = new Set([1, 2, 3, 5, 6]);
const midPayload = (pq) => CHUNK_TYPES.has(pq.type) && pq.chunkIndex > 0;

scenario('braid between two of our engines over vaults, one restarted mid-epoch', async () => {
  const alice = await party('vault');
  const bob = await party('vault');
  let restartedAt = null;
  try {
    const stats = await converse(alice, bob, baseSeed + 3, async (st) => {
      const bobTrail = st.trails[1];
      if (restartedAt || st.sent[1] < COUNT / 3) return;
      if (!midPayload(bobTrail.last)) return;
      restartedAt = { sent: [...st.sent], epochs: st.trails.map((t) => t.max), pq: bobTrail.last };
      // Messages in flight across the restart arrive afterwards, in reverse order.
      const inFlight = [];
      for (let k = 0; k < 5; k++) {
        const m = await alice.encrypt(bob, Buffer.from(`across-${k}`));
        st.trails[0].see(m);
        inFlight.push(m);
      }
      await bob.restart();
      assert.equal(await bob.hasSession(alice), true);
      for (let k = inFlight.length - 1; k >= 0; k--) {
        assert.equal((await bob.decrypt(alice, inFlight[k])).toString(), `across-${k}`);
      }
    });
    assert.ok(restartedAt, 'Bob was never in the middle of a payload after a third of the talk');
    // Epochs kept advancing after the restart, in both directions.
    stats.trails.forEach((t, i) => {
      assert.ok(t.max > restartedAt.epochs[i], `${t.who} stayed at epoch ${t.max} after the restart`);
    });
    return (
      `${summary(stats)}; Bob restarted after ${restartedAt.sent.join('/')} messages, ` +
      `at epochs ${restartedAt.epochs.join('/')} ` +
      `(last sent: type ${restartedAt.pq.type} chunk ${restartedAt.pq.chunkIndex})`
    );
  } finally {
    await alice.close();
    await bob.close();
  }
});

runScenarios(scenarios, { only, cleanup: () => fs.rmSync(tmp, { recursive: true, force: true }) });
