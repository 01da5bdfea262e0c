// tl-engine-cli against a real vault file: one process sets the device up, a second one reads
// the same identity back; calls that fail change nothing.
//   node cli_vault_test.js <tl-engine-cli>
'use strict';
const { spawnSync } = require('node:child_process');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cli = process.argv[2];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-engine-cli-'));
const vault = path.join(dir, 'nested', 'vault.db');
const key = crypto.randomBytes(32).toString('hex');

function run(calls, args = ['--vault', vault, '--key', key]) {
  const input = calls.map((c) => (typeof c === 'string' ? c : JSON.stringify(c)) + '\n').join('');
  const r = spawnSync(cli, args, { input });
  return { status: r.status, stderr: r.stderr.toString(), answers: r.stdout.toString().split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
}

let passed = 0;
let failed = 0;
function check(name, fn) {
  try {
    fn();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`not ok - ${name}: ${e.stack}`);
  }
}

let identity;
check('a first process creates the identity and tops up keys in the vault', () => {
  const r = run([
    { method: 'hasIdentity' },
    { method: 'createIdentity', args: { preKeyCount: 5 } },
    { method: 'generatePreKeys', args: { count: 3 } },
    { method: 'identityKey' },
    { method: 'setAccountId', args: { accountId: 'acct-1', device: 2 } },
  ]);
  assert.equal(r.status, 0, r.stderr);
  const [has, created, more, key1, bound] = r.answers;
  assert.deepEqual(has, { ok: { value: false } });
  assert.deepEqual(created.ok.preKeys.map((k) => k.id), [1, 2, 3, 4, 5]);
  assert.deepEqual(more.ok.preKeys.map((k) => k.id), [6, 7, 8]);
  assert.equal(key1.ok.value, created.ok.identityKey);
  assert.deepEqual(bound, { ok: null });
  identity = created.ok.identityKey;
  assert.ok(fs.existsSync(vault));
});

check('a second process reads the same identity and continues the counters', () => {
  const r = run([
    { method: 'hasIdentity' },
    { method: 'identityKey' },
    { method: 'generatePreKeys', args: { count: 1 } },
    { method: 'setAccountId', args: { accountId: 'acct-2', device: 2 } },
  ]);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.answers[0], { ok: { value: true } });
  assert.equal(r.answers[1].ok.value, identity);
  assert.deepEqual(r.answers[2].ok.preKeys.map((k) => k.id), [9]);
  assert.deepEqual(r.answers[3], { error: 'this device already belongs to an account; reset it first' });
});

check('failed calls leave the vault as it was', () => {
  const r = run([
    { method: 'createIdentity', args: { preKeyCount: 1 } },
    { method: 'pinIdentity', args: { name: 'acct-1', identity: identity } },
    { method: 'sealProvisioning', args: {} },
    { method: 'generatePreKeys', args: { count: 1 } },
  ]);
  assert.deepEqual(r.answers[0], { error: 'this device is already set up; reset it first' });
  assert.deepEqual(r.answers[1], { error: "can't pin a key for your own account" });
  assert.deepEqual(r.answers[2], { error: 'unknown call' });
  // The counter moved only for the successful calls: 9 was the last id handed out.
  assert.deepEqual(r.answers[3].ok.preKeys.map((k) => k.id), [10]);
});

check('malformed request lines get an error line each and the process goes on', () => {
  const deep = '{"method":"hasSession","args":{"name":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
  const r = run(['not json', '[1,2]', '{"args":{}}', '{"method":5}', '', deep, '{"method":"hasIdentity"}']);
  assert.deepEqual(r.answers, [
    { error: 'bad request' }, { error: 'bad request' }, { error: 'bad request' }, { error: 'bad request' },
    { error: 'bad request' },
    { ok: { value: true } },
  ]);
});

check('wipe empties the vault for the next process', () => {
  assert.deepEqual(run([{ method: 'wipe' }]).answers, [{ ok: null }]);
  assert.deepEqual(run([{ method: 'hasIdentity' }]).answers, [{ ok: { value: false } }]);
});

check('a wrong key is refused without touching the vault', () => {
  const before = fs.readFileSync(vault);
  const r = run([{ method: 'hasIdentity' }], ['--vault', vault, '--key', crypto.randomBytes(32).toString('hex')]);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /^engine-cli: /);
  assert.deepEqual(r.answers, []);
  assert.deepEqual(fs.readFileSync(vault), before);
});

check('usage errors', () => {
  for (const args of [['--vault', vault], ['--key', key], ['--key', 'abcd', '--vault', vault], ['--other']]) {
    const r = run([{ method: 'hasIdentity' }], args);
    assert.equal(r.status, 2, args.join(' '));
  }
});

check('without a vault the store lives only as long as the process', () => {
  const first = run([{ method: 'createIdentity', args: { preKeyCount: 1 } }, { method: 'hasIdentity' }], []);
  assert.deepEqual(first.answers[1], { ok: { value: true } });
  assert.deepEqual(run([{ method: 'hasIdentity' }], []).answers, [{ ok: { value: false } }]);
});

fs.rmSync(dir, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
