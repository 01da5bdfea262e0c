// Kyber-1024 key generation and new Kyber pre-key records.
#include <algorithm>

#include "tl/crypto/kyber1024.hpp"
#include "tl/signal/kem.hpp"
#include "tl/signal/records.hpp"

namespace tl::signal {

KemKeyPair KemKeyPair::generate() {
  crypto::KemKeyPair pair = crypto::kyber1024_generate();
  crypto::Bytes pub;
  pub.reserve(kKemPublicKeySize);
  pub.push_back(kKyber1024KeyType);
  pub.insert(pub.end(), pair.public_key.begin(), pair.public_key.end());
  crypto::SecretBytes secret(kKemSecretKeySize);
  secret[0] = kKyber1024KeyType;
  std::copy(pair.secret_key.view().begin(), pair.secret_key.view().end(), secret.data() + 1);
  // Both halves are built in their type-prefixed serialized form and passed through deserialize,
  // so its type and length checks also apply to freshly generated keys.
  return {KemPublicKey::deserialize(pub), KemSecretKey::deserialize(secret.view())};
}

KyberPreKeyRecord KyberPreKeyRecord::generate(uint32_t id, const PrivateKey& identity) {
  KemKeyPair pair = KemKeyPair::generate();
  // The identity key signs the serialized public key, type byte included, and the record is
  // stamped with the current time in milliseconds.
  crypto::Bytes signature = identity.sign(pair.public_key.serialize());
  return KyberPreKeyRecord(id, now_millis(), std::move(pair), std::move(signature));
}

}  // namespace tl::signal
