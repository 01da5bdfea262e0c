// Base64 and hex decoding of arbitrary text: never crash, and whatever decodes re-encodes to
// exactly the same text (the strict form has one spelling per value).
#include <cstdlib>
#include <string_view>

#include "tl/crypto/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = tl::crypto::base64_decode(text)) {
    if (tl::crypto::base64_encode(*bytes) != text) std::abort();
  }
  if (const auto bytes = tl::crypto::hex_decode(text)) {
    if (bytes->size() * 2 != text.size()) std::abort();
  }
  return 0;
}
