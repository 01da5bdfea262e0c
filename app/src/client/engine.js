// The protocol engine as the page sees it: named calls through the host, and the one queue that
// serialises everything touching session state.

export const INBOX_DONE_MAX = 1000;

// Runs jobs one after another; a job starts when the previous one settled, whatever its outcome.
export function createQueue() {
  let tail = Promise.resolve();
  return function enqueue(job) {
    const run = tail.then(() => job());
    tail = run.catch(() => {});
    return run;
  };
}

const value = (reply) => (reply && typeof reply === 'object' ? reply.value : undefined);

export function createEngine(call) {
  return {
    hasIdentity: async () => value(await call('hasIdentity', {})) === true,
    identityKey: async () => value(await call('identityKey', {})),
    createIdentity: (preKeyCount) => call('createIdentity', { preKeyCount }),
    generatePreKeys: (count) => call('generatePreKeys', { count }),
    setAccountId: (accountId, device) => call('setAccountId', { accountId, device }),
    wipe: () => call('wipe', {}),
    hasSession: async (name, device) => value(await call('hasSession', { name, device })) === true,
    processBundle: (name, bundle) => call('processBundle', { name, bundle }),
    encrypt: (name, device, plaintext) => call('encrypt', { name, device, plaintext }),
    sealedEncrypt: (name, device, plaintext, certificate) => call('sealedEncrypt', { name, device, plaintext, certificate }),
    decrypt: ({ name, device, type, body, journal }) => call('decrypt', { name, device, type, body, journal: journal || null }),
    sealedDecrypt: ({ body, ts, journal }) => call('sealedDecrypt', { body, ts, journal: journal || null }),
    async inboxList() {
      const reply = await call('inboxList', {});
      return reply && Array.isArray(reply.entries) ? reply.entries : [];
    },
    // The engine takes at most 1000 ids per call; larger sets go in several calls.
    async inboxDone(ids) {
      for (let i = 0; i < ids.length; i += INBOX_DONE_MAX) await call('inboxDone', { ids: ids.slice(i, i + INBOX_DONE_MAX) });
    },
  };
}
