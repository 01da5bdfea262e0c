// The own picture from a chosen image file: its centred square drawn into 256 x 256 pixels on
// black, encoded as JPEG at falling qualities until it passes the picture check.
import { centredSquare, choosePicture, PICTURE_SIDE } from '../../client/rules/profile.js';

// Files above this size are not even decoded.
export const PICTURE_FILE_MAX_BYTES = 64 * 1024 * 1024;

// Resolves the picture data URL, or null when the file is no usable image or no quality fits.
export async function makePicture(file) {
  if (!file || file.size > PICTURE_FILE_MAX_BYTES) return null;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null;
  }
  try {
    const { sx, sy, side } = centredSquare(bitmap.width, bitmap.height);
    if (side < 1) return null;
    const canvas = document.createElement('canvas');
    canvas.width = PICTURE_SIDE;
    canvas.height = PICTURE_SIDE;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, PICTURE_SIDE, PICTURE_SIDE);
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, sx, sy, side, side, 0, 0, PICTURE_SIDE, PICTURE_SIDE);
    return await choosePicture((quality) => canvas.toDataURL('image/jpeg', quality));
  } finally {
    if (typeof bitmap.close === 'function') bitmap.close();
  }
}
