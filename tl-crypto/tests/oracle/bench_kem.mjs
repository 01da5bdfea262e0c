// Compares our Kyber-1024 and ML-KEM-768 with the npm implementations in one run: the two sides
// take turns for `repetitions` rounds; printed are the medians of wall-clock time per operation
// and how many times faster ours is. Exits non-zero if ours is slower anywhere.
//   node bench_kem.mjs PATH-TO-tl-crypto-bench [repetitions]
import { spawnSync } from 'node:child_process';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import kyber from 'crystals-kyber';

const benchPath = process.argv[2];
const reps = Number(process.argv[3] ?? 7);
if (!benchPath) {
  console.error('bench: usage: node bench_kem.mjs PATH-TO-tl-crypto-bench [repetitions]');
  process.exit(2);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Mean time of one call over a batch, in microseconds.
function batch(fn, n) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) fn();
  return Number(process.hrtime.bigint() - start) / n / 1000;
}

// One short run of our benchmark program: microseconds per operation.
function oursOnce() {
  const res = spawnSync(benchPath, [
    '--benchmark_filter=Kyber1024|MlKem768/(keygen|encaps|decaps)',
    '--benchmark_min_time=0.1',
    '--benchmark_format=json',
  ], { maxBuffer: 1 << 24 });
  if (res.status !== 0) throw new Error(`benchmark failed: ${res.stderr}`);
  const out = {};
  for (const b of JSON.parse(res.stdout).benchmarks) out[b.run_name ?? b.name] = b.real_time / 1000;  // ns -> us
  return out;
}

const noblePair = ml_kem768.keygen();
const nobleEnc = ml_kem768.encapsulate(noblePair.publicKey);
const [kpk, ksk] = kyber.KeyGen1024();
const [kct] = kyber.Encrypt1024(kpk);
const npm = {
  'MlKem768/keygen': ['@noble/post-quantum', () => ml_kem768.keygen(), 40],
  'MlKem768/encaps': ['@noble/post-quantum', () => ml_kem768.encapsulate(noblePair.publicKey), 40],
  'MlKem768/decaps': ['@noble/post-quantum', () => ml_kem768.decapsulate(nobleEnc.cipherText, noblePair.secretKey), 40],
  'Kyber1024/keygen': ['crystals-kyber', () => kyber.KeyGen1024(), 10],
  'Kyber1024/encaps': ['crystals-kyber', () => kyber.Encrypt1024(kpk), 10],
  'Kyber1024/decaps': ['crystals-kyber', () => kyber.Decrypt1024(kct, ksk), 10],
};
for (const [, fn, n] of Object.values(npm)) batch(fn, n);  // warm up the JIT

// Alternate the two sides round by round, so both see the same machine load.
const samples = Object.fromEntries(Object.keys(npm).map((op) => [op, { ours: [], theirs: [] }]));
for (let r = 0; r < reps; r++) {
  const o = oursOnce();
  for (const [op, [, fn, n]] of Object.entries(npm)) {
    if (o[op] === undefined) throw new Error(`no benchmark result for ${op}`);
    samples[op].ours.push(o[op]);
    samples[op].theirs.push(batch(fn, n));
  }
}
const ours = Object.fromEntries(Object.entries(samples).map(([op, s]) => [op, median(s.ours)]));
const theirs = Object.fromEntries(Object.entries(samples).map(([op, s]) => [op, [npm[op][0], median(s.theirs)]]));

console.log('operation          ours (us)   npm (us)   ratio  npm package');
let slower = 0;
for (const [op, [pkg, t]] of Object.entries(theirs)) {
  const o = ours[op];
  if (o === undefined) throw new Error(`no benchmark result for ${op}`);
  const ratio = t / o;
  if (ratio < 1) slower++;
  console.log(`${op.padEnd(18)} ${o.toFixed(1).padStart(9)} ${t.toFixed(1).padStart(10)} ${ratio.toFixed(1).padStart(6)}x  ${pkg}`);
}
process.exit(slower === 0 ? 0 : 1);
