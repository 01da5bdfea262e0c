// Live WebSocket frames from clients.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tl/server/frames.hpp"

// Parses any text as a client frame with a 4096-byte body limit. A send frame must keep that
// limit, a device from 1 to 127 and a known alert, and an ack must not list more than kMaxAckIds
// ids; otherwise the run aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = tl::server::parse_client_frame(text, 4096);
  if (auto* send = std::get_if<tl::server::SendFrame>(&frame)) {
    const auto& r = send->request;
    if (r.body.size() > 4096 || r.device < 1 || r.device > 127 || !tl::server::is_alert(r.alert))
      std::abort();
  }
  if (auto* ack = std::get_if<tl::server::AckFrame>(&frame)) {
    if (ack->ids.size() > tl::server::kMaxAckIds) std::abort();
  }
  return 0;
}
