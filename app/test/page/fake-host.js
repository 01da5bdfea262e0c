// The fake native host for page tests. installFakeHost runs inside the page before its scripts
// (through addInitScript) and defines lwDesktop the way the real host does, answering from an
// in-memory vault. Options: stored (the state/v1 text), getError (secureGet fails with it),
// appInfoThrows (the appInfo answer throws when read), theme (lw-theme to put in local storage),
// holdLoad (secureGet waits until window.__releaseLoad() is called).
export function installFakeHost(options) {
  const vault = new Map();
  if (options.stored) vault.set('state/v1', options.stored);
  if (options.theme) localStorage.setItem('lw-theme', JSON.stringify(options.theme));
  const calls = [];
  window.__hostCalls = calls;
  window.__vault = vault;
  const answer = (method, args) => {
    switch (method) {
      case 'secureGet':
        if (options.getError) throw new Error(options.getError);
        if (options.holdLoad) {
          return new Promise((resolve) => {
            window.__releaseLoad = () => resolve({ value: vault.has(args.key) ? vault.get(args.key) : null });
          });
        }
        return { value: vault.has(args.key) ? vault.get(args.key) : null };
      case 'secureSet':
        vault.set(args.key, args.value);
        return null;
      case 'secureRemove':
        vault.delete(args.key);
        return null;
      case 'appInfo':
        if (options.appInfoThrows) {
          return Object.defineProperty({}, 'version', {
            get() {
              throw new Error(options.appInfoThrows);
            },
          });
        }
        return { version: '0.1.0', platform: 'linux' };
      case 'closeAction':
        return { value: 'ask', tray: true };
      case 'unread':
      case 'closeNow':
      case 'openLink':
        return null;
      default:
        throw new Error('unknown call');
    }
  };
  const lwDesktop = Object.freeze({
    platform: 'linux',
    call(method, args) {
      calls.push([method, JSON.parse(JSON.stringify(args ?? {}))]);
      try {
        return Promise.resolve(answer(method, args ?? {}));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  });
  Object.defineProperty(window, 'lwDesktop', { value: lwDesktop, writable: false, configurable: false });
}
