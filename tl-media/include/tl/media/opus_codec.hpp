#pragma once
// Owning wrappers of the Opus encoder and decoder (48 kHz mono, 20 ms frames).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace tl::media {

class OpusEnc {
 public:
  struct Options {
    uint32_t bitrate = 32000;  // clamped to 6000..128000
    bool fec = false;
    int expected_loss_percent = 0;
  };
  // Builds an encoder (48 kHz, mono, VoIP); on failure `error` holds the codec's message.
  static std::unique_ptr<OpusEnc> create(const Options& options, std::string& error);
  ~OpusEnc();
  OpusEnc(const OpusEnc&) = delete;
  OpusEnc& operator=(const OpusEnc&) = delete;

  // One 960-sample frame into at most `max_bytes`; nothing (with `error` set) on failure.
  std::optional<std::vector<uint8_t>> encode(std::span<const float> frame, size_t max_bytes,
                                             std::string& error);

 private:
  explicit OpusEnc(OpusEncoder* enc) : enc_(enc) {}
  OpusEncoder* enc_;
};

class OpusDec {
 public:
  static std::unique_ptr<OpusDec> create(std::string& error);
  ~OpusDec();
  OpusDec(const OpusDec&) = delete;
  OpusDec& operator=(const OpusDec&) = delete;

  // Decodes one packet into `out` (960 samples); an empty packet conceals a loss. False on a
  // decoder error.
  bool decode(std::span<const uint8_t> packet, std::span<float> out);

 private:
  explicit OpusDec(OpusDecoder* dec) : dec_(dec) {}
  OpusDecoder* dec_;
};

constexpr uint32_t clamp_opus_bitrate(uint32_t bitrate) {
  return bitrate < 6000 ? 6000 : bitrate > 128000 ? 128000 : bitrate;
}

}  // namespace tl::media
