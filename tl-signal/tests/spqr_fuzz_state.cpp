// Fuzz target: arbitrary stored ratchet states, sent from and received into. Only SpqrError
// may come out.
#include "tl/signal/spqr.hpp"

using namespace tl::signal::spqr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView state(data, size);
  static const uint8_t none[] = {1, 1, 1, 0};
  try {
    recv(state, none);
  } catch (const SpqrError&) {
  }
  try {
    Sent sent = send(state);
    recv(sent.state, sent.message);
  } catch (const SpqrError&) {
  }
  return 0;
}
