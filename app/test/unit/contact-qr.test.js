import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qrPath, toHex, QR_BORDER } from '../../src/ui/contact/qr.js';
import { digitGroups } from '../../src/ui/contact/digits.js';

// The dark modules named by the path, as "x,y" strings.
const modules = (path) => new Set([...path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map((m) => `${m[1]},${m[2]}`));

test('the QR code of scannable bytes: a square of a valid version with the three finder patterns', () => {
  for (const length of [1, 40, 72, 140]) {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 53 + 7) & 0xff);
    const { size, path } = qrPath(bytes);
    const inner = size - 2 * QR_BORDER;
    assert.equal((inner - 17) % 4, 0, `size ${inner} is 17 + 4 x version`);
    const dark = modules(path);
    assert.ok(dark.size > 0 && dark.size < inner * inner, 'some modules dark, some light');
    // Each finder pattern: a 7 x 7 dark ring with a dark 3 x 3 centre, light in between.
    for (const [ox, oy] of [
      [0, 0],
      [inner - 7, 0],
      [0, inner - 7],
    ]) {
      for (let y = 0; y < 7; y++) {
        for (let x = 0; x < 7; x++) {
          const ring = x === 0 || y === 0 || x === 6 || y === 6;
          const centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
          const at = `${ox + x + QR_BORDER},${oy + y + QR_BORDER}`;
          assert.equal(dark.has(at), ring || centre, `${length} bytes: finder at ${ox},${oy} module ${x},${y}`);
        }
      }
    }
    for (let i = 0; i < size; i++) assert.equal(dark.has(`${i},0`) || dark.has(`0,${i}`), false, 'the border stays light');
  }
  assert.notEqual(qrPath(Uint8Array.of(1, 2, 3)).path, qrPath(Uint8Array.of(1, 2, 4)).path, 'different bytes, different codes');
});

test('hex of the encoded bytes and the digit groups', () => {
  assert.equal(toHex(Uint8Array.of(0, 15, 16, 255)), '000f10ff');
  const digits = '123451234512345123451234512345543215432154321543215432154321';
  assert.deepEqual(digitGroups(digits), ['12345', '12345', '12345', '12345', '12345', '12345', '54321', '54321', '54321', '54321', '54321', '54321']);
  for (const bad of ['', '1'.repeat(59), '1'.repeat(61), `${'1'.repeat(59)}x`, null, 123]) assert.deepEqual(digitGroups(bad), [], String(bad));
});
