// Stored encoding of the ratchet state. Every integer is big-endian; a blob is a u32 length
// followed by its bytes.
//
// Format 2 (written now):
//   u8 2 | u8 direction (0 a2b, 1 b2a) | u8 negotiating (0/1) | blob auth_key (32, or empty
//   once negotiated) | chain | braid
// Format 1 (read only; states of sessions from before the braid, which never left epoch 1):
//   u8 1 | u8 direction | u8 negotiating | auth_key[32] | chain
// It loads as a format 2 state whose braid starts afresh at epoch 1 from auth_key.
// chain:
//   u64 current_epoch | u64 send_epoch | u64 first_epoch | next_root[32] | u32 link_count
//   link_count × ( u32 send_ctr | u8 send_live | send_next[32 if live]
//                  u32 recv_ctr | recv_next[32] | u32 skipped_count
//                  skipped_count × ( u32 index | key[32] ) )   skipped indices strictly increase
// Links run oldest first; the first has epoch first_epoch, the last current_epoch.
// braid:
//   u8 phase (1..11, see Phase) | u64 epoch | auth_root[32] | auth_mac_key[32]
//   blob dk (0/2400) | blob header (0/64) | blob key_vector (0/1152) | blob ct1 (0/960)
//   blob encaps_state (0/96)
//   u8 has_encoder [ blob payload (96/160/960/1152) | u32 next_chunk ]
//   u8 has_decoder [ u32 payload_length (96/160/960/1152) | u16 count
//                    count × ( u16 chunk_index | chunk[32] ) ]   chunks in arrival order

#include "spqr/state.hpp"

#include "spqr/byte_io.hpp"
#include "spqr/fail.hpp"

