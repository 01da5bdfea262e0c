/*
 * Turns captured frames into sealed Opus packets, and received packets into playable audio.
 * `outgoing` collects `kFrame`-sized voiced frames in `pending_` until a full `kPacket`, then
 * encodes and seals it. `incoming` opens a packet, drops it if it is too old, and hands it to the
 * jitter buffer. Each `playout` call pops one slot from the buffer and yields `kPacket` samples:
 * decoded audio, the decoder's output for a lost slot, or silence.
 */
#include "tl/media/call_media.hpp"

#include "tl/media/framing.hpp"

namespace tl::media {

CallMedia::CallMedia(std::unique_ptr<OpusEnc> enc, std::unique_ptr<OpusDec> dec, CallCrypto crypto)
    : encoder_(std::move(enc)), decoder_(std::move(dec)), crypto_(std::move(crypto)) {
  pending_.reserve(kPacket);
}

std::unique_ptr<CallMedia> CallMedia::create(crypto::ByteView key, uint8_t side, uint32_t bitrate,
                                             std::string& error) {
  // The key size is checked here because the `CallCrypto` constructor throws `invalid_argument` on
  // a wrong size; `create` reports it through `error` instead.
  if (key.size() != kCallKeySize) {
    error = "bad call key";
    return nullptr;
  }
  auto enc = OpusEnc::create(
      {.bitrate = bitrate, .fec = true, .expected_loss_percent = kExpectedLossPercent}, error);
  if (!enc) return nullptr;
  auto dec = OpusDec::create(error);
  if (!dec) return nullptr;
  return std::unique_ptr<CallMedia>(
      new CallMedia(std::move(enc), std::move(dec), CallCrypto(key, side)));
}

std::optional<crypto::Bytes> CallMedia::outgoing(std::span<const float> frame, bool voice) {
  if (frame.size() != kFrame) return std::nullopt;
  // A gated frame throws away a partly filled packet, so one packet never joins audio from both
  // sides of a silence.
  if (!voice) {
    pending_.clear();
    return std::nullopt;
  }
  pending_.insert(pending_.end(), frame.begin(), frame.end());
  if (pending_.size() < kPacket) return std::nullopt;
  std::string error;
  auto opus = encoder_->encode(pending_, kMaxOpusBytes, error);
  pending_.clear();
  // A failed encode drops the collected audio without sealing, so no counter is spent.
  if (!opus) return std::nullopt;
  return crypto_.seal(*opus);
}

void CallMedia::incoming(crypto::ByteView packet) {
  auto opened = crypto_.open(packet);
  if (!opened) {
    ++rejected_;
    return;
  }
  const uint32_t c = opened->counter;
  // `c + kMaxAge`, saturated at `UINT32_MAX`. A packet is rejected when even this is below the
  // highest counter seen, that is, when it lags by more than `kMaxAge`. The saturation stops
  // counters near the top from wrapping to small values and being rejected.
  const uint32_t aged = c > UINT32_MAX - kMaxAge ? UINT32_MAX : c + kMaxAge;
  if (highest_ && aged < *highest_) {
    ++rejected_;
    return;
  }
  // `highest_` only grows, so late but still fresh packets do not move the age window back.
  highest_ = highest_ ? std::max(*highest_, c) : c;
  jitter_.push(c, std::move(opened->payload));
}

std::vector<float> CallMedia::playout() {
  std::vector<float> out(kPacket, 0.0f);
  auto popped = jitter_.pop();
  bool ok = true;
  switch (popped.kind) {
    case JitterBuffer::Kind::Packet:
      ok = decoder_->decode(popped.payload, out);
      break;
    case JitterBuffer::Kind::Lost:
      // A lost slot still goes through the decoder, with an empty payload.
      ok = decoder_->decode({}, out);
      break;
    case JitterBuffer::Kind::Nothing:
      break;
  }
  // A failed decode yields a block of silence rather than partly written samples.
  if (!ok) std::fill(out.begin(), out.end(), 0.0f);
  return out;
}

}  // namespace tl::media
