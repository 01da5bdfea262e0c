#pragma once
// SignalMessage and PreKeySignalMessage: parsing with bounds and clear errors, building, and
// the 8-byte MAC that closes a SignalMessage.

#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal::session {

inline constexpr uint8_t kMessageVersion = 4;
inline constexpr uint8_t kVersionByte = (kMessageVersion << 4) | kMessageVersion;  // 0x44
inline constexpr size_t kAddressesSize = 36;

struct SignalMessage {
  uint8_t version = kMessageVersion;  // the high nibble of the first byte
  PublicKey ratchet_key;
  uint32_t counter = 0;
  uint32_t previous_counter = 0;
  crypto::Bytes ciphertext;
  crypto::Bytes pq_ratchet;  // empty when absent
  std::optional<crypto::Bytes> addresses;
  crypto::Bytes serialized;  // version byte, protobuf and MAC as received or built
};

// Throws SignalError with the reference library's texts for short, old, unknown or
// malformed input.
SignalMessage parse_signal_message(crypto::ByteView bytes);

// Builds the message and its MAC. `sender_identity` and `receiver_identity` are serialized
// public keys (33 bytes).
struct SignalMessageParts {
  PublicKey ratchet_key;
  uint32_t counter = 0;
  uint32_t previous_counter = 0;
  crypto::ByteView ciphertext;
  crypto::ByteView pq_ratchet;
  std::optional<crypto::Bytes> addresses;
};
crypto::Bytes build_signal_message(const SignalMessageParts& parts, crypto::ByteView mac_key,
                                   crypto::ByteView sender_identity,
                                   crypto::ByteView receiver_identity);

// Checks the MAC of a parsed message in constant time.
bool verify_mac(const SignalMessage& message, crypto::ByteView mac_key,
                crypto::ByteView sender_identity, crypto::ByteView receiver_identity);

struct PreKeySignalMessage {
  uint8_t version = kMessageVersion;
  std::optional<uint32_t> pre_key_id;
  PublicKey base_key;
  PublicKey identity_key;
  uint32_t registration_id = 0;
  uint32_t signed_pre_key_id = 0;
  std::optional<uint32_t> kyber_pre_key_id;
  crypto::Bytes kyber_ciphertext;  // empty when absent
  SignalMessage message;
};

PreKeySignalMessage parse_pre_key_signal_message(crypto::ByteView bytes);

struct PreKeyParts {
  std::optional<uint32_t> pre_key_id;
  crypto::ByteView base_key;      // 33 bytes
  crypto::ByteView identity_key;  // 33 bytes
  uint32_t registration_id = 0;
  uint32_t signed_pre_key_id = 0;
  uint32_t kyber_pre_key_id = 0;
  crypto::ByteView kyber_ciphertext;
  crypto::ByteView message;  // a built SignalMessage
};
crypto::Bytes build_pre_key_signal_message(const PreKeyParts& parts);

}  // namespace tl::signal::session
