import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPreKeyUpkeep, PREKEY_TEXTS } from '../../src/client/prekeys.js';
import { createEngine } from '../../src/client/engine.js';
import { createStore } from '../../src/state/store.js';
import { fakeEngineHost } from '../helpers/fake-engine.js';
import { apiError } from '../helpers/fake-engine.js';

async function setup({ count, fail } = {}) {
  const host = fakeEngineHost();
  const store = createStore({ host, log: () => {} });
  await store.loadState();
  const uploads = [];
  let now = 10_000_000;
  const api = {
    keyCount: async () => {
      if (fail) throw apiError(0, 'network', 'no network');
      return count();
    },
    uploadKeys: async (upload, replace) => {
      uploads.push({ n: upload.preKeys.length, replace: !!replace });
      return { preKeys: 77 };
    },
  };
  const logs = [];
  const upkeep = createPreKeyUpkeep({ store, engine: createEngine(host.call), session: () => ({ api }), now: () => now, log: (l) => logs.push(l) });
  return { store, uploads, upkeep, logs, advance: (ms) => (now += ms) };
}

test('one-time pre-key upkeep on connect and on the button', async () => {
  const s = await setup({ count: () => ({ preKeys: 3, low: true }) });
  await s.upkeep.upkeep();
  assert.deepEqual(s.uploads, [{ n: 50, replace: false }], 'low: 50 new keys');
  assert.equal(s.store.getState().ui.prekeys, 77);
  await s.upkeep.upkeep();
  assert.equal(s.uploads.length, 1, 'not again within 30 minutes');
  assert.equal(s.store.getState().ui.prekeys, 3, 'the reported count is shown');
  s.advance(1800001);
  await s.upkeep.upkeep();
  assert.equal(s.uploads.length, 2);
  await s.upkeep.refillNow();
  assert.equal(s.uploads.length, 3, 'the button forces a refill');
  assert.equal(s.store.getState().ui.toast, PREKEY_TEXTS.done);

  const plenty = await setup({ count: () => ({ preKeys: 90, low: false }) });
  await plenty.upkeep.upkeep();
  assert.deepEqual(plenty.uploads, []);
  assert.equal(plenty.store.getState().ui.prekeys, 90);

  const broken = await setup({ fail: true });
  await broken.upkeep.refillNow();
  assert.equal(broken.store.getState().ui.toast, PREKEY_TEXTS.failed);
  assert.ok(broken.logs[0].startsWith('prekey refill failed'));
});
