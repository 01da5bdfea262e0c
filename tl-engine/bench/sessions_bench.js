// The reference protocol library doing the work of the session benchmark of tl-signal: session
// set-up from a bundle (with a one-time pre-key), and encrypting then decrypting a 1 KiB
// message on an established session. In-memory stores, one process; prints one JSON object
// with nanoseconds per operation.
//
//   node sessions_bench.js [seconds per benchmark, default 2]
'use strict';
const path = require('node:path');
const { LibParty } = require(path.join(__dirname, '../tests/interop/sessions_parties.js'));

const seconds = Number(process.argv[2] || 2);

// Runs `op` until `seconds` have passed (after a short warm-up); nanoseconds per call.
async function measure(op) {
  for (let i = 0; i < 5; i++) await op();
  let n = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    await op();
    n++;
    now = process.hrtime.bigint();
  }
  return { iterations: n, ns: Number(now - start) / n };
}

(async () => {
  const alice = new LibParty('9d0652a3-dcc3-4d11-975f-74d61598733f', 1);
  const bob = new LibParty('796abedb-ca4e-4f18-8803-1fde5b921f9f', 2);
  await alice.init();
  await bob.init();
  const bundle = await bob.bundle({ oneTime: true });
  const setUp = await measure(() => alice.processBundle(bob, bundle));

  await alice.processBundle(bob, await bob.bundle({ oneTime: true }));
  await bob.decrypt(alice, await alice.encrypt(bob, Buffer.from('hello')));
  await alice.decrypt(bob, await bob.encrypt(alice, Buffer.from('hi')));
  const plaintext = Buffer.alloc(1024, 0x5a);
  const roundTrip = await measure(async () => {
    const message = await alice.encrypt(bob, plaintext);
    await bob.decrypt(alice, message);
  });
  console.log(JSON.stringify({ BM_SessionFromBundle: setUp, BM_EncryptDecrypt1KiB: roundTrip }));
})();
