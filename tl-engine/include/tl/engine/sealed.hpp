#pragma once
// Sealed sender at the engine's level: the server's trust root against which every received
// sender certificate is judged, sealing a message with this device's certificate, and opening
// envelopes (the outer layer alone, or down to the plaintext). Every refusal of an envelope
// that cannot be trusted or used now begins with "sealed_untrusted:".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/engine/sessions.hpp"
#include "tl/signal/sealed_sender.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

// The message type of a sealed ciphertext.
inline constexpr int kSealedCiphertextType = 6;

// Who sealed an envelope, as its certificate says.
struct SealedFrom {
  std::string from;     // the certificate's sender identifier (the account name)
  uint32_t device = 0;  // the certificate's device number
};
nlohmann::ordered_json to_json(const SealedFrom& sender);

struct SealedOuter {
  SealedFrom sender;
  signal::UnidentifiedSenderMessageContent content;
};

struct SealedPlaintext {
  SealedFrom sender;
  Plaintext plaintext;
};
// The Plaintext members followed by `from` and `device`.
nlohmann::ordered_json to_json(const SealedPlaintext& opened);

// Opens the envelope (Base64 `body`) with the own identity, judges its certificate against the
// stored trust root at `at_ms` (now when absent) and refuses envelopes sealed by this device.
// Reads the store only.
SealedOuter sealed_outer(store::Kv& kv, std::string_view body, std::optional<uint64_t> at_ms);

// sealed_outer, then only who sent it.
SealedFrom sealed_sender(store::Kv& kv, std::string_view body, std::optional<uint64_t> at_ms);

// sealed_outer, then decrypts the inner message from the certificate's sender and device.
SealedPlaintext sealed_decrypt(store::Kv& kv, std::string_view body, std::optional<uint64_t> at_ms);

// Encrypts `plaintext` (Base64) with the session of (name, device) and seals it with
// `certificate` (Base64), which must be this device's own. Returns the envelope.
crypto::Bytes sealed_encrypt(store::Kv& kv, std::string_view name, uint32_t device,
                             std::string_view plaintext, std::string_view certificate);

}  // namespace tl::engine
