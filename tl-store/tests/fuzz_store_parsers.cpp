// The store's readers of outside text: key text, server addresses, saved state documents and
// lossy UTF-8. None may crash; lossy UTF-8 output must itself be valid and stable.
#include <cstdlib>
#include <string_view>

#include "tl/store/keystore.hpp"
#include "tl/store/secure_storage.hpp"
#include "tl/store/server_host.hpp"
#include "tl/store/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = tl::store::keystore::parse_key_text(bytes)) {
    if (key->size() != tl::store::kVaultKeySize) std::abort();
  }
  if (auto host = tl::server::https_host(text)) {
    if (host->empty() || host->size() > tl::server::kMaxServerHost) std::abort();
  }
  (void)tl::store::secure::state_server_host(text);
  const std::string once = tl::store::utf8_lossy(bytes);
  if (tl::store::utf8_lossy(tl::crypto::as_bytes(once)) != once) std::abort();
  return 0;
}
