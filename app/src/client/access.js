// The profile key and what sealed sending derives from it: the access key and its verifier.
import { base64ToBytes, bytesToBase64 } from '../proto/base64.js';
import { isProfileKey } from '../proto/validate.js';

export const ACCESS_KEY_LABEL = 'Tessaline sealed sender access key v1';

export function newProfileKey() {
  return bytesToBase64(crypto.getRandomValues(new Uint8Array(32)));
}

// The first 16 bytes of HMAC-SHA-256(profile key, label), Base64; null for an invalid key.
export async function accessKey(profileKey) {
  if (!isProfileKey(profileKey)) return null;
  const key = await crypto.subtle.importKey('raw', base64ToBytes(profileKey), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(ACCESS_KEY_LABEL)));
  return bytesToBase64(mac.subarray(0, 16));
}

// Base64 SHA-256 of the access key's 16 bytes.
export async function verifierOf(access) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', base64ToBytes(access)));
  return bytesToBase64(digest);
}

export async function verifierForProfileKey(profileKey) {
  const access = await accessKey(profileKey);
  return access ? verifierOf(access) : null;
}

export const dayNumber = (now) => Math.floor(now / 86400000);
