// The post-quantum ratchet's public operations.

#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {

namespace {
[[noreturn]] void not_built() {
  throw SpqrError("post-quantum ratchet error: not built yet");
}
}  // namespace

crypto::Bytes initial_state(crypto::ByteView, Direction) {
  not_built();
}

Sent send(crypto::ByteView) {
  not_built();
}

Received recv(crypto::ByteView, crypto::ByteView) {
  not_built();
}

}  // namespace tl::signal::spqr
