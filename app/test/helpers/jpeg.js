// Small JPEG headers for picture checks: SOI, an APP0 segment and a baseline frame header.
import { bytesToBase64 } from '../../src/proto/base64.js';

export function jpegBytes(width, height, { frameMarker = 0xc0, padTo = 0 } = {}) {
  const app0 = [0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00];
  const sof = [0xff, frameMarker, 0x00, 0x11, 0x08, height >> 8, height & 0xff, width >> 8, width & 0xff, 0x03];
  sof.push(0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01);
  const bytes = [0xff, 0xd8, ...app0, ...sof, 0xff, 0xd9];
  while (bytes.length < padTo) bytes.splice(bytes.length - 2, 0, 0x00);
  return new Uint8Array(bytes);
}

export function jpegDataUrl(width, height, options) {
  return `data:image/jpeg;base64,${bytesToBase64(jpegBytes(width, height, options))}`;
}
