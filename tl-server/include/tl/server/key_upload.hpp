#pragma once
// The public keys a device uploads (at registration, linking and refills) and the bundle the
// server hands out for one device. Keys are kept in their serialized form: Curve25519 keys are
// 33 bytes starting with 5, Kyber-1024 keys 1569 bytes starting with 8, signatures 64 bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/server/json_input.hpp"

namespace tl::server {

inline constexpr size_t kEcKeySize = 33;
inline constexpr size_t kKyberKeySize = 1569;
inline constexpr size_t kSignatureSize = 64;

struct OneTimeKey {
  uint32_t id = 0;
  crypto::Bytes public_key;
};

struct SignedKey {
  uint32_t id = 0;
  crypto::Bytes public_key;
  crypto::Bytes signature;
};

struct KeyUpload {
  std::optional<crypto::Bytes> identity_key;
  std::optional<uint32_t> registration_id;
  std::optional<SignedKey> signed_pre_key;
  std::optional<SignedKey> kyber_last_resort;
  std::vector<OneTimeKey> pre_keys;
  std::vector<SignedKey> kyber_pre_keys;
  bool replace_one_time = false;

  // Registration and linking need the whole set.
  bool complete() const {
    return identity_key && registration_id && signed_pre_key && kyber_last_resort;
  }
};

// Reads the members of a key upload from a request body. At most max_keys one-time keys of
// each kind; duplicate ids within one kind are refused. Throws ApiError(400) on any fault.
KeyUpload parse_key_upload(const Json& body, int64_t max_keys);

struct Bundle {
  uint32_t device_id = 0;
  uint32_t registration_id = 0;
  crypto::Bytes identity_key;
  SignedKey signed_pre_key;
  std::optional<OneTimeKey> pre_key;
  SignedKey kyber_pre_key;
};

Json bundle_json(const Bundle& bundle);

}  // namespace tl::server
