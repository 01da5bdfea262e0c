// Serialized forms of Curve25519 keys and of the identity key pair.
#include "tl/signal/keys.hpp"

#include <algorithm>
#include <string>

#include "hex_byte.hpp"
#include "proto/storage.pb.h"
#include "tl/signal/error.hpp"

namespace tl::signal {

PublicKey PublicKey::deserialize(crypto::ByteView bytes) {
  // Checks run in order: a type byte must exist, it must equal kDjbKeyType, and the input must be
  // at least kPublicKeySize long; bytes past the key are not read.
  if (bytes.empty()) throw SignalError("no key type identifier");
  if (bytes[0] != kDjbKeyType) throw SignalError("bad key type " + detail::hex_byte(bytes[0]));
  if (bytes.size() < kPublicKeySize) {
    throw SignalError("bad key length <" + std::to_string(bytes.size()) + ">");
  }
  // Skips the type byte and takes kCurveKeySize bytes as the raw curve point.
  return from_curve_bytes(bytes.subspan(1, kCurveKeySize));
}

PublicKey PublicKey::from_curve_bytes(crypto::ByteView u32) {
  if (u32.size() != kCurveKeySize) {
    throw SignalError("bad key length <" + std::to_string(u32.size()) + ">");
  }
  PublicKey key;
  std::copy(u32.begin(), u32.end(), key.u_.begin());
  return key;
}

crypto::Bytes PublicKey::serialize() const {
  crypto::Bytes out;
  out.reserve(kPublicKeySize);
  out.push_back(kDjbKeyType);
  out.insert(out.end(), u_.begin(), u_.end());
  return out;
}

PrivateKey PrivateKey::deserialize(crypto::ByteView bytes) {
  if (bytes.size() != kPrivateKeySize) {
    throw SignalError("bad key length <" + std::to_string(bytes.size()) + ">");
  }
  crypto::SecretBytes k(bytes);
  // Clamps the scalar: clear the low three bits of the first byte, clear the top bit of the last
  // byte, then set that byte's second-highest bit; e.g. a first byte 0xFF becomes 0xF8 and a last
  // byte 0xFF becomes 0x7F.
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  return PrivateKey(std::move(k));
}

KeyPair KeyPair::from_private(PrivateKey private_key) {
  PublicKey pub = private_key.public_key();
  return {pub, std::move(private_key)};
}

IdentityKeyPair IdentityKeyPair::deserialize(crypto::ByteView bytes) {
  ::signal::proto::storage::IdentityKeyPairStructure record;
  if (!record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    throw SignalError("failed to decode identity key pair protobuf");
  }
  const std::string& pub = record.public_key();
  // The private key is read through the mutable field so the parsed copy inside the protobuf can
  // be wiped afterwards.
  std::string& priv = *record.mutable_private_key();
  PublicKey public_key = PublicKey::deserialize(crypto::as_bytes(pub));
  try {
    PrivateKey private_key = PrivateKey::deserialize(crypto::as_bytes(priv));
    crypto::wipe(priv.data(), priv.size());
    return IdentityKeyPair(public_key, std::move(private_key));
  } catch (...) {
    crypto::wipe(priv.data(), priv.size());
    throw;
  }
}

crypto::SecretBytes IdentityKeyPair::serialize() const {
  ::signal::proto::storage::IdentityKeyPairStructure record;
  const crypto::Bytes pub = public_key_.serialize();
  record.set_public_key(pub.data(), pub.size());
  record.set_private_key(private_key_.bytes().data(), private_key_.bytes().size());
  std::string wire = record.SerializeAsString();
  crypto::SecretBytes out(crypto::as_bytes(wire));
  // Both the wire string and the record's private-key field hold secret bytes, so each is wiped
  // once copied into SecretBytes.
  crypto::wipe(wire.data(), wire.size());
  std::string& priv = *record.mutable_private_key();
  crypto::wipe(priv.data(), priv.size());
  return out;
}

}  // namespace tl::signal
