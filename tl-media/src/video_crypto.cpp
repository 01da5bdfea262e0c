/*
 * Encrypts and authenticates video fragments, acknowledgements and key-frame requests with
 * AES-256-GCM, under per-session keys derived from a shared call key. Each VideoCrypto picks a
 * random session id for sending and tracks one peer session for receiving. open() switches to a
 * new peer session only after a packet authenticates under that session's key, and retires the old
 * one. Retired sessions go into a process-wide bounded list, and open() refuses any session found
 * there.
 */
#include "tl/media/video_crypto.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "tl/crypto/aes_gcm.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/crypto/hkdf.hpp"
#include "tl/crypto/random.hpp"
#include "tl/media/call_crypto.hpp"

namespace tl::media {
namespace {

constexpr std::string_view kKeyInfo = "tessaline video v3";
constexpr std::string_view kRetiredLabel = "tessaline video retired session";
constexpr uint8_t kFlagAsk = 0x80;
constexpr uint8_t kFlagAck = 0x40;
constexpr uint8_t kFlagKey = 0x01;

// Shared by all instances; the mutex guards ids.
struct RetiredList {
  std::mutex mutex;
  std::deque<crypto::Bytes> ids;
};

RetiredList& retired_list() {
  // Never destroyed, so retire() called from a destructor late in process exit still finds a live
  // list.
  static auto* list = new RetiredList();  // lives as long as the process
  return *list;
}

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t get_u32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t get_u16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Packs role, packet-kind letter, counter and fragment index into the 12-byte nonce and leaves the
// last four bytes zero. Role and letter differ between directions and kinds, and each counter and
// index pair is sealed once, so nonces under one send key stay distinct.
std::array<uint8_t, 12> video_nonce(uint8_t role, uint8_t letter, uint32_t c, uint16_t index) {
  std::array<uint8_t, 12> n{};
  n[0] = role;
  n[1] = letter;
  put_u32(&n[2], c);
  n[6] = static_cast<uint8_t>(index >> 8);
  n[7] = static_cast<uint8_t>(index);
  return n;
}

// Ask takes priority over Ack when both flags are set; anything else is video.
uint8_t letter_for(uint8_t flags) {
  if (flags & kFlagAsk) return 'K';
  if (flags & kFlagAck) return 'A';
  return 'V';
}

}  // namespace

// The session id is the HKDF salt, giving one 32-byte key per session.
crypto::SecretBytes session_key(crypto::ByteView call_key, const SessionId& session) {
  return crypto::hkdf_sha256(call_key, session, crypto::as_bytes(kKeyInfo), 32);
}

// The list stores a SHA-256 digest of the label, call key and session instead of the session id
// itself.
crypto::Bytes retired_id(crypto::ByteView call_key, const SessionId& session) {
  crypto::Sha256 h;
  h.update(crypto::as_bytes(kRetiredLabel));
  h.update(call_key);
  h.update(session);
  return h.finish();
}

void retire(crypto::ByteView call_key, const SessionId& session) {
  auto id = retired_id(call_key, session);
  auto& list = retired_list();
  std::lock_guard lock(list.mutex);
  if (std::find(list.ids.begin(), list.ids.end(), id) != list.ids.end()) return;
  // When the list is full the oldest entry is dropped, so a session retired long ago is no longer
  // recognised.
  if (list.ids.size() >= kRetiredCapacity) list.ids.pop_front();
  list.ids.push_back(std::move(id));
}

bool is_retired(crypto::ByteView call_key, const SessionId& session) {
  const auto id = retired_id(call_key, session);
  auto& list = retired_list();
  std::lock_guard lock(list.mutex);
  return std::find(list.ids.begin(), list.ids.end(), id) != list.ids.end();
}

VideoCrypto::VideoCrypto(crypto::ByteView call_key, uint8_t role)
    : call_key_(call_key), role_(role) {
  if (call_key.size() != kCallKeySize) throw std::invalid_argument("call key must be 32 bytes");
  crypto::random_bytes(own_);
  send_key_ = session_key(call_key_.view(), own_);
}

VideoCrypto::~VideoCrypto() {
  // Retires the peer's session so that another instance on the same call key rejects its packets.
  if (peer_) retire(call_key_.view(), peer_->id);
}

// The header holds the version byte and session id, then from byte 17 the big-endian counter,
// index, count and flags. It is passed as associated data, so changing any header byte makes
// open() fail. The ciphertext and tag follow it.
crypto::Bytes VideoCrypto::seal_one(const SessionId& id, uint32_t c, uint16_t index, uint16_t count,
                                    uint8_t flags, uint8_t letter, crypto::ByteView plain) const {
  crypto::Bytes packet(kVideoHeaderSize);
  packet[0] = kVersion;
  std::copy(id.begin(), id.end(), packet.begin() + 1);
  put_u32(&packet[17], c);
  packet[21] = static_cast<uint8_t>(index >> 8);
  packet[22] = static_cast<uint8_t>(index);
  packet[23] = static_cast<uint8_t>(count >> 8);
  packet[24] = static_cast<uint8_t>(count);
  packet[25] = flags;
  const auto nonce = video_nonce(role_, letter, c, index);
  const auto sealed = crypto::aes256gcm_seal(send_key_.view(), nonce, plain,
                                             crypto::ByteView(packet).first(kVideoHeaderSize));
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  return packet;
}

std::optional<std::pair<uint32_t, std::vector<crypto::Bytes>>> VideoCrypto::seal_frame(
    bool key_frame, crypto::ByteView frame) {
  if (frame.empty() || frame.size() > kMaxFrameBytes || counter_ == UINT32_MAX) {
    return std::nullopt;
  }
  // All fragments of one frame share counter c and differ only by index; UINT32_MAX is never used,
  // so the counter cannot wrap.
  const uint32_t c = counter_++;
  // Ceiling division: a frame holding 2.5 fragments' worth of bytes becomes 3 packets, the last
  // one shorter.
  const size_t count = (frame.size() + kFragmentSize - 1) / kFragmentSize;
  std::vector<crypto::Bytes> packets;
  packets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto part =
        frame.subspan(i * kFragmentSize, std::min(kFragmentSize, frame.size() - i * kFragmentSize));
    packets.push_back(seal_one(own_, c, static_cast<uint16_t>(i), static_cast<uint16_t>(count),
                               key_frame ? kFlagKey : 0, 'V', part));
  }
  return std::make_pair(c, std::move(packets));
}

