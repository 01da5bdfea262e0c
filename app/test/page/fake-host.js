// The fake native host for page tests. installFakeHost runs inside the page before its scripts
// (through addInitScript) and defines lwDesktop the way the real host does, answering from an
// in-memory vault. Options: stored (the state/v1 text), getError (secureGet fails with it),
// appInfoThrows (the appInfo answer throws when read), theme (lw-theme to put in local storage),
// holdLoad (secureGet waits until window.__releaseLoad() is called), focused (the window is in
// front), identity (this device already has its identity), safety (the safety number per
// account, { digits, scannable, changed }, kept in window.__safety; acknowledging compares the
// digits given with the current ones the way the engine does). Other engine calls answer like
// an engine whose ciphertexts are the plaintexts.
export function installFakeHost(options) {
  const vault = new Map();
  if (options.stored) vault.set('state/v1', options.stored);
  if (options.theme) localStorage.setItem('lw-theme', JSON.stringify(options.theme));
  const calls = [];
  window.__hostCalls = calls;
  window.__vault = vault;
  window.__identity = !!options.identity;
  window.__safety = options.safety || {};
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
      case 'hasIdentity':
        return { value: !!window.__identity };
      case 'createIdentity':
        if (window.__identity) throw new Error('this device is already set up; reset it first');
        window.__identity = true;
        return {
          identityKey: 'BQ==',
          registrationId: 9,
          signedPreKey: { id: 1, publicKey: 'BQ==', signature: 'AA==' },
          kyberLastResort: { id: 2, publicKey: 'CA==', signature: 'AA==' },
          preKeys: [],
          kyberPreKeys: [],
        };
      case 'generatePreKeys':
        return { preKeys: [], kyberPreKeys: [] };
      case 'identityKey':
        return { value: 'BXRlc3NhbGluZSB0ZXN0IGlkZW50aXR5IGtleSAzMyBieXRlcw==' };
      case 'wipe':
        window.__identity = false;
        return null;
      case 'inboxList':
        return { entries: [] };
      // Ciphertexts are the plaintexts themselves: the stand-in server can read and write them.
      case 'hasSession':
        return { value: true };
      case 'encrypt':
        return { type: 2, body: args.plaintext };
      case 'decrypt':
        return { plaintext: args.body, identityChanged: false };
      case 'focused':
        return options.focused !== false;
      case 'safetyNumber': {
        const n = window.__safety[args.name];
        if (!n) throw new Error(`no identity for ${args.name} yet`);
        return { ...n };
      }
      case 'acknowledgeIdentity': {
        const n = window.__safety[args.name];
        if (n && args.digits && args.digits !== n.digits) throw new Error(`identity_changed: the safety number for ${args.name} changed again; check the new one`);
        if (n) n.changed = false;
        return null;
      }
      case 'setAccountId':
      case 'inboxDone':
      case 'setTrustRoot':
      case 'notify':
      case 'attention':
        return null;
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
