/*
 * Adopts the identity taken from a provisioning message exactly once. It is moved out and cleared
 * before adoption, so even a failed adopt leaves nothing to retry with.
 */
#include "tl/engine/linking.hpp"

#include <string>

#include "tl/engine/errors.hpp"
#include "tl/engine/identity.hpp"

namespace tl::engine {

KeyUpload Linking::adopt(store::Kv& kv, uint32_t pre_key_count) {
  if (!received_identity_) throw EngineError("no identity received");
  crypto::SecretBytes identity = std::move(*received_identity_);
  received_identity_.reset();
  const std::string_view text(reinterpret_cast<const char*>(identity.data()), identity.size());
  return adopt_identity(kv, text, pre_key_count);
}

}  // namespace tl::engine
