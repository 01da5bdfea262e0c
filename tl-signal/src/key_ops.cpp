// Curve25519 key generation, agreement and XEdDSA signatures.
#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal {

bool PublicKey::verify(crypto::ByteView message, crypto::ByteView signature) const {
  // A signature of the wrong length is rejected here without calling into XEdDSA.
  if (signature.size() != kSignatureSize) return false;
  return crypto::xeddsa_verify(curve_bytes(), message, signature);
}

PrivateKey PrivateKey::generate() {
  crypto::X25519KeyPair pair = crypto::x25519_generate();
  // Going through deserialize applies the same bit clamping as for stored keys.
  return deserialize(pair.private_key.view());
}

PublicKey PrivateKey::public_key() const {
  return PublicKey::from_curve_bytes(crypto::x25519_public_from_private(k_.view()));
}

crypto::Bytes PrivateKey::sign(crypto::ByteView message) const {
  return crypto::xeddsa_sign(k_.view(), message);
}

std::optional<crypto::SecretBytes> PrivateKey::agree(const PublicKey& other) const {
  // Returns no value when the X25519 agreement fails; derive and AgreementInput turn that into an
  // error.
  return crypto::x25519_agree(k_.view(), other.curve_bytes());
}

KeyPair KeyPair::generate() {
  return from_private(PrivateKey::generate());
}

IdentityKeyPair IdentityKeyPair::generate() {
  KeyPair pair = KeyPair::generate();
  // from_private derives the public key from the private key, then both are moved into the
  // identity pair.
  return IdentityKeyPair(pair.public_key, std::move(pair.private_key));
}

}  // namespace tl::signal
