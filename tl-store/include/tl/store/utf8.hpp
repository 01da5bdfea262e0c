#pragma once

#include <string>

#include "tl/crypto/bytes.hpp"

namespace tl::store {

// Bytes as UTF-8 text, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(crypto::ByteView bytes);

}  // namespace tl::store
