// The wire form of payloads: JSON text as UTF-8, padded for devices that take padding, Base64.
import { base64ToBytes, bytesToBase64 } from './base64.js';
import { pad, unpad } from './padding.js';
import { validatePayload } from './validate.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

// The engine's plaintext argument for one payload.
export function encodePayload(payload, { padded = false } = {}) {
  const bytes = encoder.encode(JSON.stringify(payload));
  return bytesToBase64(padded ? pad(bytes) : bytes);
}

// The validated, rebuilt payload from the engine's plaintext, or null when it must be dropped.
export function decodePayload(plaintext) {
  const bytes = base64ToBytes(plaintext);
  if (!bytes) return null;
  let value;
  try {
    value = JSON.parse(decoder.decode(unpad(bytes)));
  } catch {
    return null;
  }
  return validatePayload(value);
}
