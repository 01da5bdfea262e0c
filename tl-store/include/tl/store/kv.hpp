#pragma once
// The engine's key-value contract: text keys, byte values. Implemented by the vault's
// transaction view (TxKv) and by the engine's in-memory store (MemKv).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tl/crypto/bytes.hpp"

namespace tl::store {

// Failure of a key-value operation; what() is the text shown to callers ("vault: ...").
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Kv {
 public:
  virtual ~Kv() = default;

  // The value stored under `key`, or nothing when there is none. Throws StoreError.
  virtual std::optional<crypto::Bytes> get(std::string_view key) = 0;
  // Stores `value` under `key`, replacing any earlier value. Throws StoreError.
  virtual void put(std::string_view key, crypto::ByteView value) = 0;
  // Removes `key`; a missing key is not an error. Throws StoreError.
  virtual void remove(std::string_view key) = 0;
  // Removes every key that begins with `prefix` (all keys for an empty prefix). Throws StoreError.
  virtual void remove_prefix(std::string_view prefix) = 0;
};

}  // namespace tl::store
