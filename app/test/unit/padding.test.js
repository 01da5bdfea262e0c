import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pad, paddedLength, unpad } from '../../src/proto/padding.js';
import { decodePayload, encodePayload } from '../../src/proto/codec.js';
import { base64ToBytes } from '../../src/proto/base64.js';

test('padding grows to the next multiple of 160 strictly greater than the length', () => {
  const cases = [
    [0, 160],
    [37, 160],
    [159, 160],
    [160, 320],
    [161, 320],
    [319, 320],
    [320, 480],
  ];
  for (const [length, expected] of cases) {
    const data = new Uint8Array(length).fill(0x41);
    const padded = pad(data);
    assert.equal(paddedLength(length), expected, `length ${length}`);
    assert.equal(padded.length, expected, `length ${length}`);
    assert.equal(padded[length], 0x80, `marker after ${length}`);
    assert.ok(padded.subarray(length + 1).every((b) => b === 0), `zeros after ${length}`);
    assert.deepEqual(unpad(padded), data, `round trip ${length}`);
  }
});

test('un-padding reads padded and unpadded forms', () => {
  const cases = [
    { name: 'json without padding', bytes: [0x7b, 0x7d], expected: [0x7b, 0x7d] },
    { name: 'marker with no zeros after', bytes: [0x7b, 0x7d, 0x80], expected: [0x7b, 0x7d] },
    { name: 'marker and zeros', bytes: [0x7b, 0x7d, 0x80, 0, 0, 0], expected: [0x7b, 0x7d] },
    { name: 'zeros without marker', bytes: [0x7b, 0x7d, 0, 0], expected: [0x7b, 0x7d] },
    { name: 'all zeros', bytes: [0, 0, 0], expected: [] },
    { name: 'empty', bytes: [], expected: [] },
  ];
  for (const c of cases) assert.deepEqual([...unpad(new Uint8Array(c.bytes))], c.expected, c.name);
});

test('payloads survive the wire form with and without padding', () => {
  const payload = { v: 1, t: 'receipt', ids: ['a', 'b'], status: 'read' };
  for (const padded of [false, true]) {
    const wire = encodePayload(payload, { padded });
    const bytes = base64ToBytes(wire);
    if (padded) assert.equal(bytes.length % 160, 0);
    else assert.equal(bytes.length, JSON.stringify(payload).length);
    assert.deepEqual(decodePayload(wire), payload);
  }
});

test('undecodable plaintexts are dropped', () => {
  const cases = [
    ['not base64', '***'],
    ['not utf-8', btoa(String.fromCharCode(0xff, 0xfe, 0x7b))],
    ['not json', btoa('hello')],
    ['json array', btoa('[1,2]')],
    ['json null', btoa('null')],
    ['unknown kind', btoa('{"v":1,"t":"nope"}')],
  ];
  for (const [name, wire] of cases) assert.equal(decodePayload(wire), null, name);
});