namespace tl::signal::spqr {

namespace {

constexpr uint8_t kFormatChainOnly = 1;
constexpr uint8_t kFormatBraid = 2;
constexpr size_t kMaxSkippedStored = 2 * kMaxOutOfOrder + kMaxOutOfOrder / 10 + 2;

void write_chain(ByteWriter& w, const Chain& chain) {
  w.u64(chain.current_epoch);
  w.u64(chain.send_epoch);
  w.u64(chain.first_epoch);
  w.raw(chain.next_root.view());
  w.u32(static_cast<uint32_t>(chain.links.size()));
  for (const auto& link : chain.links) {
    w.u32(link.send.ctr);
    w.u8(link.send.next.empty() ? 0 : 1);
    if (!link.send.next.empty()) w.raw(link.send.next.view());
    w.u32(link.recv.ctr);
    w.raw(link.recv.next.view());
    w.u32(static_cast<uint32_t>(link.skipped.size()));
    for (size_t i = 0; i < link.skipped.size(); ++i) {
      w.u32(link.skipped.indices()[i]);
      w.raw(link.skipped.key_at(i));
    }
  }
}

crypto::SecretBytes read_key(ByteReader& r) {
  return crypto::SecretBytes(r.raw(kKeySize));
}

Chain read_chain(ByteReader& r, Direction direction) {
  Chain chain;
  chain.direction = direction;
  chain.current_epoch = r.u64();
  chain.send_epoch = r.u64();
  chain.first_epoch = r.u64();
  chain.next_root = read_key(r);
  const uint32_t count = r.u32();
  if (count == 0 || count > r.remaining() / 41 ||
      chain.current_epoch - chain.first_epoch != count - 1 ||
      chain.first_epoch > chain.current_epoch || chain.send_epoch < chain.first_epoch ||
      chain.send_epoch > chain.current_epoch) {
    fail_state();
  }
  for (uint32_t i = 0; i < count; ++i) {
    ChainLink link;
    link.send.ctr = r.u32();
    const uint8_t live = r.u8();
    if (live > 1) fail_state();
    if (live) link.send.next = read_key(r);
    link.recv.ctr = r.u32();
    link.recv.next = read_key(r);
    const uint32_t skipped = r.u32();
    if (skipped > kMaxSkippedStored) fail_state();
    for (uint32_t k = 0; k < skipped; ++k) {
      const uint32_t index = r.u32();
      if (index >= link.recv.ctr ||
          (!link.skipped.empty() && index <= link.skipped.indices().back())) {
        fail_state();
      }
      link.skipped.append(index, r.raw(kKeySize));
    }
    chain.links.push_back(std::move(link));
  }
  return chain;
}

bool payload_size(size_t size) {
  return size == kHeaderPayloadSize || size == kCiphertext2PayloadSize ||
         size == kCiphertext1Size || size == kKeyVectorSize;
}

crypto::ByteView read_blob(ByteReader& r, size_t size) {
  auto bytes = r.blob(size);
  if (!bytes.empty() && bytes.size() != size) fail_state();
  return bytes;
}

void write_braid(ByteWriter& w, const Braid& b) {
  w.u8(static_cast<uint8_t>(b.phase));
  w.u64(b.epoch);
  w.raw(b.auth.root.view());
  w.raw(b.auth.mac_key.view());
  w.blob(b.dk.view());
  w.blob(b.header);
  w.blob(b.key_vector);
  w.blob(b.ct1);
  w.blob(b.encaps_state.view());
  w.u8(b.encoder ? 1 : 0);
  if (b.encoder) {
    w.blob(b.encoder->payload);
    w.u32(b.encoder->next);
  }
  w.u8(b.decoder ? 1 : 0);
  if (b.decoder) {
    w.u32(static_cast<uint32_t>(b.decoder->length()));
    w.u16(static_cast<uint16_t>(b.decoder->chunks().size()));
    for (const auto& chunk : b.decoder->chunks()) {
      w.u16(chunk.index);
      w.raw(chunk.data);
    }
  }
}

Braid read_braid(ByteReader& r) {
  Braid b;
  const uint8_t phase = r.u8();
  if (phase < 1 || phase > 11) fail_state();
  b.phase = static_cast<Phase>(phase);
  b.epoch = r.u64();
  if (b.epoch == 0) fail_state();
  b.auth.root = read_key(r);
  b.auth.mac_key = read_key(r);
  b.dk = crypto::SecretBytes(read_blob(r, kDecapsulationKeySize));
  const auto header = read_blob(r, kHeaderSize);
  b.header.assign(header.begin(), header.end());
  const auto key_vector = read_blob(r, kKeyVectorSize);
  b.key_vector.assign(key_vector.begin(), key_vector.end());
  const auto ct1 = read_blob(r, kCiphertext1Size);
  b.ct1.assign(ct1.begin(), ct1.end());
  b.encaps_state = crypto::SecretBytes(read_blob(r, kEncapsulationStateSize));
  const uint8_t has_encoder = r.u8();
  if (has_encoder > 1) fail_state();
  if (has_encoder) {
    const auto payload = r.blob(kKeyVectorSize);
    if (!payload_size(payload.size())) fail_state();
    b.encoder = ChunkEncoder{crypto::Bytes(payload.begin(), payload.end()), r.u32()};
  }
  const uint8_t has_decoder = r.u8();
  if (has_decoder > 1) fail_state();
  if (has_decoder) {
    const uint32_t length = r.u32();
    if (!payload_size(length)) fail_state();
    const uint16_t count = r.u16();
    if (count > r.remaining() / (2 + kChunkSize)) fail_state();
    std::vector<Chunk> chunks(count);
    for (auto& chunk : chunks) {
      chunk.index = r.u16();
      const auto data = r.raw(kChunkSize);
      std::copy(data.begin(), data.end(), chunk.data.begin());
    }
    b.decoder = ChunkDecoder::restore(length, std::move(chunks));
    if (!b.decoder) fail_state();
  }
  return b;
}

}  // namespace

State load_state(crypto::ByteView bytes) {
  ByteReader r(bytes);
  const uint8_t format = r.u8();
  if (format != kFormatChainOnly && format != kFormatBraid) fail_state();
  State state;
  const uint8_t direction = r.u8();
  const uint8_t negotiating = r.u8();
  if (direction > 1 || negotiating > 1) fail_state();
  state.direction = direction == 0 ? Direction::a2b : Direction::b2a;
  state.negotiating = negotiating == 1;
  if (format == kFormatChainOnly) {
    state.auth_key = read_key(r);
    state.chain = read_chain(r, state.direction);
    state.braid = Braid::initial(state.auth_key.view(), state.direction);
    if (!state.negotiating) state.auth_key.clear();
  } else {
    state.auth_key = crypto::SecretBytes(read_blob(r, kKeySize));
    if (state.auth_key.empty() == state.negotiating) fail_state();
    state.chain = read_chain(r, state.direction);
    state.braid = read_braid(r);
  }
  if (!r.at_end()) fail_state();
  return state;
}

crypto::Bytes save_state(const State& state) {
  ByteWriter w;
  w.u8(kFormatBraid);
  w.u8(state.direction == Direction::a2b ? 0 : 1);
  w.u8(state.negotiating ? 1 : 0);
  w.blob(state.auth_key.view());
  write_chain(w, state.chain);
  write_braid(w, state.braid);
  return w.take();
}

}  // namespace tl::signal::spqr
