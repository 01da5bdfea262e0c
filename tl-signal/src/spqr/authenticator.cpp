/*
 * Keeps a 32-byte root and MAC key for the braid, renews both through HKDF each time an epoch
 * secret is agreed, and uses HMAC-SHA256 over each epoch's header and ciphertext halves under
 * labels that carry the epoch number. Callers derive the epoch secret with epoch_secret, pass it
 * to update, and only then compute or check the ciphertext MAC, so both peers must keep that
 * order.
 */
#include "spqr/authenticator.hpp"

#include "spqr/kdf.hpp"
#include "tl/crypto/hmac.hpp"

namespace tl::signal::spqr {

namespace {

constexpr std::string_view kUpdateLabel = "Signal_PQCKA_V1_MLKEM768:Authenticator Update";
constexpr std::string_view kHeaderLabel = "Signal_PQCKA_V1_MLKEM768:ekheader";
constexpr std::string_view kCiphertextLabel = "Signal_PQCKA_V1_MLKEM768:ciphertext";
constexpr std::string_view kEpochSecretLabel = "Signal_PQCKA_V1_MLKEM768:SCKA Key";

}  // namespace

Authenticator Authenticator::init(crypto::ByteView auth_key) {
  Authenticator auth;
  auth.root = crypto::SecretBytes(32);
  auth.mac_key = crypto::SecretBytes(32);
  // init already runs one update with epoch 1, so the first MAC key depends on auth_key.
  auth.update(1, auth_key);
  return auth;
}

void Authenticator::update(uint64_t epoch, crypto::ByteView key) {
  // The input keying material is root followed by key, e.g. 32 + 32 = 64 bytes; of the 64 output
  // bytes, the first 32 become the new root and the next 32 the MAC key.
  crypto::SecretBytes ikm(root.size() + key.size());
  std::copy(root.view().begin(), root.view().end(), ikm.data());
  std::copy(key.begin(), key.end(), ikm.data() + root.size());
  const auto out = hkdf_zero_salt(ikm.view(), label_with_epoch(kUpdateLabel, epoch), 64);
  root = crypto::SecretBytes(out.view().first(32));
  mac_key = crypto::SecretBytes(out.view().subspan(32, 32));
}

crypto::Bytes Authenticator::header_mac(uint64_t epoch, crypto::ByteView header) const {
  crypto::HmacSha256 mac(mac_key.view());
  mac.update(label_with_epoch(kHeaderLabel, epoch));
  mac.update(header);
  return mac.finish();
}

crypto::Bytes Authenticator::ciphertext_mac(uint64_t epoch, crypto::ByteView ct1,
                                            crypto::ByteView ct2) const {
  crypto::HmacSha256 mac(mac_key.view());
  mac.update(label_with_epoch(kCiphertextLabel, epoch));
  mac.update(ct1);
  mac.update(ct2);
  return mac.finish();
}

crypto::SecretBytes epoch_secret(uint64_t epoch, crypto::ByteView shared_secret) {
  return hkdf_zero_salt(shared_secret, label_with_epoch(kEpochSecretLabel, epoch), 32);
}

}  // namespace tl::signal::spqr
