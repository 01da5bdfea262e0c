// The QR code of a safety number's scannable bytes, as one SVG path of unit squares.
import { encode } from 'uqr';

export const QR_BORDER = 2;

export const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// { size, path }: the side in modules (border included) and the path drawing every dark module.
export function qrPath(bytes) {
  const { data } = encode(Array.from(bytes), { ecc: 'M', border: QR_BORDER });
  const parts = [];
  for (let y = 0; y < data.length; y++) {
    const row = data[y];
    for (let x = 0; x < row.length; x++) if (row[x]) parts.push(`M${x} ${y}h1v1h-1z`);
  }
  return { size: data.length, path: parts.join('') };
}
