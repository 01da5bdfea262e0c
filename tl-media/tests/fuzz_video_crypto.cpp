// Arbitrary bytes as received video packets, and as authentic packets with arbitrary header
// fields and contents from two sessions of the sender, through opening and reassembly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tl/crypto/aes_gcm.hpp"
#include "tl/crypto/random.hpp"
#include "tl/media/call_crypto.hpp"
#include "tl/media/reassembler.hpp"
#include "tl/media/video_crypto.hpp"

using namespace tl::media;

namespace {

// Seals a packet as the caller would, with header fields of the fuzzer's choosing.
tl::crypto::Bytes forge(const tl::crypto::Bytes& key, const SessionId& session, uint32_t counter,
                        uint16_t index, uint16_t count, uint8_t flags, const uint8_t* body,
                        size_t len) {
  tl::crypto::Bytes header(kVideoHeaderSize);
  header[0] = 3;
  std::memcpy(&header[1], session.data(), 16);
  header[17] = static_cast<uint8_t>(counter >> 24);
  header[18] = static_cast<uint8_t>(counter >> 16);
  header[19] = static_cast<uint8_t>(counter >> 8);
  header[20] = static_cast<uint8_t>(counter);
  header[21] = static_cast<uint8_t>(index >> 8);
  header[22] = static_cast<uint8_t>(index);
  header[23] = static_cast<uint8_t>(count >> 8);
  header[24] = static_cast<uint8_t>(count);
  header[25] = flags;
  const uint8_t letter = (flags & 0x80) ? 'K' : (flags & 0x40) ? 'A' : 'V';
  std::array<uint8_t, 12> nonce{};
  nonce[0] = kSideCaller;
  nonce[1] = letter;
  std::memcpy(&nonce[2], &header[17], 4);
  nonce[6] = header[21];
  nonce[7] = header[22];
  const auto skey = session_key(key, session);
  const auto sealed = tl::crypto::aes256gcm_seal(skey.view(), nonce, {body, len}, header);
  header.insert(header.end(), sealed.begin(), sealed.end());
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh call key per input keeps the process-wide retired list from linking inputs.
  tl::crypto::Bytes key(32);
  tl::crypto::random_bytes(key);
  VideoCrypto receiver(key, kSideCallee);
  Reassembler reassembler;

  if (auto r = receiver.open({data, size})) __builtin_trap();  // nobody knows this key

  SessionId sessions[2] = {};
  sessions[1][0] = 1;
  size_t at = 0;
  while (at + 10 <= size) {
    const uint8_t* h = data + at;
    const SessionId& session = sessions[h[0] & 1];
    const uint32_t counter = h[1];
    const uint16_t index = h[2] & 0x0F;
    const uint16_t count = h[3] & 0x0F;
    const uint8_t flags = h[4];
    const size_t len = std::min<size_t>(h[5] | (h[6] & 0x0F) << 8, size - at - 10);
    const auto packet = forge(key, session, counter, index, count, flags, data + at + 10, len);
    at += 10 + len;
    const auto r = receiver.open(packet);
    if (!r) continue;
    if (r->restarted) reassembler.reset();
    if (r->kind == Received::Kind::Fragment) {
      if (r->data.empty() || r->index >= r->count) __builtin_trap();
      const auto frame =
          reassembler.add(r->counter, r->index, r->count, r->key_frame, std::move(r->data));
      if (frame && frame->bytes.size() > kMaxFrameBytes) __builtin_trap();
    } else if (r->kind == Received::Kind::Ack && r->data.size() != 0) {
      __builtin_trap();
    }
    if (reassembler.partials() > Reassembler::kMaxPartials) __builtin_trap();
  }
  return 0;
}
