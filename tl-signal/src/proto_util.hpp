#pragma once
// Helpers for moving key material in and out of protobuf string fields without leaving copies.

#include <string>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::detail {

inline crypto::ByteView view(const std::string& s) noexcept {
  return crypto::as_bytes(s);
}

inline void wipe_string(std::string& s) noexcept {
  crypto::wipe(s.data(), s.size());
}

// Serializes `message` into secret bytes and wipes the intermediate string.
template <class Message>
crypto::SecretBytes serialize_secret(const Message& message) {
  std::string wire = message.SerializeAsString();
  crypto::SecretBytes out(view(wire));
  wipe_string(wire);
  return out;
}

template <class Message>
crypto::Bytes serialize_plain(const Message& message) {
  const std::string wire = message.SerializeAsString();
  return crypto::Bytes(wire.begin(), wire.end());
}

template <class Message>
bool parse(Message& message, crypto::ByteView bytes) {
  return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace tl::signal::detail
