#pragma once
// Records processed microphone frames as Opus and wraps them, when finished, in an Ogg Opus
// file held in memory.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tl/media/opus_codec.hpp"

namespace tl::media {

struct NoteError {
  enum class Kind { Encoder, TooLong, Io };
  Kind kind;
  std::string detail;
  // The form shown after "couldn't start recording: " and similar.
  std::string describe() const;
};

class VoiceNoteWriter {
 public:
  static constexpr uint64_t kMaxSamples = 43'200'000;  // 15 minutes at 48 kHz
  static constexpr uint32_t kSerial = 0x5445534C;
  static constexpr uint16_t kPreSkip = 312;
  static constexpr size_t kMaxPacketBytes = 1500;

  // A writer, or the encoder's error. `limit` is the most samples a note takes.
  static std::variant<std::unique_ptr<VoiceNoteWriter>, NoteError> create(
      uint32_t bitrate, uint64_t limit = kMaxSamples);

  // Takes a processed frame. Fails with TooLong when the frame did not fit entirely (the part
  // that fitted is kept), or with the encoder's error.
  std::optional<NoteError> push(std::span<const float> frame);

  // The Ogg Opus file, or an error. The writer is spent afterwards.
  std::variant<std::vector<uint8_t>, NoteError> finish();

  uint64_t samples() const { return samples_; }
  uint64_t limit() const { return limit_; }
  uint64_t duration_ms() const { return samples_ * 1000 / 48000; }
  size_t packet_count() const { return packets_.size(); }

 private:
  VoiceNoteWriter(std::unique_ptr<OpusEnc> encoder, uint64_t limit);
  std::optional<NoteError> encode(std::span<const float> block);

  std::unique_ptr<OpusEnc> encoder_;
  std::vector<float> pending_;
  std::vector<std::vector<uint8_t>> packets_;
  uint64_t samples_ = 0;
  uint64_t limit_;
};

}  // namespace tl::media
