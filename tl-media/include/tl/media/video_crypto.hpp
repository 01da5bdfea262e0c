#pragma once
// Seals and opens the packets of one video session. Each session has its own key, derived from
// the call key and a random 16-byte session id; a session id that has been given up is kept in
// a process-wide retired list so that its packets are never accepted again.
//
// Header (26 bytes, the additional data): version 3, sender's session id (16), counter (u32),
// fragment index (u16), fragment count (u16), flags (0x80 ask, 0x40 ack, 0x01 key frame).
// Nonce: sender's role, kind letter ('V', 'A', 'K'), counter, fragment index, four zero bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tl/crypto/bytes.hpp"

namespace tl::media {

using SessionId = std::array<uint8_t, 16>;

constexpr size_t kVideoHeaderSize = 26;
constexpr size_t kVideoMinPacket = 42;
constexpr size_t kVideoMaxPacket = 61482;
constexpr size_t kFragmentSize = 61440;
constexpr size_t kMaxFrameBytes = 8388608;
constexpr size_t kMaxFragments = 137;
constexpr size_t kRetiredCapacity = 4096;

// HKDF-SHA256 (salt = session id, info "tessaline video v3") of the call key: a session's key.
crypto::SecretBytes session_key(crypto::ByteView call_key, const SessionId& session);
// SHA-256 of "tessaline video retired session" || call key || session id.
crypto::Bytes retired_id(crypto::ByteView call_key, const SessionId& session);
// Adds the session's retired id to the process-wide list (oldest dropped beyond 4,096).
void retire(crypto::ByteView call_key, const SessionId& session);
bool is_retired(crypto::ByteView call_key, const SessionId& session);

struct Received {
  enum class Kind { Fragment, Ack, Ask };
  Kind kind = Kind::Fragment;
  crypto::Bytes data;    // the fragment's bytes
  uint32_t acked = 0;    // the acknowledged frame counter of an ack
  uint32_t counter = 0;  // the packet's counter
  uint16_t index = 0;
  uint16_t count = 1;
  bool key_frame = false;
  bool restarted = false;  // this packet replaced an earlier session of the other person
};

class VideoCrypto {
 public:
  static constexpr uint8_t kVersion = 3;

  // Draws a fresh session id. `call_key` must be 32 bytes; `role` is 1 or 2.
  VideoCrypto(crypto::ByteView call_key, uint8_t role);
  // Retires the other person's current session, if any.
  ~VideoCrypto();
  VideoCrypto(const VideoCrypto&) = delete;
  VideoCrypto& operator=(const VideoCrypto&) = delete;

  // A frame of 1 to 8,388,608 bytes as (counter, packets in fragment order); nothing for an
  // empty or oversized frame or a used-up counter.
  std::optional<std::pair<uint32_t, std::vector<crypto::Bytes>>> seal_frame(bool key_frame,
                                                                            crypto::ByteView frame);
  // Nothing only when the counter is used up.
  std::optional<crypto::Bytes> seal_ack(uint32_t frame_counter);
  std::optional<crypto::Bytes> seal_ask();

  std::optional<Received> open(crypto::ByteView packet);

  const SessionId& session_id() const { return own_; }
  uint32_t send_counter() const { return counter_; }
  void skip_to_counter_for_testing(uint32_t counter) { counter_ = counter; }

 private:
  struct Peer {
    SessionId id;
    std::optional<uint32_t> last_ask;
    std::optional<uint32_t> last_ack;
  };
  crypto::Bytes seal_one(const SessionId& id, uint32_t c, uint16_t index, uint16_t count,
                         uint8_t flags, uint8_t letter, crypto::ByteView plain) const;

  crypto::SecretBytes call_key_;
  crypto::SecretBytes send_key_;
  SessionId own_{};
  crypto::SecretBytes receive_key_;
  std::optional<Peer> peer_;
  uint32_t counter_ = 0;
  uint8_t role_;
};

}  // namespace tl::media
