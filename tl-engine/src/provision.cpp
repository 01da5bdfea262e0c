// The receiving side of device provisioning: the one-time key and the sealed message.
#include <string>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/hpke.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/linking.hpp"
#include "tl/signal/keys.hpp"

namespace tl::engine {
namespace {

// Used both for a short message or wrong version byte and for a failed HPKE open, so the error
// doesn't say which.
constexpr const char* kNotForUs = "this link message isn't for this computer (or it was changed)";
constexpr const char* kDamaged = "the link message is damaged";

// URL-safe base64 without padding: trailing '=' are dropped, '+' becomes '-' and '/' becomes '_'.
std::string base64url_unpadded(crypto::ByteView bytes) {
  std::string text = crypto::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// A plaintext that wipes itself: it carries the account's identity private key.
struct Plaintext {
  crypto::Bytes bytes;
  ~Plaintext() { crypto::wipe(bytes.data(), bytes.size()); }
};

}  // namespace

nlohmann::json to_json(const Opened& opened) {
  return {
      {"accountId", opened.account_id}, {"linkCode", opened.link_code}, {"extra", opened.extra}};
}

// Starts a link: the private half waits in pending_key_ for open. A newer call replaces it and
// drops any identity received earlier.
std::string Linking::keypair() {
  signal::KeyPair pair = signal::KeyPair::generate();
  pending_key_.emplace(pair.private_key.bytes());
  received_identity_.reset();
  return base64url_unpadded(pair.public_key.serialize());
}

Opened Linking::open(std::string_view body) {
  if (!pending_key_) throw EngineError("no link in progress");
  // The pending key is taken before any check, so each keypair allows a single open attempt,
  // whether it succeeds or not.
  const crypto::SecretBytes key = std::move(*pending_key_);
  pending_key_.reset();

  const auto message = crypto::base64_decode(body);
  if (!message) throw EngineError("bad base64");
  // The message is a version byte, then the HPKE encapsulated key, then the ciphertext.
  const size_t header = 1 + crypto::kHpkeEncapsulatedKeySize;
  if (message->size() < header || (*message)[0] != kProvisioningVersion) {
    throw EngineError(kNotForUs);
  }
  const crypto::ByteView all(*message);
  auto opened = crypto::hpke_open(key.view(), all.subspan(1, crypto::kHpkeEncapsulatedKeySize),
                                  crypto::as_bytes(kProvisioningInfo), {}, all.subspan(header));
  if (!opened) throw EngineError(kNotForUs);
  Plaintext plain{std::move(*opened)};

  nlohmann::json sealed = nlohmann::json::parse(plain.bytes, nullptr, false);
  if (!sealed.is_object()) throw EngineError(kDamaged);
  auto identity = sealed.find("identity");
  auto link_code = sealed.find("linkCode");
  if (identity == sealed.end() || !identity->is_string() || link_code == sealed.end() ||
      !link_code->is_string()) {
    throw EngineError(kDamaged);
  }
  auto member = [&](const char* name) {
    auto it = sealed.find(name);
    return it == sealed.end() ? nlohmann::json(nullptr) : *it;
  };
  // The identity text is copied into received_identity_ for Linking::adopt and the JSON's own copy
  // is overwritten. accountId and extra pass through as any JSON value, or null when absent.
  std::string& identity_text = identity->get_ref<std::string&>();
  received_identity_.emplace(crypto::as_bytes(identity_text));
  crypto::wipe(identity_text.data(), identity_text.size());
  return {member("accountId"), link_code->get<std::string>(), member("extra")};
}

}  // namespace tl::engine
