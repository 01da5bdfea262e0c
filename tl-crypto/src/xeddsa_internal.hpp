#pragma once
// Deterministic XEdDSA signing for tests and vectors (internal to tl-crypto).

#include "tl/crypto/bytes.hpp"

namespace tl::crypto::detail {

enum class XeddsaRule {
  kSignBitInSignature,  // A as computed; its sign bit is stored in signature bit 511
  kPlain,               // the published rule: a negated so A has sign bit 0; bit 511 stays 0
};

// `random64` is the 64-byte Z of the signing hash.
Bytes xeddsa_sign_with(ByteView private_key, ByteView message, ByteView random64, XeddsaRule rule);

}  // namespace tl::crypto::detail
