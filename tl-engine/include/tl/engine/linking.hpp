#pragma once
// The process-wide state of being linked to an existing account: the one-time provisioning
// key while a link is pending, then the identity received from the primary device. Kept in
// memory only, beside the vault, under the same lock; never stored.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/crypto/bytes.hpp"
#include "tl/engine/key_upload.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

// Text of the HPKE info parameter of provisioning messages.
inline constexpr std::string_view kProvisioningInfo = "OrwrzxmTpta-Igrlpgwdm-m2";
inline constexpr uint8_t kProvisioningVersion = 0x01;

// What provisionOpen returns: the members of the sealed message the client uses.
struct Opened {
  nlohmann::json account_id;
  std::string link_code;
  nlohmann::json extra;
};
nlohmann::json to_json(const Opened& opened);

class Linking {
 public:
  Linking() = default;
  Linking(const Linking&) = delete;
  Linking& operator=(const Linking&) = delete;

  bool has_pending_key() const noexcept { return pending_key_.has_value(); }
  bool has_received_identity() const noexcept { return received_identity_.has_value(); }

  // Makes a new one-time key pair (replacing any pending one, forgetting any received
  // identity) and returns its serialized public key as Base64url without padding.
  std::string keypair();

  // Opens a provisioning message (standard Base64 of 0x01 ‖ enc ‖ AES-256-GCM ciphertext) with
  // the pending key, which is used up whatever the outcome, and keeps the identity it carries.
  Opened open(std::string_view body);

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
