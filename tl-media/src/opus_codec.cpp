/*
 * Thin owners of a mono libopus encoder and decoder at kRate. create configures them and reports
 * failures through error, and encode and decode each handle exactly kPacket samples per call.
 */
#include "tl/media/opus_codec.hpp"

#include <opus.h>

#include "tl/media/framing.hpp"

namespace tl::media {

std::unique_ptr<OpusEnc> OpusEnc::create(const Options& options, std::string& error) {
  int rc = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &rc);
  if (rc != OPUS_OK || enc == nullptr) {
    error = opus_strerror(rc);
    return nullptr;
  }
  // Owned from here on, so the early return below frees the encoder through ~OpusEnc.
  std::unique_ptr<OpusEnc> out(new OpusEnc(enc));
  rc = opus_encoder_ctl(
      enc, OPUS_SET_BITRATE(static_cast<opus_int32>(clamp_opus_bitrate(options.bitrate))));
  if (rc == OPUS_OK && options.fec) rc = opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  if (rc == OPUS_OK && options.expected_loss_percent > 0) {
    rc = opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(options.expected_loss_percent));
  }
  if (rc != OPUS_OK) {
    error = opus_strerror(rc);
    return nullptr;
  }
  return out;
}

OpusEnc::~OpusEnc() {
  opus_encoder_destroy(enc_);
}

std::optional<std::vector<uint8_t>> OpusEnc::encode(std::span<const float> frame, size_t max_bytes,
                                                    std::string& error) {
  // Any other length is refused with libopus's bad-argument message.
  if (frame.size() != kPacket) {
    error = opus_strerror(OPUS_BAD_ARG);
    return std::nullopt;
  }
  // Sized to max_bytes as the packet limit, then shrunk to the encoded length.
  std::vector<uint8_t> out(max_bytes);
  const opus_int32 n = opus_encode_float(enc_, frame.data(), static_cast<int>(kPacket), out.data(),
                                         static_cast<opus_int32>(max_bytes));
  if (n < 0) {
    error = opus_strerror(n);
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::unique_ptr<OpusDec> OpusDec::create(std::string& error) {
  int rc = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &rc);
  if (rc != OPUS_OK || dec == nullptr) {
    error = opus_strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<OpusDec>(new OpusDec(dec));
}

OpusDec::~OpusDec() {
  opus_decoder_destroy(dec_);
}

bool OpusDec::decode(std::span<const uint8_t> packet, std::span<float> out) {
  if (out.size() < kPacket) return false;
  // A null payload asks libopus for loss concealment, and the final 0 decodes without in-band FEC.
  const int n = opus_decode_float(dec_, packet.empty() ? nullptr : packet.data(),
                                  static_cast<opus_int32>(packet.size()), out.data(),
                                  static_cast<int>(kPacket), 0);
  // Anything other than a full kPacket frame counts as failure.
  return n == static_cast<int>(kPacket);
}

}  // namespace tl::media
