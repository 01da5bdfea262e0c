// JSON request bodies: bounded parsing and the key upload reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tl/server/api_error.hpp"
#include "tl/server/key_upload.hpp"

// Only text that try_parse_object accepts reaches parse_key_upload with a limit of 8. An ApiError
// is an accepted outcome, but a returned upload must hold at most 8 keys of each kind, and each EC
// pre-key must be exactly kEcKeySize bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = tl::server::try_parse_object(text);
  if (!j) return 0;
  try {
    auto upload = tl::server::parse_key_upload(*j, 8);
    if (upload.pre_keys.size() > 8 || upload.kyber_pre_keys.size() > 8) std::abort();
    for (const auto& k : upload.pre_keys) {
      if (k.public_key.size() != tl::server::kEcKeySize) std::abort();
    }
  } catch (const tl::server::ApiError&) {
  }
  return 0;
}
