/*
 * Seals and opens voice packets with AES-256-GCM under the 32-byte call key. A packet is a 5-byte
 * header (version, big-endian counter), which is the additional data, followed by the sealed Opus
 * bytes. Both sides share one key, so the nonce carries the sender's side byte and the counter.
 * Each side seals with its own side byte and opens with the other's.
 */
#include "tl/media/call_crypto.hpp"

#include <array>
#include <stdexcept>

#include "tl/crypto/aes_gcm.hpp"

namespace tl::media {
namespace {

// 12-byte nonce: byte 0 is the side, bytes 1 to 7 stay zero, bytes 8 to 11 hold the counter
// big-endian. For example, side 2 with counter 258 gives 02, seven zero bytes, then 00 00 01 02.
std::array<uint8_t, 12> audio_nonce(uint8_t side, uint32_t counter) {
  std::array<uint8_t, 12> n{};
  n[0] = side;
  n[8] = static_cast<uint8_t>(counter >> 24);
  n[9] = static_cast<uint8_t>(counter >> 16);
  n[10] = static_cast<uint8_t>(counter >> 8);
  n[11] = static_cast<uint8_t>(counter);
  return n;
}

}  // namespace

CallCrypto::CallCrypto(crypto::ByteView key, uint8_t side) : key_(key), side_(side) {
  if (key.size() != kCallKeySize) throw std::invalid_argument("call key must be 32 bytes");
}

std::optional<crypto::Bytes> CallCrypto::seal(crypto::ByteView opus) {
  // The last counter value is never used, so sealing stops after 4,294,967,295 packets instead of
  // wrapping round and repeating a nonce.
  if (counter_ == UINT32_MAX) return std::nullopt;
  const uint32_t c = counter_++;
  crypto::Bytes packet = {kVersion, static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                          static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  const auto nonce = audio_nonce(side_, c);
  const auto sealed =
      crypto::aes256gcm_seal(key_.view(), nonce, opus, crypto::ByteView(packet).first(5));
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  return packet;
}

std::optional<CallCrypto::Opened> CallCrypto::open(crypto::ByteView packet) const {
  // Length and version are checked before any decryption is tried.
  if (packet.size() < kMinPacket || packet.size() > kMaxPacket || packet[0] != kVersion) {
    return std::nullopt;
  }
  const uint32_t c = (uint32_t{packet[1]} << 24) | (uint32_t{packet[2]} << 16) |
                     (uint32_t{packet[3]} << 8) | uint32_t{packet[4]};
  // Opening with the other side's byte makes a side's own packets, if they come back to it, fail
  // authentication.
  const uint8_t other = side_ == kSideCaller ? kSideCallee : kSideCaller;
  const auto nonce = audio_nonce(other, c);
  auto plain = crypto::aes256gcm_open(key_.view(), nonce, packet.subspan(kHeaderSize),
                                      packet.first(kHeaderSize));
  if (!plain) return std::nullopt;
  return Opened{c, std::move(*plain)};
}

}  // namespace tl::media
