// Shared helpers for the interop scripts: talk to the C++ oracle helper and count checks.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';

export const helperPath = process.argv[2];
if (!helperPath) {
  console.error('oracle: usage: node SCRIPT.mjs PATH-TO-tl-crypto-oracle');
  process.exit(2);
}

export const hex = (b) => (b.length === 0 ? '.' : Buffer.from(b).toString('hex'));
export const unhex = (s) =>
  s === 'none' ? null : s === '.' ? new Uint8Array(0) : new Uint8Array(Buffer.from(s, 'hex'));

// Runs a batch of [op, ...byte arrays] through the helper; returns arrays of result bytes.
export function runHelper(commands) {
  const input = commands.map(([op, ...args]) => [op, ...args.map(hex)].join(' ')).join('\n') + '\n';
  const res = spawnSync(helperPath, [], { input, maxBuffer: 1 << 28 });
  if (res.status !== 0) throw new Error(`helper exited ${res.status}: ${res.stderr}`);
  const lines = res.stdout.toString().trimEnd().split('\n');
  if (lines.length !== commands.length) throw new Error(`helper answered ${lines.length} of ${commands.length}`);
  return lines.map((l, i) => {
    if (l.startsWith('error')) throw new Error(`helper ${commands[i][0]}: ${l}`);
    return l.split(' ').map(unhex);
  });
}

// A reproducible byte stream (SHAKE-256 of a label and counter), so failures can be replayed.
export function seededBytes(label) {
  let counter = 0;
  return (n) => {
    const h = createHash('shake256', { outputLength: n });
    h.update(`${label}/${counter++}`);
    return new Uint8Array(h.digest());
  };
}

export const equal = (a, b) => a != null && b != null && Buffer.from(a).equals(Buffer.from(b));

let passed = 0;
let failed = 0;
export function check(ok, what) {
  if (ok) passed++;
  else {
    failed++;
    if (failed <= 20) console.error(`oracle: FAILED ${what}`);
  }
}

export function finish(name) {
  console.log(`${name}: ${passed} checks passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
