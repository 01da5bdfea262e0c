#pragma once
// What the engine keeps about other accounts and the server: peer identity keys learned out of
// band, and the server's sealed-sender trust root.

#include <optional>
#include <string>
#include <string_view>

#include "tl/store/kv.hpp"

namespace tl::engine {

// Stores a peer account's identity key learned out of band. The own account's key can't be
// pinned; a different key already known gives "identity_differs: ...".
void pin_identity(store::Kv& kv, std::string_view name, std::string_view identity);
// Base64 of the accepted identity key of a peer account, or nothing.
std::optional<std::string> remote_identity(store::Kv& kv, std::string_view name);

// Stores the server's trust root (a serialized Curve25519 public key in Base64); writes nothing
// when the same root is already stored. "not a trust root" for other bytes.
void set_trust_root(store::Kv& kv, std::string_view root);

}  // namespace tl::engine
