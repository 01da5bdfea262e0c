import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validatePayload } from '../../src/proto/validate.js';
import { decodePayload } from '../../src/proto/codec.js';
import { checkMsgFrame, checkPresenceFrame } from '../../src/net/connection.js';

// A small deterministic generator of JSON-like values with hostile shapes.
function generator(seed) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const KEYS = ['v', 't', 'id', 'ts', 'text', 'group', 'members', 'owner', 'att', 'inner', 'key', 'op', '__proto__', 'constructor', 'emoji', 'ids', 'avatar'];
  const KINDS = ['msg', 'pk', 'flags', 'react', 'receipt', 'typing', 'timer', 'group', 'delete', 'edit', 'leave', 'sync', 'call', 'profile', 'hasOwnProperty'];
  const value = (depth) => {
    const r = next();
    if (depth > 3 || r < 0.3) return pick([0, 1, -1, 1.5, 1e308, '', 'x', 'data:image/jpeg;base64,/9j/', true, false, null, 'g:1', KINDS[0]]);
    if (r < 0.5) return Array.from({ length: Math.floor(next() * 4) }, () => value(depth + 1));
    const obj = {};
    const n = Math.floor(next() * 6);
    if (next() < 0.7) obj.v = 1;
    if (next() < 0.8) obj.t = pick(KINDS);
    for (let i = 0; i < n; i++) obj[pick(KEYS)] = value(depth + 1);
    return obj;
  };
  return () => value(0);
}

test('validation never throws and never returns inherited or unknown fields', () => {
  const next = generator(20261215);
  let accepted = 0;
  for (let i = 0; i < 20000; i++) {
    const input = JSON.parse(JSON.stringify(next()));
    const out = validatePayload(input);
    if (out === null) continue;
    accepted++;
    assert.equal(out.v, 1);
    assert.equal(Object.getPrototypeOf(out), Object.prototype);
    assert.equal(Object.prototype.hasOwnProperty.call(out, '__proto__'), false);
    assert.deepEqual(validatePayload(out), out, 'a rebuilt payload validates to itself');
  }
  assert.ok(accepted > 0, 'the generator reaches valid payloads too');
});

test('decoding arbitrary bytes never throws', () => {
  let x = 12345;
  const byte = () => ((x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 16) & 0xff;
  for (let i = 0; i < 2000; i++) {
    const bytes = Array.from({ length: i % 200 }, byte);
    if (i % 3 === 0) bytes.push(0x80, 0, 0);
    const out = decodePayload(btoa(String.fromCharCode(...bytes)));
    assert.ok(out === null || typeof out === 'object');
  }
});

test('frame checks never throw on hostile frames', () => {
  const next = generator(99);
  for (let i = 0; i < 5000; i++) {
    const frame = next();
    if (!frame || typeof frame !== 'object' || Array.isArray(frame)) continue;
    const msg = checkMsgFrame({ ...frame, serverId: i % 2 ? 's' : frame.id }, 1);
    assert.ok(msg === null || 'ack' in msg || 'deliver' in msg);
    const presence = checkPresenceFrame(frame);
    assert.ok(Array.isArray(presence.online) && presence.online.length <= 64);
  }
});
