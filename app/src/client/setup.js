// A new account on this computer: the form's checks, invite-code typing, and the steps with
// the log lines shown to the user.
import { makeApi } from '../net/api.js';
import { BAD_ADDRESS, displayHost, normalizeServer } from '../net/address.js';
import { errorText } from './errors.js';

export const INVITE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const INVITE_LENGTH = 12;
export const PRE_KEY_COUNT = 100;
export const HANDLE_PATTERN = /^[a-z0-9_.-]{2,32}$/;

export const SETUP_TEXTS = Object.freeze({
  noServer: 'enter your server address',
  badServer: BAD_ADDRESS,
  noInvite: 'enter the invite code you were given',
  badHandle: 'handle: 2-32 letters, numbers, _ . or -',
  noName: 'enter a display name',
  noTerms: "agree to the server's terms of service and privacy policy first",
  badInvite: 'invite code is wrong, used up or expired',
});

function inviteChar(ch) {
  const up = ch.toUpperCase();
  if (up === 'O') return '0';
  if (up === 'I' || up === 'L') return '1';
  return INVITE_ALPHABET.includes(up) ? up : '';
}

// Normalises typed invite text; `caret` is the position in the typed text, and the result keeps
// it after the same number of code characters.
export function normalizeInvite(typed, caret = String(typed ?? '').length) {
  const text = String(typed ?? '');
  let code = '';
  let before = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = inviteChar(text[i]);
    if (!ch || code.length >= INVITE_LENGTH) continue;
    code += ch;
    if (i < caret) before = code.length;
  }
  const groups = code.match(/.{1,4}/g) || [];
  const value = groups.join('-');
  const at = before === 0 ? 0 : before + Math.floor((before - 1) / 4);
  return { value, caret: Math.min(at, value.length) };
}

export const isValidHandle = (handle) => HANDLE_PATTERN.test(handle);

// The first problem of the form in the order the user reads it, or null.
export function checkNewAccount({ server, invite, handle, name, terms }) {
  if (!String(server ?? '').trim()) return SETUP_TEXTS.noServer;
  try {
    if (!normalizeServer(server)) return SETUP_TEXTS.noServer;
  } catch {
    return SETUP_TEXTS.badServer;
  }
  if (!String(invite ?? '').trim()) return SETUP_TEXTS.noInvite;
  if (!isValidHandle(String(handle ?? '').toLowerCase())) return SETUP_TEXTS.badHandle;
  if (!String(name ?? '').trim()) return SETUP_TEXTS.noName;
  if (!terms) return SETUP_TEXTS.noTerms;
  return null;
}

// A log whose last line ending in " ..." can be completed in place.
export function createLog(onChange) {
  const lines = [];
  const emit = () => onChange(lines.slice());
  return {
    lines,
    add(line) {
      lines.push(line);
      emit();
    },
    done(suffix = 'ok') {
      for (let i = lines.length - 1; i >= 0; i--) {
        if (lines[i].endsWith(' ...')) {
          lines[i] = `${lines[i]} ${suffix}`;
          emit();
          return;
        }
      }
    },
  };
}

// Runs the new-account steps. deps: { engine, store, startSession, log, fetchImpl }.
// Resolves to the account on success; on failure the log ends with "> error: ..." and it throws.
export async function createAccount(form, { engine, store, startSession, log, fetchImpl }) {
  const server = normalizeServer(form.server);
  const host = displayHost(server);
  const handle = String(form.handle).toLowerCase();
  const api = makeApi(server, undefined, { fetchImpl });
  let registered = false;
  let madeIdentity = false;
  try {
    log.add(`> contacting ${host} ...`);
    const info = (await api.serverInfo()) || {};
    log.done(`ok (${info.name || host} v${info.version || '?'})`);
    const check = await api.checkInvite(form.invite);
    if (!check || check.valid !== true) throw new Error(SETUP_TEXTS.badInvite);
    log.add(`> invite ${form.invite} accepted ... ok`);
    if (!store.getState().account && (await engine.hasIdentity())) await engine.wipe();
    log.add('> generating identity keypair (Curve25519) ... ok');
    log.add(`> generating ${PRE_KEY_COUNT} one-time prekeys + Kyber-1024 ...`);
    madeIdentity = true;
    const upload = await engine.createIdentity(PRE_KEY_COUNT);
    log.done();
    log.add('> sealing private keys in secure storage ... ok');
    log.add('> uploading public keys ...');
    const reply = await api.register({ handle, displayName: handle, invite: form.invite, keys: upload });
    registered = true;
    await engine.setAccountId(reply.accountId, 1);
    log.done();
    log.add(reply.isAdmin ? '> you are the server admin' : '> identity ready');
    log.add('> welcome_');
    const account = {
      server,
      accountId: reply.accountId,
      deviceId: 1,
      token: reply.token,
      handle: typeof reply.handle === 'string' ? reply.handle : handle,
      isAdmin: reply.isAdmin === true,
    };
    store.updateState((s) => ({
      ...s,
      account,
      settings: { ...s.settings, myName: String(form.name).trim().slice(0, 64) },
      ui: { ...s.ui, prekeys: PRE_KEY_COUNT },
    }));
    await store.saveNow();
    startSession();
    return account;
  } catch (e) {
    if (madeIdentity && !registered) await engine.wipe().catch(() => {});
    log.add(`> error: ${errorText(e)}`);
    throw e;
  }
}
