// SignalMessage and PreKeySignalMessage on the wire.
#include "message.hpp"

#include <string>

#include "../proto_util.hpp"
#include "kdf.hpp"
#include "proto/wire.pb.h"
#include "tl/crypto/hmac.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal::session {
namespace {

namespace wire = ::signal::proto::wire;

[[noreturn]] void invalid_protobuf() {
  throw SignalError("protobuf encoding was invalid");
}

// Reads the version nibble of the first byte; 3 and 4 are understood.
uint8_t read_version(crypto::ByteView bytes, size_t minimum) {
  // The size is checked before the first byte is read. Each parser passes the smallest size it can
  // handle, for example 1 + kMacSize for a SignalMessage.
  if (bytes.size() < minimum) {
    throw SignalError("ciphertext serialized bytes were too short <" +
                      std::to_string(bytes.size()) + ">");
  }
  // The version is the high nibble. A first byte of 0x44 gives 4 and 0x34 gives 3, while 0x24
  // gives 2, which is rejected as too old. Anything above kMessageVersion is rejected as
  // unrecognized.
  const uint8_t version = bytes[0] >> 4;
  if (version < 3) {
    throw SignalError("ciphertext version was too old <" + std::to_string(version) + ">");
  }
  if (version > kMessageVersion) {
    throw SignalError("ciphertext version was unrecognized <" + std::to_string(version) + ">");
  }
  return version;
}

crypto::Bytes to_bytes(const std::string& s) {
  return crypto::Bytes(s.begin(), s.end());
}

PublicKey read_key(const std::string& s) {
  return PublicKey::deserialize(detail::view(s));
}

// The tag covers the sender's identity, the receiver's identity, then the version byte with the
// protobuf, and is cut to its first kMacSize bytes. Encryption passes local then remote and
// decryption passes remote then local, so both ends feed the same bytes in the same order.
crypto::Bytes mac_of(crypto::ByteView mac_key, crypto::ByteView sender_identity,
                     crypto::ByteView receiver_identity, crypto::ByteView versioned_body) {
  crypto::HmacSha256 mac(mac_key);
  mac.update(sender_identity);
  mac.update(receiver_identity);
  mac.update(versioned_body);
  crypto::Bytes tag = mac.finish();
  tag.resize(kMacSize);
  return tag;
}

}  // namespace

SignalMessage parse_signal_message(crypto::ByteView bytes) {
  const uint8_t version = read_version(bytes, 1 + kMacSize);
  wire::SignalMessage proto;
  // The protobuf lies between the version byte and the trailing MAC. For 50 input bytes, the 41
  // bytes after the first are parsed and the last 8 are left for verify_mac.
  if (!detail::parse(proto, bytes.subspan(1, bytes.size() - 1 - kMacSize))) invalid_protobuf();
  // Ratchet key, counter and ciphertext must be present. The previous counter and the post-quantum
  // field take their defaults when absent, and the post-quantum field reads as empty bytes.
  if (!proto.has_ratchet_key() || !proto.has_counter() || !proto.has_ciphertext()) {
    invalid_protobuf();
  }
  // The whole input is kept in `serialized` because the MAC can only be checked later, once the
  // ratchet has produced the message keys.
  SignalMessage out{.version = version,
                    .ratchet_key = read_key(proto.ratchet_key()),
                    .counter = proto.counter(),
                    .previous_counter = proto.previous_counter(),
                    .ciphertext = to_bytes(proto.ciphertext()),
                    .pq_ratchet = to_bytes(proto.pq_ratchet()),
                    .addresses = std::nullopt,
                    .serialized = crypto::Bytes(bytes.begin(), bytes.end())};
  // An absent addresses field stays nullopt rather than becoming empty bytes, which lets
  // ratchet_decrypt tell absent from present.
  if (proto.has_addresses()) out.addresses = to_bytes(proto.addresses());
  return out;
}

