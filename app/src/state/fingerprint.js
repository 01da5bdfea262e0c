// Fingerprint of a picture data URL: its length, a hyphen and its 32-bit FNV-1a hash over the
// UTF-16 code units in lower-case hexadecimal. Cached per data URL.

const CACHE_MAX = 2000;
const cache = new Map();

export function fnv1a(text) {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function pictureFingerprint(dataUrl) {
  const hit = cache.get(dataUrl);
  if (hit !== undefined) return hit;
  if (cache.size >= CACHE_MAX) cache.clear();
  const value = `${dataUrl.length}-${fnv1a(dataUrl).toString(16)}`;
  cache.set(dataUrl, value);
  return value;
}
