// An in-memory host for unit tests: secure storage with controllable failures and delays.
export function fakeHost({ stored = null } = {}) {
  const host = {
    store: new Map(stored === null ? [] : [['state/v1', stored]]),
    calls: [],
    failNext: 0,
    getError: null,
    hold: null, // when set, secureSet waits for host.release()
    async call(method, args) {
      host.calls.push([method, args]);
      if (method === 'secureGet') {
        if (host.getError) throw host.getError;
        return { value: host.store.has(args.key) ? host.store.get(args.key) : null };
      }
      if (method === 'secureSet') {
        if (host.hold) await host.hold;
        if (host.failNext > 0) {
          host.failNext--;
          throw new Error('the vault is closed');
        }
        host.store.set(args.key, args.value);
        return null;
      }
      if (method === 'secureRemove') {
        host.store.delete(args.key);
        return null;
      }
      throw new Error('unknown call');
    },
    writes() {
      return host.calls.filter(([m]) => m === 'secureSet').length;
    },
    holdWrites() {
      let release;
      host.hold = new Promise((r) => (release = r));
      host.release = () => {
        host.hold = null;
        release();
      };
    },
  };
  return host;
}
