#pragma once
// Seals and opens the audio packets of one call with the 32-byte call key (AES-256-GCM).
//
// Packet: version 1 (1 byte), counter (u32 big-endian), ciphertext with its 16-byte tag. The
// nonce is the sender's side byte, seven zero bytes and the counter; the 5-byte header is the
// additional data. The two sides never share a nonce because their first bytes differ.

#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::media {

constexpr uint8_t kSideCaller = 1;
constexpr uint8_t kSideCallee = 2;
constexpr size_t kCallKeySize = 32;

class CallCrypto {
 public:
  static constexpr uint8_t kVersion = 1;
  static constexpr size_t kHeaderSize = 5;
  static constexpr size_t kMinPacket = 21;
  static constexpr size_t kMaxPacket = 1400;

  // `key` must be 32 bytes (throws std::invalid_argument otherwise); `side` is 1 or 2.
  CallCrypto(crypto::ByteView key, uint8_t side);

  // The sealed packet, or nothing once the counter is used up.
  std::optional<crypto::Bytes> seal(crypto::ByteView opus);

  struct Opened {
    uint32_t counter;
    crypto::Bytes payload;
  };
  // Checks length, version and authenticity under the other side's nonce.
  std::optional<Opened> open(crypto::ByteView packet) const;

  uint32_t send_counter() const { return counter_; }
  // Only for tests of counter exhaustion: a counter that was never used with this key.
  void skip_to_counter_for_testing(uint32_t counter) { counter_ = counter; }

 private:
  crypto::SecretBytes key_;
  uint32_t counter_ = 0;
  uint8_t side_;
};

}  // namespace tl::media
