// Runs tl-signal's session benchmark and the reference library's equivalent in the same run and
// prints the time per operation of each and their ratio (reference / ours: above 1 means ours is
// faster). Not part of the test suite.
//
//   node compare.js <path to tl-signal-session-bench> [seconds per benchmark, default 2]
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const [bench, seconds = '2'] = process.argv.slice(2);
if (!bench) {
  console.error('bench: usage: node compare.js <tl-signal-session-bench> [seconds]');
  process.exit(2);
}

const ours = {};
const report = JSON.parse(
  execFileSync(bench, ['--benchmark_format=json', `--benchmark_min_time=${seconds}`], {
    stdio: ['ignore', 'pipe', 'inherit'],
    maxBuffer: 64 << 20,
  }).toString(),
);
for (const b of report.benchmarks) {
  const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
  ours[b.name] = b.real_time * scale;
}
const reference = JSON.parse(
  execFileSync(process.execPath, [path.join(__dirname, 'sessions_bench.js'), seconds], {
    stdio: ['ignore', 'pipe', 'inherit'],
  }).toString(),
);

const us = (ns) => (ns / 1e3).toFixed(1).padStart(10);
console.log(`${'operation'.padEnd(24)} ${'ours µs'.padStart(10)} ${'reference µs'.padStart(13)}  ratio`);
for (const name of Object.keys(reference)) {
  if (!(name in ours)) {
    console.log(`${name.padEnd(24)} missing from ${path.basename(bench)}`);
    continue;
  }
  const ratio = reference[name].ns / ours[name];
  console.log(`${name.padEnd(24)} ${us(ours[name])} ${us(reference[name].ns).padStart(13)}  ${ratio.toFixed(2)}`);
}
