// Compares our Kyber-1024 and ML-KEM-768 with the npm implementations in one run: medians of
// wall-clock time per operation, and how many times faster ours is.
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

// Median over `reps` batches of the mean time of one call, in microseconds.
function measure(fn, perBatch) {
  for (let i = 0; i < Math.max(3, perBatch / 4); i++) fn();  // warm up the JIT
  const samples = [];
  for (let r = 0; r < reps; r++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < perBatch; i++) fn();
    samples.push(Number(process.hrtime.bigint() - start) / perBatch / 1000);
  }
  return median(samples);
}

const ours = (() => {
  const res = spawnSync(benchPath, [
    '--benchmark_filter=Kyber1024|MlKem768/(keygen|encaps|decaps)',
    `--benchmark_repetitions=${reps}`,
    '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json',
  ], { maxBuffer: 1 << 24 });
  if (res.status !== 0) throw new Error(`benchmark failed: ${res.stderr}`);
  const out = {};
  for (const b of JSON.parse(res.stdout).benchmarks) {
    if (b.aggregate_name === 'median') out[b.run_name] = b.real_time / 1000;  // ns -> us
  }
  return out;
})();

const noblePair = ml_kem768.keygen();
const nobleEnc = ml_kem768.encapsulate(noblePair.publicKey);
const [kpk, ksk] = kyber.KeyGen1024();
const [kct] = kyber.Encrypt1024(kpk);
const theirs = {
  'MlKem768/keygen': ['@noble/post-quantum', measure(() => ml_kem768.keygen(), 50)],
  'MlKem768/encaps': ['@noble/post-quantum', measure(() => ml_kem768.encapsulate(noblePair.publicKey), 50)],
  'MlKem768/decaps': ['@noble/post-quantum', measure(() => ml_kem768.decapsulate(nobleEnc.cipherText, noblePair.secretKey), 50)],
  'Kyber1024/keygen': ['crystals-kyber', measure(() => kyber.KeyGen1024(), 10)],
  'Kyber1024/encaps': ['crystals-kyber', measure(() => kyber.Encrypt1024(kpk), 10)],
  'Kyber1024/decaps': ['crystals-kyber', measure(() => kyber.Decrypt1024(kct, ksk), 10)],
};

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
