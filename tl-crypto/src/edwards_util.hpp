#pragma once
// Conversions between the Montgomery and Edwards forms of Curve25519 (internal to tl-crypto).

#include <array>
#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto::detail {

// The Edwards y (little-endian, sign bit clear) of the point with Montgomery coordinate u:
// y = (u - 1) / (u + 1) mod p. Nothing for u >= p (including any u with bit 255 set) or
// u = p - 1. Variable time: for public values only.
std::optional<std::array<uint8_t, 32>> montgomery_to_edwards_y(ByteView u);

}  // namespace tl::crypto::detail
