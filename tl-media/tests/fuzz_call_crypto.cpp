// Arbitrary bytes as received audio packets, and as authentic packets whose Opus payloads and
// counters are arbitrary, through opening, the age check, the jitter buffer and the decoder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tl/media/call_media.hpp"
#include "tl/media/framing.hpp"

using namespace tl::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tl::crypto::Bytes kKey(32, 0x5C);
  std::string error;
  auto receiver = CallMedia::create(kKey, kSideCallee, 32000, error);
  if (!receiver) __builtin_trap();
  CallCrypto sender(kKey, kSideCaller);

  // Raw: the whole input as one packet.
  receiver->incoming({data, size});
  const auto raw = CallCrypto(kKey, kSideCallee).open({data, size});
  if (raw && (size < CallCrypto::kMinPacket || size > CallCrypto::kMaxPacket)) __builtin_trap();

  // Authentic: records of counter (2 bytes), length (1 byte) and payload.
  size_t at = 0;
  uint64_t accepted = 0;
  while (at + 3 <= size) {
    const uint32_t counter = static_cast<uint32_t>(data[at] << 8 | data[at + 1]);
    const size_t len = std::min<size_t>(data[at + 2], size - at - 3);
    sender.skip_to_counter_for_testing(counter);
    const auto packet = sender.seal({data + at + 3, len});
    if (!packet) __builtin_trap();
    const auto before = receiver->rejected();
    receiver->incoming(*packet);
    accepted += receiver->rejected() == before ? 1 : 0;
    if (receiver->jitter().size() > JitterBuffer::kMaxPackets) __builtin_trap();
    const auto out = receiver->playout();
    if (out.size() != kPacket) __builtin_trap();
    at += 3 + len;
  }
  (void)accepted;
  return 0;
}
