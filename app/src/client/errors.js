// How the message machinery reads failures from the connection, the REST API and the engine.
import { errorCode, TRANSIENT_CODES } from '../net/errors.js';

export { errorCode };

export const STORAGE_WORDS = Object.freeze([
  'store',
  'vault',
  'database',
  'disk',
  'locked',
  'busy',
  'i/o',
  'io error',
  'full',
  'keystore',
  'time out',
  'timeout',
  'timed out',
  'internal error',
  'interrupted',
]);

const escape = (w) => w.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const STORAGE = new RegExp(`(?<![a-z0-9_])(?:${STORAGE_WORDS.map(escape).join('|')})(?![a-z0-9_])`, 'i');

export function errorText(error) {
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export function isDuplicate(error) {
  const text = errorText(error);
  return text.includes('DuplicateMessage') || text.includes('duplicate_message');
}

export function isIdentityError(error) {
  const text = errorText(error);
  return text.includes('identity_changed') || text.includes('IdentityChangedException');
}

export function isUntrusted(error) {
  return errorText(error).includes('untrusted_identity');
}

export function isSealedUntrusted(error) {
  return errorText(error).includes('sealed_untrusted');
}

// A failure of local storage (the vault, its disk, its lock) that may pass when tried again.
export function isStorageFailure(error) {
  if (isDuplicate(error)) return false;
  return STORAGE.test(errorText(error));
}

export function isTransientCode(code) {
  return TRANSIENT_CODES.includes(code);
}
