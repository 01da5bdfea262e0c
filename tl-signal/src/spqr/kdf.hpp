#pragma once
// Key derivation helpers shared by the chain and the braid.

#include <cstdint>
#include <string_view>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr {

void append_be32(crypto::Bytes& out, uint32_t value);
void append_be64(crypto::Bytes& out, uint64_t value);

// HKDF-SHA256 with an all-zero salt.
crypto::SecretBytes hkdf_zero_salt(crypto::ByteView ikm, crypto::ByteView info, size_t length);

// `label` followed by BE64(epoch).
crypto::Bytes label_with_epoch(std::string_view label, uint64_t epoch);

}  // namespace tl::signal::spqr
