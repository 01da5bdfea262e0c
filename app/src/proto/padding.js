// Plaintext padding for devices that announced `pad`: the bytes, one 0x80 byte, then zeros up to
// the next multiple of 160 that is strictly greater than the length.

export const PAD_BLOCK = 160;

export function paddedLength(length) {
  return PAD_BLOCK * Math.ceil((length + 1) / PAD_BLOCK);
}

export function pad(bytes) {
  const out = new Uint8Array(paddedLength(bytes.length));
  out.set(bytes);
  out[bytes.length] = 0x80;
  return out;
}

// Reads padded and unpadded plaintexts alike: unpadded JSON always ends in a closing brace.
export function unpad(bytes) {
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0) end--;
  if (end > 0 && bytes[end - 1] === 0x80) return bytes.subarray(0, end - 1);
  return bytes.subarray(0, end);
}
