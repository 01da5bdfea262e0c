// The picture-data check for profile, group and preview pictures: a small JPEG data URL.
import { base64ToBytes } from './base64.js';

export const PICTURE_MAX_CHARS = 60000;
export const PREVIEW_IMAGE_MAX_CHARS = 80000;
export const PICTURE_MAX_SIDE = 2048;

const PREFIX = 'data:image/jpeg;base64,';
const BASE64_BODY = /^[A-Za-z0-9+/]+=*$/;

// Reads width and height from the first start-of-frame segment; null when there is none.
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let pos = 2;
  while (pos + 4 <= bytes.length) {
    if (bytes[pos] !== 0xff) return null;
    const marker = bytes[pos + 1];
    if (marker === 0xff) {
      pos += 1; // fill byte
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      pos += 2; // markers without a length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // end of image or scan before a frame
    const length = (bytes[pos + 2] << 8) | bytes[pos + 3];
    if (length < 2) return null;
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      if (length < 7 || pos + 9 > bytes.length) return null;
      const height = (bytes[pos + 5] << 8) | bytes[pos + 6];
      const width = (bytes[pos + 7] << 8) | bytes[pos + 8];
      return { width, height };
    }
    pos += 2 + length;
  }
  return null;
}

// True for a JPEG data URL of at most maxChars characters and at most 2048 x 2048 pixels.
export function isJpegDataUrl(value, maxChars) {
  if (typeof value !== 'string' || value.length > maxChars || !value.startsWith(PREFIX)) return false;
  const body = value.slice(PREFIX.length);
  if (!BASE64_BODY.test(body)) return false;
  const bytes = base64ToBytes(body);
  if (!bytes || bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return false;
  const size = jpegSize(bytes);
  if (!size || size.width < 1 || size.height < 1) return false;
  if (size.width > PICTURE_MAX_SIDE || size.height > PICTURE_MAX_SIDE) return false;
  return size.width * size.height <= PICTURE_MAX_SIDE * PICTURE_MAX_SIDE;
}

// Picture data: the empty text (no picture) or a valid small JPEG data URL.
export function isPictureData(value) {
  return value === '' || isJpegDataUrl(value, PICTURE_MAX_CHARS);
}
