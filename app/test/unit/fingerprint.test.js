import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fnv1a, pictureFingerprint } from '../../src/state/fingerprint.js';

test('picture fingerprints are the length and the FNV-1a hash of the UTF-16 code units', () => {
  const cases = [
    ['', 0x811c9dc5, '0-811c9dc5'],
    ['a', 0xe40c292c, '1-e40c292c'],
    ['hello', 0x4f9f2cab, '5-4f9f2cab'],
    ['foobar', 0xbf9cf968, '6-bf9cf968'],
  ];
  for (const [text, hash, fingerprint] of cases) {
    assert.equal(fnv1a(text), hash, text);
    assert.equal(pictureFingerprint(text), fingerprint, text);
  }
  // One code unit per UTF-16 unit: a character outside the BMP counts twice in the length.
  assert.equal(pictureFingerprint('😀').split('-')[0], '2');
  assert.notEqual(fnv1a('\u0100'), fnv1a('\u0000'), 'code units above 255 are hashed whole');
  for (let i = 0; i < 2100; i++) pictureFingerprint(`data:${i}`);
  assert.equal(pictureFingerprint('hello'), '5-4f9f2cab', 'the cache is cleared when full and stays right');
});
