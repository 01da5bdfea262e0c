/*
 * Runs the ML-KEM braid as a phase machine over one Braid: braid_send picks what to send from the
 * current phase, and braid_recv feeds received chunks into the decoder and advances the phase. The
 * key side generates a key pair and streams the header, then the key vector; the ciphertext side
 * checks the header, streams ct1, and once the key vector is complete streams ct2 with its MAC.
 * The ciphertext side gets the epoch secret from braid_send at encapsulation, the key side from
 * braid_recv at decapsulation; then the epoch advances and the sides swap roles.
 */
#include "spqr/braid.hpp"

#include "spqr/fail.hpp"
#include "tl/crypto/ml_kem768.hpp"

namespace tl::signal::spqr {

namespace {

void require(bool condition) {
  if (!condition) fail_state();
}

crypto::Bytes concat(crypto::ByteView a, crypto::ByteView b) {
  crypto::Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Each call yields the payload's next erasure-code chunk and advances the counter, so repeated
// sends in one phase give successive chunks; counter 65536 goes out as index 0.
Chunk next_chunk(Braid& braid) {
  require(braid.encoder.has_value() && !braid.encoder->payload.empty());
  auto& encoder = *braid.encoder;
  Chunk chunk;
  chunk.index = static_cast<uint16_t>(encoder.next);
  chunk.data = encode_chunk(encoder.payload, chunk.index);
  ++encoder.next;
  return chunk;
}

void start_decoder(Braid& braid, size_t length) {
  braid.decoder.emplace(length);
}

void add_chunk(Braid& braid, const WireMessage& message) {
  require(braid.decoder.has_value());
  braid.decoder->add(*message.chunk);
}

bool decoder_complete(const Braid& braid) {
  return braid.decoder->complete();
}

// Leaves every field but the epoch and authenticator empty.
void reset(Braid& braid, Phase phase) {
  braid.phase = phase;
  braid.dk.clear();
  braid.header.clear();
  braid.key_vector.clear();
  braid.ct1.clear();
  braid.encaps_state.clear();
  braid.encoder.reset();
  braid.decoder.reset();
}

// Ciphertext side, key vector complete and checked: the second half and its MAC.
void sample_ct2(Braid& braid) {
  // The 96-byte state, 960-byte ct1 and 1152-byte key vector must all be in place: encapsulate2
  // needs the state and vector, and the MAC covers ct1.
  require(braid.encaps_state.size() == kEncapsulationStateSize &&
          braid.ct1.size() == kCiphertext1Size && braid.key_vector.size() == kKeyVectorSize);
  auto ct2 = crypto::ml_kem768_encapsulate2(braid.encaps_state.view(), braid.key_vector);
  if (!ct2) fail_erroneous();
  // Computed before reset, which clears ct1; the encoder is set only after reset, which would drop
  // it.
  const auto mac = braid.auth.ciphertext_mac(braid.epoch, braid.ct1, *ct2);
  ChunkEncoder encoder;
  encoder.payload = concat(*ct2, mac);
  reset(braid, Phase::ct2_sampled);
  braid.encoder = std::move(encoder);
}

// Ciphertext side: takes the key vector out of the decoder and checks it against the header.
void take_key_vector(Braid& braid) {
  braid.key_vector = braid.decoder->decode();
  braid.decoder.reset();
  require(braid.header.size() == kHeaderSize);
  // A key vector that does not fit the authenticated header is rejected here instead of being
  // encapsulated to.
  if (!crypto::ml_kem768_join_public_key(braid.header, braid.key_vector)) fail_erroneous();
}

}  // namespace

Braid Braid::initial(crypto::ByteView auth_key, Direction direction) {
  Braid braid;
  braid.epoch = 1;
  braid.auth = Authenticator::init(auth_key);
  if (direction == Direction::a2b) {
    braid.phase = Phase::keys_unsampled;
  } else {
    braid.phase = Phase::no_header_received;
    // The ciphertext side starts by collecting the 96-byte header payload, a 64-byte header plus
    // its 32-byte MAC.
    start_decoder(braid, kHeaderPayloadSize);
  }
  return braid;
}

BraidSent braid_send(Braid& braid) {
  BraidSent out;
  switch (braid.phase) {
    case Phase::keys_unsampled: {
      auto pair = crypto::ml_kem768_generate();
      auto split = crypto::ml_kem768_split_public_key(pair.public_key);
      const auto mac = braid.auth.header_mac(braid.epoch, split.header);
      reset(braid, Phase::keys_sampled);
      braid.dk = std::move(pair.secret_key);
      braid.key_vector = std::move(split.key_vector);
      // Only the header goes out at first; the key vector is held until the peer's first ct1 chunk
      // shows the header arrived.
      braid.encoder = ChunkEncoder{concat(split.header, mac), 0};
      out.type = MsgType::hdr;
      out.chunk = next_chunk(braid);
      break;
    }
    case Phase::keys_sampled:
      out.type = MsgType::hdr;
      out.chunk = next_chunk(braid);
      break;
    case Phase::header_sent:
      out.type = MsgType::ek;
      out.chunk = next_chunk(braid);
      break;
    case Phase::ct1_received:
      out.type = MsgType::ek_ct1_ack;
      out.chunk = next_chunk(braid);
      break;
    case Phase::ek_sent_ct1_received:
      out.type = MsgType::ct1_ack;
      break;
    case Phase::no_header_received:
    case Phase::ct1_acknowledged:
      out.type = MsgType::none;
      break;
    case Phase::header_received: {
      require(braid.header.size() == kHeaderSize);
      auto enc = crypto::ml_kem768_encapsulate1(braid.header);
      require(enc.has_value());
      // The authenticator is updated at encapsulation so the later ct2 MAC uses the new MAC key,
      // matching the key side's order at decapsulation.
      auto secret = epoch_secret(braid.epoch, enc->shared_secret.view());
      braid.auth.update(braid.epoch, secret.view());
      braid.phase = Phase::ct1_sampled;
      // Copied before the move into the encoder, since sample_ct2 needs ct1 for the ciphertext
      // MAC.
      braid.ct1 = enc->ciphertext1;
      braid.encaps_state = std::move(enc->state);
      braid.encoder = ChunkEncoder{std::move(enc->ciphertext1), 0};
      out.secret = EpochSecret{braid.epoch, std::move(secret)};
      out.type = MsgType::ct1;
      out.chunk = next_chunk(braid);
      break;
    }
    case Phase::ct1_sampled:
    case Phase::ek_received_ct1_sampled:
      out.type = MsgType::ct1;
      out.chunk = next_chunk(braid);
      break;
    case Phase::ct2_sampled:
      out.type = MsgType::ct2;
      out.chunk = next_chunk(braid);
      break;
  }
  return out;
}

std::optional<EpochSecret> braid_recv(Braid& braid, const WireMessage& message) {
  // A next-epoch message is expected only after sending ct2: the peer has finished, so this side
  // becomes the key side. The message itself is dropped; any other later epoch throws.
  if (message.epoch > braid.epoch) {
    if (braid.phase == Phase::ct2_sampled && message.epoch == braid.epoch + 1) {
      reset(braid, Phase::keys_unsampled);
      ++braid.epoch;
      return std::nullopt;
    }
    fail_epoch(message.epoch);
  }
  // Late or repeated chunks from older epochs are ignored.
  if (message.epoch < braid.epoch) return std::nullopt;
  const MsgType type = message.type;
  switch (braid.phase) {
    case Phase::keys_sampled:
      if (type == MsgType::ct1) {
        require(braid.key_vector.size() == kKeyVectorSize);
        braid.encoder = ChunkEncoder{std::move(braid.key_vector), 0};
        braid.key_vector.clear();
        start_decoder(braid, kCiphertext1Size);
        add_chunk(braid, message);
        braid.phase = Phase::header_sent;
      }
      break;
    case Phase::header_sent:
      if (type == MsgType::ct1) {
        add_chunk(braid, message);
        if (decoder_complete(braid)) {
          braid.ct1 = braid.decoder->decode();
          braid.decoder.reset();
          braid.phase = Phase::ct1_received;
        }
      }
      break;
    case Phase::ct1_received:
      if (type == MsgType::ct2) {
        // A ct2 chunk means the peer holds the whole key vector, so ek chunks stop.
        braid.encoder.reset();
        start_decoder(braid, kCiphertext2PayloadSize);
        add_chunk(braid, message);
        braid.phase = Phase::ek_sent_ct1_received;
      }
      break;
    case Phase::ek_sent_ct1_received:
      if (type == MsgType::ct2) {
        add_chunk(braid, message);
        if (!decoder_complete(braid)) break;
        const auto payload = braid.decoder->decode();
        // The 160-byte payload is the 128-byte ct2 followed by its 32-byte MAC.
        const crypto::ByteView ct2 = crypto::ByteView(payload).first(128);
        const crypto::ByteView mac = crypto::ByteView(payload).subspan(128);
        require(braid.ct1.size() == kCiphertext1Size && braid.dk.size() == kDecapsulationKeySize);
        const auto shared = crypto::ml_kem768_decapsulate(braid.dk.view(), concat(braid.ct1, ct2));
        require(shared.has_value());
        auto secret = epoch_secret(braid.epoch, shared->view());
        braid.auth.update(braid.epoch, secret.view());
        if (!crypto::equal_ct(mac, braid.auth.ciphertext_mac(braid.epoch, braid.ct1, ct2))) {
          fail_mac();
        }
        EpochSecret done{braid.epoch, std::move(secret)};
        // This side becomes the ciphertext side for the next epoch, waiting for a header.
        reset(braid, Phase::no_header_received);
        ++braid.epoch;
        start_decoder(braid, kHeaderPayloadSize);
        return done;
      }
      break;
    case Phase::no_header_received:
      if (type == MsgType::hdr) {
        add_chunk(braid, message);
        if (!decoder_complete(braid)) break;
        const auto payload = braid.decoder->decode();
        const crypto::ByteView header = crypto::ByteView(payload).first(kHeaderSize);
        const crypto::ByteView mac = crypto::ByteView(payload).subspan(kHeaderSize);
        if (!crypto::equal_ct(mac, braid.auth.header_mac(braid.epoch, header))) fail_mac();
        braid.header.assign(header.begin(), header.end());
        braid.phase = Phase::header_received;
        start_decoder(braid, kKeyVectorSize);
      }
      break;
    case Phase::ct1_sampled:
      if (type == MsgType::ek || type == MsgType::ek_ct1_ack) {
        add_chunk(braid, message);
        if (decoder_complete(braid)) {
          take_key_vector(braid);
          // ek_ct1_ack also acknowledges ct1, so ct2 is sampled at once; a plain ek waits for a
          // later acknowledgement.
          if (type == MsgType::ek_ct1_ack) {
            sample_ct2(braid);
          } else {
            braid.phase = Phase::ek_received_ct1_sampled;
          }
        } else if (type == MsgType::ek_ct1_ack) {
          // ct1 is acknowledged but the key vector is incomplete: stop sending ct1 and keep
          // collecting.
          braid.encoder.reset();
          braid.phase = Phase::ct1_acknowledged;
        }
      }
      break;
    case Phase::ek_received_ct1_sampled:
      if (type == MsgType::ct1_ack || type == MsgType::ek_ct1_ack) sample_ct2(braid);
      break;
    case Phase::ct1_acknowledged:
      if (type == MsgType::ek || type == MsgType::ek_ct1_ack) {
        add_chunk(braid, message);
        if (decoder_complete(braid)) {
          take_key_vector(braid);
          sample_ct2(braid);
        }
      }
      break;
    // These phases wait on braid_send or on the next epoch, so same-epoch messages change nothing.
    case Phase::keys_unsampled:
    case Phase::header_received:
    case Phase::ct2_sampled:
      break;
  }
  return std::nullopt;
}

}  // namespace tl::signal::spqr