crypto::Bytes build_signal_message(const SignalMessageParts& parts, crypto::ByteView mac_key,
                                   crypto::ByteView sender_identity,
                                   crypto::ByteView receiver_identity) {
  wire::SignalMessage proto;
  const crypto::Bytes key = parts.ratchet_key.serialize();
  proto.set_ratchet_key(key.data(), key.size());
  proto.set_counter(parts.counter);
  proto.set_previous_counter(parts.previous_counter);
  proto.set_ciphertext(parts.ciphertext.data(), parts.ciphertext.size());
  // An empty post-quantum message leaves the field unset, which parse_signal_message reads back as
  // empty.
  if (!parts.pq_ratchet.empty()) {
    proto.set_pq_ratchet(parts.pq_ratchet.data(), parts.pq_ratchet.size());
  }
  if (parts.addresses) proto.set_addresses(parts.addresses->data(), parts.addresses->size());

  // The MAC is computed over the version byte and protobuf already in `out`, then appended, so the
  // last kMacSize bytes of the result are the tag.
  crypto::Bytes out;
  out.push_back(kVersionByte);
  const std::string body = proto.SerializeAsString();
  out.insert(out.end(), body.begin(), body.end());
  const crypto::Bytes tag = mac_of(mac_key, sender_identity, receiver_identity, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

bool verify_mac(const SignalMessage& message, crypto::ByteView mac_key,
                crypto::ByteView sender_identity, crypto::ByteView receiver_identity) {
  const crypto::ByteView all(message.serialized);
  // Input too short to hold a version byte and a tag is reported as a failed check rather than
  // thrown.
  if (all.size() < 1 + kMacSize) return false;
  const crypto::ByteView body = all.first(all.size() - kMacSize);
  const crypto::Bytes expected = mac_of(mac_key, sender_identity, receiver_identity, body);
  // The comparison runs in constant time, so its duration does not depend on how many tag bytes
  // match.
  return crypto::equal_ct(expected, all.last(kMacSize));
}

PreKeySignalMessage parse_pre_key_signal_message(crypto::ByteView bytes) {
  const uint8_t version = read_version(bytes, 1);
  wire::PreKeySignalMessage proto;
  // A PreKeySignalMessage has no MAC of its own. Everything after the version byte is protobuf,
  // and the embedded SignalMessage carries its own tag.
  if (!detail::parse(proto, bytes.subspan(1))) invalid_protobuf();
  if (!proto.has_base_key() || !proto.has_identity_key() || !proto.has_message() ||
      !proto.has_signed_pre_key_id()) {
    invalid_protobuf();
  }
  // The Kyber id and ciphertext must come together or not at all. One without the other is treated
  // as malformed.
  if (proto.has_kyber_pre_key_id() != proto.has_kyber_ciphertext()) invalid_protobuf();
  // The inner SignalMessage is parsed here as well, so its version, size and protobuf errors
  // surface from this call.
  PreKeySignalMessage out{
      .version = version,
      .pre_key_id = std::nullopt,
      .base_key = read_key(proto.base_key()),
      .identity_key = read_key(proto.identity_key()),
      .registration_id = proto.registration_id(),
      .signed_pre_key_id = proto.signed_pre_key_id(),
      .kyber_pre_key_id = std::nullopt,
      .kyber_ciphertext = to_bytes(proto.kyber_ciphertext()),
      .message = parse_signal_message(detail::view(proto.message())),
  };
  if (proto.has_pre_key_id()) out.pre_key_id = proto.pre_key_id();
  if (proto.has_kyber_pre_key_id()) out.kyber_pre_key_id = proto.kyber_pre_key_id();
  return out;
}

crypto::Bytes build_pre_key_signal_message(const PreKeyParts& parts) {
  wire::PreKeySignalMessage proto;
  if (parts.pre_key_id) proto.set_pre_key_id(*parts.pre_key_id);
  proto.set_base_key(parts.base_key.data(), parts.base_key.size());
  proto.set_identity_key(parts.identity_key.data(), parts.identity_key.size());
  proto.set_message(parts.message.data(), parts.message.size());
  proto.set_registration_id(parts.registration_id);
  proto.set_signed_pre_key_id(parts.signed_pre_key_id);
  // The Kyber id and ciphertext are always written, so every message built here carries the
  // post-quantum part.
  proto.set_kyber_pre_key_id(parts.kyber_pre_key_id);
  proto.set_kyber_ciphertext(parts.kyber_ciphertext.data(), parts.kyber_ciphertext.size());
  crypto::Bytes out;
  // Same version byte as a SignalMessage, but nothing is appended after the protobuf.
  out.push_back(kVersionByte);
  const std::string body = proto.SerializeAsString();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace tl::signal::session
