#pragma once
// Standard Base64 (RFC 4648 alphabet) with padding: the form binary values take in JSON.

#include <optional>
#include <string>
#include <string_view>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

std::string base64_encode(ByteView bytes);

// Strict decoding: the standard alphabet, length a multiple of 4, correct padding, no white
// space, and unused bits of the last symbol zero. Anything else gives nothing.
std::optional<Bytes> base64_decode(std::string_view text);

// The same, into a buffer that wipes itself (for keys).
std::optional<SecretBytes> base64_decode_secret(std::string_view text);

std::string hex_encode(ByteView bytes);
// Lower- or upper-case hexadecimal of even length; anything else gives nothing.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace tl::crypto
