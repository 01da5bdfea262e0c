// Reads the post-quantum ratchet bytes out of a ciphertext message as the parties hand it over
// ({type, body} with a Base64 body): a SignalMessage (type 2) is version ‖ protobuf ‖ 8-byte MAC,
// with pq_ratchet in field 5; a PreKeySignalMessage (type 3) is version ‖ protobuf with the whole
// SignalMessage in field 4. pq_ratchet is version ‖ varint epoch ‖ varint index ‖ type
// [‖ varint chunk index ‖ 32-byte chunk]. Every read is bounded; malformed input throws.
'use strict';

const MAC_LENGTH = 8;
const CHUNK_LENGTH = 32;
const CHUNK_TYPES = new Set([1, 2, 3, 5, 6]);

function varint(buf, pos) {
  let value = 0n;
  for (let i = 0; i < 10; i++) {
    if (pos >= buf.length) throw new Error('varint runs past the end');
    const b = buf[pos++];
    value |= BigInt(b & 0x7f) << BigInt(7 * i);
    if (!(b & 0x80)) return [value, pos];
  }
  throw new Error('varint longer than 10 bytes');
}

// The fields of a protobuf message (varint and length-delimited only), last one wins.
function fields(buf) {
  const out = {};
  let pos = 0;
  while (pos < buf.length) {
    let key;
    [key, pos] = varint(buf, pos);
    const number = Number(key >> 3n);
    const wireType = Number(key & 7n);
    if (wireType === 0) {
      [out[number], pos] = varint(buf, pos);
    } else if (wireType === 2) {
      let length;
      [length, pos] = varint(buf, pos);
      if (length > BigInt(buf.length - pos)) throw new Error('field runs past the end');
      out[number] = buf.subarray(pos, pos + Number(length));
      pos += Number(length);
    } else {
      throw new Error(`unexpected wire type ${wireType}`);
    }
  }
  return out;
}

// The parsed pq_ratchet bytes, or null when they are empty.
function parsePqRatchet(pq) {
  if (!pq || pq.length === 0) return null;
  if (pq[0] !== 1) throw new Error(`pq_ratchet version ${pq[0]}`);
  let pos = 1;
  let epoch;
  let index;
  [epoch, pos] = varint(pq, pos);
  [index, pos] = varint(pq, pos);
  if (epoch === 0n) throw new Error('pq_ratchet epoch 0');
  if (pos >= pq.length) throw new Error('pq_ratchet without a type');
  const type = pq[pos++];
  if (type > 6) throw new Error(`pq_ratchet type ${type}`);
  const out = { epoch: Number(epoch), index: Number(index), type, chunkIndex: null };
  if (CHUNK_TYPES.has(type)) {
    let chunkIndex;
    [chunkIndex, pos] = varint(pq, pos);
    if (chunkIndex > 65535n) throw new Error('pq_ratchet chunk index too large');
    if (pq.length - pos < CHUNK_LENGTH) throw new Error('pq_ratchet chunk truncated');
    out.chunkIndex = Number(chunkIndex);
  }
  return out;
}

// The SignalMessage bytes inside a ciphertext message.
function signalMessageOf(message) {
  const body = Buffer.from(message.body, 'base64');
  if (message.type === 2) return body;
  if (message.type === 3) {
    const inner = fields(body.subarray(1))[4];
    if (!inner) throw new Error('pre-key message without its message');
    return inner;
  }
  throw new Error(`ciphertext type ${message.type}`);
}

function pqRatchetOf(message) {
  const sm = signalMessageOf(message);
  if (sm.length < 1 + MAC_LENGTH) throw new Error('message too short');
  return parsePqRatchet(fields(sm.subarray(1, sm.length - MAC_LENGTH))[5]);
}

module.exports = { parsePqRatchet, pqRatchetOf };
