#pragma once
// libsodium must be initialised once before use (internal to tl-crypto).

namespace tl::crypto::detail {
void ensure_sodium();
}
