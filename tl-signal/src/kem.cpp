// Serialized forms of Kyber-1024 keys.
#include "tl/signal/kem.hpp"

#include <string>

#include "hex_byte.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

// Rejects empty input, then a first byte other than the Kyber-1024 type, then a total length (type
// byte included) other than expected, in that order.
void check(crypto::ByteView bytes, size_t expected) {
  if (bytes.empty()) throw SignalError("no key type identifier");
  if (bytes[0] != kKyber1024KeyType) {
    throw SignalError("bad KEM key type " + detail::hex_byte(bytes[0]));
  }
  if (bytes.size() != expected) {
    throw SignalError("bad KEM key length <" + std::to_string(bytes.size()) + ">");
  }
}

}  // namespace

KemPublicKey KemPublicKey::deserialize(crypto::ByteView bytes) {
  check(bytes, kKemPublicKeySize);
  // Only the key without its type byte is kept; serialize puts the type byte back, so a round trip
  // restores the same bytes.
  return KemPublicKey(crypto::Bytes(bytes.begin() + 1, bytes.end()));
}

crypto::Bytes KemPublicKey::serialize() const {
  crypto::Bytes out;
  out.reserve(kKemPublicKeySize);
  out.push_back(kKyber1024KeyType);
  out.insert(out.end(), key_.begin(), key_.end());
  return out;
}

KemSecretKey KemSecretKey::deserialize(crypto::ByteView bytes) {
  check(bytes, kKemSecretKeySize);
  return KemSecretKey(crypto::SecretBytes(bytes.subspan(1)));
}

crypto::SecretBytes KemSecretKey::serialize() const {
  crypto::SecretBytes out(kKemSecretKeySize);
  out[0] = kKyber1024KeyType;
  // key_ holds one byte less than kKemSecretKeySize, as deserialize enforces, so the copy fills
  // the buffer exactly after the type byte.
  std::copy(key_.view().begin(), key_.view().end(), out.data() + 1);
  return out;
}

}  // namespace tl::signal
