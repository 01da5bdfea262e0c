#pragma once
// The process-wide state of being linked to an existing account: the one-time provisioning
// key while a link is pending, then the identity received from the primary device. Kept in
// memory only, beside the vault, under the same lock; never stored.

#include <optional>

#include "tl/crypto/bytes.hpp"
#include "tl/engine/key_upload.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

class Linking {
 public:
  Linking() = default;
  Linking(const Linking&) = delete;
  Linking& operator=(const Linking&) = delete;

  bool has_pending_key() const noexcept { return pending_key_.has_value(); }
  bool has_received_identity() const noexcept { return received_identity_.has_value(); }

  // Takes the received identity out of the record and adopts it with `pre_key_count` one-time
  // keys of each kind ("no identity received" without one). The record is not restored when
  // the adoption fails: a failed adoption needs a new link.
  KeyUpload adopt(store::Kv& kv, uint32_t pre_key_count);

  // Forgets the pending key and the received identity.
  void reset() noexcept {
    pending_key_.reset();
    received_identity_.reset();
  }

 private:
  std::optional<crypto::SecretBytes> pending_key_;        // X25519 private key, 32 bytes
  std::optional<crypto::SecretBytes> received_identity_;  // Base64 of an identity key pair
};

}  // namespace tl::engine
