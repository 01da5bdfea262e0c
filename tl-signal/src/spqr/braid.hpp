#pragma once
// The ML-KEM braid: every epoch one side (the key side) sends a fresh ML-KEM-768 key as a
// header and a key vector, the other (the ciphertext side) answers with the two halves of an
// encapsulation; both then hold the epoch's secret. The initiator is the key side in odd
// epochs. Every payload travels as erasure-code chunks, one per message.

#include <cstdint>
#include <optional>

#include "spqr/authenticator.hpp"
#include "spqr/erasure.hpp"
#include "spqr/wire.hpp"
#include "tl/crypto/bytes.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {

// Numbered as stored; the first five are the key side's, the others the ciphertext side's.
enum class Phase : uint8_t {
  keys_unsampled = 1,
  keys_sampled = 2,
  header_sent = 3,
  ct1_received = 4,
  ek_sent_ct1_received = 5,
  no_header_received = 6,
  header_received = 7,
  ct1_sampled = 8,
  ek_received_ct1_sampled = 9,
  ct1_acknowledged = 10,
  ct2_sampled = 11,
};

constexpr size_t kHeaderPayloadSize = 64 + 32;  // header ‖ its MAC
constexpr size_t kKeyVectorSize = 1152;
constexpr size_t kCiphertext1Size = 960;
constexpr size_t kCiphertext2PayloadSize = 128 + 32;  // ct2 ‖ its MAC
constexpr size_t kDecapsulationKeySize = 2400;
constexpr size_t kHeaderSize = 64;
constexpr size_t kEncapsulationStateSize = 96;

struct ChunkEncoder {
  crypto::Bytes payload;
  uint32_t next = 0;  // chunk counter; the wire carries it modulo 2^16
};

struct Braid {
  Phase phase = Phase::keys_unsampled;
  uint64_t epoch = 1;
  Authenticator auth;
  crypto::SecretBytes dk;            // key side: the decapsulation key
  crypto::Bytes header;              // our header (key side) or the peer's (ciphertext side)
  crypto::Bytes key_vector;          // our key vector or the peer's, once complete
  crypto::Bytes ct1;                 // the first ciphertext half, ours or the peer's
  crypto::SecretBytes encaps_state;  // ciphertext side: input to the second half
  std::optional<ChunkEncoder> encoder;
  std::optional<ChunkDecoder> decoder;

  static Braid initial(crypto::ByteView auth_key, Direction direction);
};

struct EpochSecret {
  uint64_t epoch;
  crypto::SecretBytes secret;
};

struct BraidSent {
  MsgType type = MsgType::none;
  std::optional<Chunk> chunk;
  std::optional<EpochSecret> secret;
};

// May draw randomness (a key pair, or an encapsulation). Throws SpqrError for a broken state.
BraidSent braid_send(Braid& braid);

// Applies one received message; may complete an epoch. Throws SpqrError ("epoch not in valid
// range", "MAC verification failed", "Erroneous data received from remote party"), after
// which `braid` must be thrown away.
std::optional<EpochSecret> braid_recv(Braid& braid, const WireMessage& message);

}  // namespace tl::signal::spqr
