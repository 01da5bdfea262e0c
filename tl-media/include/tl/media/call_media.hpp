#pragma once
// The codec and crypto of one call: 20 ms Opus packets sealed with the call key on the way out;
// opened, ordered in the jitter buffer and decoded on the way in.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/media/call_crypto.hpp"
#include "tl/media/jitter_buffer.hpp"
#include "tl/media/opus_codec.hpp"

namespace tl::media {

class CallMedia {
 public:
  static constexpr size_t kMaxOpusBytes = 1275;
  static constexpr int kExpectedLossPercent = 10;
  static constexpr uint32_t kMaxAge = 20;  // packets this far behind the highest are too old

  // Nothing (with `error` set to the codec's message) when a codec cannot be built.
  static std::unique_ptr<CallMedia> create(crypto::ByteView key, uint8_t side, uint32_t bitrate,
                                           std::string& error);

  // A 480-sample frame and whether it carries voice → a sealed packet once 960 samples of
  // voice are pending. Silence discards what was pending and sends nothing.
  std::optional<crypto::Bytes> outgoing(std::span<const float> frame, bool voice);
  // A packet from the other side: opened, checked for age and queued.
  void incoming(crypto::ByteView packet);
  // The next 960 samples to play: decoded, concealed, or silence.
  std::vector<float> playout();

  uint64_t rejected() const { return rejected_; }
  std::optional<uint32_t> highest() const { return highest_; }
  size_t pending() const { return pending_.size(); }
  const JitterBuffer& jitter() const { return jitter_; }
  CallCrypto& crypto() { return crypto_; }

 private:
  CallMedia(std::unique_ptr<OpusEnc> enc, std::unique_ptr<OpusDec> dec, CallCrypto crypto);

  std::unique_ptr<OpusEnc> encoder_;
  std::unique_ptr<OpusDec> decoder_;
  CallCrypto crypto_;
  JitterBuffer jitter_;
  std::optional<uint32_t> highest_;
  uint64_t rejected_ = 0;
  std::vector<float> pending_;
};

}  // namespace tl::media
