// One-time pre-key upkeep: on every connect, and when the user asks for a refill.
import { LOCAL_KEYS, readLocal, removeLocal } from '../state/local.js';
import { errorText } from './errors.js';

export const REFILL_COUNT = 50;
export const REFILL_SPACING_MS = 1800000;
export const PREKEY_TEXTS = Object.freeze({
  failed: "couldn't upload new prekeys: check the connection and try again",
  done: 'uploaded fresh one-time prekeys',
});

export function createPreKeyUpkeep({ store, engine, session, now = () => Date.now(), log }) {
  let lastRefill = -Infinity;
  const show = (count) => {
    if (Number.isFinite(count)) store.setUi({ prekeys: count });
  };

  // Returns true when keys were uploaded; throws when the server or engine failed.
  async function upkeep({ force = false } = {}) {
    const s = session();
    if (!s) throw new Error('not connected to the server');
    try {
      if (readLocal(LOCAL_KEYS.freshKeysAfterRestore)) {
        const upload = await engine.generatePreKeys(REFILL_COUNT);
        const reply = await s.api.uploadKeys(upload, true);
        show(reply && reply.preKeys);
        removeLocal(LOCAL_KEYS.freshKeysAfterRestore);
        lastRefill = now();
        return true;
      }
      const count = await s.api.keyCount();
      if (force || (count && count.low === true && now() - lastRefill > REFILL_SPACING_MS)) {
        const upload = await engine.generatePreKeys(REFILL_COUNT);
        const reply = await s.api.uploadKeys(upload);
        lastRefill = now();
        show(reply && reply.preKeys);
        return true;
      }
      show(count && count.preKeys);
      return false;
    } catch (e) {
      log(`prekey refill failed: ${errorText(e)}`);
      throw e;
    }
  }

  // The REFILL PREKEYS button.
  async function refillNow() {
    try {
      await upkeep({ force: true });
      store.showToast(PREKEY_TEXTS.done);
    } catch {
      store.showToast(PREKEY_TEXTS.failed);
    }
  }

  return { upkeep, refillNow };
}
