// Invite codes for admins: one code for 1 use and 24 hours, reused within this run while it has
// more than an hour left.
import { displayHost } from '../net/address.js';

export const INVITE_REUSE_MARGIN_MS = 3600000;

export function shareText({ app, server, code }) {
  return [
    `Join me on ${app} (end-to-end encrypted).`,
    `1. Get the app: ${server}/download`,
    `2. Server: ${displayHost(server)}`,
    `3. Invite code: ${code} (single use, 24 h)`,
  ].join('\n');
}

export function createInvites({ session, now = () => Date.now() }) {
  let last = null;
  return {
    async get({ fresh = false } = {}) {
      if (!fresh && last && last.expiresAt - now() > INVITE_REUSE_MARGIN_MS) return last;
      const s = session();
      if (!s) throw new Error('not connected to the server');
      const reply = await s.api.createInvite({ uses: 1, expiresInHours: 24 });
      last = { code: String(reply.code), expiresAt: Number(reply.expiresAt) };
      return last;
    },
    forget() {
      last = null;
    },
  };
}