std::optional<crypto::Bytes> VideoCrypto::seal_ack(uint32_t frame_counter) {
  if (counter_ == UINT32_MAX) return std::nullopt;
  std::array<uint8_t, 4> body{};
  put_u32(body.data(), frame_counter);
  // Acks and asks draw from the same counter as frames.
  return seal_one(own_, counter_++, 0, 1, kFlagAck, 'A', body);
}

std::optional<crypto::Bytes> VideoCrypto::seal_ask() {
  if (counter_ == UINT32_MAX) return std::nullopt;
  return seal_one(own_, counter_++, 0, 1, kFlagAsk, 'K', {});
}

std::optional<Received> VideoCrypto::open(crypto::ByteView packet) {
  if (packet.size() < kVideoMinPacket || packet.size() > kVideoMaxPacket || packet[0] != kVersion) {
    return std::nullopt;
  }
  SessionId id;
  std::copy_n(packet.begin() + 1, id.size(), id.begin());
  const uint32_t c = get_u32(&packet[17]);
  const uint16_t index = get_u16(&packet[21]);
  const uint16_t count = get_u16(&packet[23]);
  const uint8_t flags = packet[25];

  // A packet from an unknown session is tried against that session's derived key instead of the
  // current receive key.
  const bool fresh = !peer_ || peer_->id != id;
  crypto::SecretBytes candidate;
  if (fresh) {
    if (is_retired(call_key_.view(), id)) return std::nullopt;
    candidate = session_key(call_key_.view(), id);
  }
  // Incoming packets were sealed with the other side's role in the nonce.
  const uint8_t other = role_ == kSideCaller ? kSideCallee : kSideCaller;
  const auto nonce = video_nonce(other, letter_for(flags), c, index);
  auto plain =
      crypto::aes256gcm_open(fresh ? candidate.view() : receive_key_.view(), nonce,
                             packet.subspan(kVideoHeaderSize), packet.first(kVideoHeaderSize));
  if (!plain) return std::nullopt;

  Received r;
  r.counter = c;
  r.index = index;
  r.count = count;
  if (flags & kFlagAsk) {
    if (!plain->empty()) return std::nullopt;
    r.kind = Received::Kind::Ask;
  } else if (flags & kFlagAck) {
    if (plain->size() != 4) return std::nullopt;
    r.kind = Received::Kind::Ack;
    r.acked = get_u32(plain->data());
  } else {
    // Fragments must carry data and an index inside count, with count within kMaxFragments.
    if (plain->empty() || index >= count || count > kMaxFragments) return std::nullopt;
    r.kind = Received::Kind::Fragment;
    r.key_frame = (flags & kFlagKey) != 0;
    r.data = std::move(*plain);
  }

  // Within one session, asks and acks must carry rising counters. Fragments are not checked here,
  // and a new session starts with no history.
  if (!fresh) {
    if (r.kind == Received::Kind::Ask && peer_->last_ask && c <= *peer_->last_ask) {
      return std::nullopt;
    }
    if (r.kind == Received::Kind::Ack && peer_->last_ack && c <= *peer_->last_ack) {
      return std::nullopt;
    }
  } else {
    // Reached only after authentication succeeded, so an unauthenticated packet never changes the
    // peer; restarted tells the caller that the peer switched sessions.
    receive_key_ = std::move(candidate);
    if (peer_) {
      retire(call_key_.view(), peer_->id);
      r.restarted = true;
    }
    peer_ = Peer{id, std::nullopt, std::nullopt};
  }
  if (r.kind == Received::Kind::Ask) peer_->last_ask = c;
  if (r.kind == Received::Kind::Ack) peer_->last_ack = c;
  return r;
}

}  // namespace tl::media
