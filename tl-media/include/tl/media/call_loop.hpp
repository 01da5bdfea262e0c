#pragma once
// The audio path of one call, one round per cycle of the call thread: microphone → capture
// chain → Opus → sealed packets → link; link → jitter buffer → decoder → speakers, with what
// is played fed back to the echo canceller.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/media/call_media.hpp"
#include "tl/media/capture.hpp"
#include "tl/media/framing.hpp"

namespace tl::media {

// The device side of a call, in 48 kHz mono samples.
class CallIo {
 public:
  virtual ~CallIo() = default;
  // Everything captured since the last call.
  virtual std::vector<float> mic() = 0;
  // Queues samples for the speakers.
  virtual void play(std::span<const float> samples) = 0;
  // How many more samples the speaker queue should take now.
  virtual size_t speaker_room() = 0;
};

struct LinkEvent {
  enum class Kind { Packet, Presence, Ignore };
  Kind kind = Kind::Ignore;
  crypto::Bytes packet;
  bool present = false;
};

// The network side of a call (the media relay link).
class PacketLink {
 public:
  struct Polled {
    std::vector<LinkEvent> events;
    std::optional<std::string> error;
  };
  virtual ~PacketLink() = default;
  virtual Polled poll() = 0;
  // Nothing, or the link's error message.
  virtual std::optional<std::string> send(crypto::ByteView packet) = 0;
  virtual void bye() = 0;
};

class CallLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPlayBlock = kPacket;

  // `present`: whether the other person was already in the room when the link connected.
  CallLoop(std::unique_ptr<CallMedia> media, const AudioSettings& settings, bool present);

  // One round; nothing when it went well, else the link's error.
  std::optional<std::string> round(CallIo& io, PacketLink& link);

  CaptureChain& capture() { return capture_; }
  CallMedia& media() { return *media_; }
  void set_muted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  bool present() const { return present_; }
  bool ended() const { return ended_; }
  std::optional<Clock::time_point> joined() const { return joined_; }
  float level() const { return level_; }
  float remote() const { return remote_; }
  uint64_t sent() const { return sent_; }

 private:
  std::unique_ptr<CallMedia> media_;
  CaptureChain capture_;
  Framer framer_;
  std::optional<Clock::time_point> joined_;
  float level_ = -96.0f;
  float remote_ = -96.0f;
  bool present_;
  bool muted_ = false;
  bool ended_ = false;
  uint64_t sent_ = 0;
};

}  // namespace tl::media
