/*
 * Big-endian appenders build the info strings and encoded fields, and thin HKDF-SHA256 wrappers
 * provide a zero-salt expansion and a label followed by an eight-byte epoch.
 */
#include "spqr/kdf.hpp"

#include "tl/crypto/hkdf.hpp"

namespace tl::signal::spqr {

void append_be32(crypto::Bytes& out, uint32_t value) {
  // Shifts of 24, 16, 8 and 0 put the most significant byte first, so 0x01020304 appends 01 02 03
  // 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void append_be64(crypto::Bytes& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

crypto::SecretBytes hkdf_zero_salt(crypto::ByteView ikm, crypto::ByteView info, size_t length) {
  // An empty salt is HashLen zero bytes.
  return crypto::hkdf_sha256(ikm, {}, info, length);
}

crypto::Bytes label_with_epoch(std::string_view label, uint64_t epoch) {
  const auto text = crypto::as_bytes(label);
  crypto::Bytes out(text.begin(), text.end());
  append_be64(out, epoch);
  return out;
}

}  // namespace tl::signal::spqr
