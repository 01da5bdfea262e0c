/*
 * Records a voice note as Ogg Opus. push() buffers float samples up to a sample limit and encodes
 * each full kPacket block into a stored Opus packet. finish() zero-pads and encodes the remainder,
 * then writes the OpusHead and OpusTags pages followed by the audio packets with their granule
 * positions. The file bytes exist only once finish() returns, and it empties the packet list.
 */
#include "tl/media/voice_note.hpp"

#include <algorithm>
#include <cstring>

#include <ogg/ogg.h>

#include "tl/media/framing.hpp"

namespace tl::media {
namespace {

// Little-endian: the lowest byte comes first.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> opus_head() {
  // Magic, version 1 and one channel, followed by the pre-skip and a 48 kHz input rate.
  std::vector<uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_le(h, VoiceNoteWriter::kPreSkip, 2);
  put_le(h, 48000, 4);
  put_le(h, 0, 2);  // output gain
  h.push_back(0);   // channel mapping family
  return h;
}

std::vector<uint8_t> opus_tags() {
  std::vector<uint8_t> t = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  constexpr std::string_view kVendor = "Tessaline";
  // A length-prefixed vendor string, then a user-comment count of zero.
  put_le(t, kVendor.size(), 4);
  t.insert(t.end(), kVendor.begin(), kVendor.end());
  put_le(t, 0, 4);
  return t;
}

// Owns one logical Ogg stream and collects its pages.
class OggStream {
 public:
  OggStream() { ok_ = ogg_stream_init(&state_, static_cast<int>(VoiceNoteWriter::kSerial)) == 0; }
  ~OggStream() { ogg_stream_clear(&state_); }
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;

  bool ok() const { return ok_; }
  bool add(const std::vector<uint8_t>& data, int64_t granule, bool bos, bool eos) {
    ogg_packet p{};
    // libogg takes a non-const pointer; ogg_stream_packetin copies the bytes, so data need not
    // outlive this call.
    p.packet = const_cast<unsigned char*>(data.data());
    p.bytes = static_cast<long>(data.size());
    p.b_o_s = bos ? 1 : 0;
    p.e_o_s = eos ? 1 : 0;
    p.granulepos = granule;
    p.packetno = packetno_++;
    return ogg_stream_packetin(&state_, &p) == 0;
  }
  // Collects full pages; with `flush` also the partial one.
  void pages(std::vector<uint8_t>& out, bool flush) {
    ogg_page page;
    while ((flush ? ogg_stream_flush(&state_, &page) : ogg_stream_pageout(&state_, &page)) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }

 private:
  ogg_stream_state state_{};
  int64_t packetno_ = 0;
  bool ok_ = false;
};

}  // namespace

std::string NoteError::describe() const {
  switch (kind) {
    case Kind::Encoder:
      return "Encoder(\"" + detail + "\")";
    case Kind::TooLong:
      return "TooLong";
    case Kind::Io:
      return "Io(\"" + detail + "\")";
  }
  return "Io";
}

VoiceNoteWriter::VoiceNoteWriter(std::unique_ptr<OpusEnc> encoder, uint64_t limit)
    : encoder_(std::move(encoder)), limit_(limit) {
  pending_.reserve(2 * kPacket);
}

std::variant<std::unique_ptr<VoiceNoteWriter>, NoteError> VoiceNoteWriter::create(uint32_t bitrate,
                                                                                  uint64_t limit) {
  std::string error;
  auto encoder = OpusEnc::create({.bitrate = bitrate}, error);
  if (!encoder) return NoteError{NoteError::Kind::Encoder, error};
  return std::unique_ptr<VoiceNoteWriter>(new VoiceNoteWriter(std::move(encoder), limit));
}

std::optional<NoteError> VoiceNoteWriter::encode(std::span<const float> block) {
  std::string error;
  auto packet = encoder_->encode(block, kMaxPacketBytes, error);
  if (!packet) return NoteError{NoteError::Kind::Encoder, error};
  packets_.push_back(std::move(*packet));
  return std::nullopt;
}

std::optional<NoteError> VoiceNoteWriter::push(std::span<const float> frame) {
  // Keeps as much of the frame as fits the limit and still returns TooLong if any of it was cut.
  // With limit 1000, 900 samples stored and a 200-sample frame, 100 are kept and TooLong is
  // returned; once full, every call returns TooLong.
  if (samples_ >= limit_) return NoteError{NoteError::Kind::TooLong, {}};
  const size_t fit = static_cast<size_t>(std::min<uint64_t>(frame.size(), limit_ - samples_));
  samples_ += fit;
  pending_.insert(pending_.end(), frame.begin(), frame.begin() + static_cast<ptrdiff_t>(fit));
  size_t used = 0;
  std::optional<NoteError> failure;
  // Encodes whole blocks from the front, then erases the consumed ones in one step, keeping the
  // remainder for the next call.
  while (pending_.size() - used >= kPacket) {
    failure = encode(std::span(pending_).subspan(used, kPacket));
    used += kPacket;
    if (failure) break;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
  if (failure) return failure;
  if (fit < frame.size()) return NoteError{NoteError::Kind::TooLong, {}};
  return std::nullopt;
}

std::variant<std::vector<uint8_t>, NoteError> VoiceNoteWriter::finish() {
  if (!pending_.empty()) {
    // Zero-pads the tail to a full block, since every packet is encoded from exactly kPacket
    // samples.
    pending_.resize(kPacket, 0.0f);
    if (auto failure = encode(pending_)) return *failure;
    pending_.clear();
  }
  OggStream stream;
  if (!stream.ok()) return NoteError{NoteError::Kind::Io, "couldn't start the Ogg stream"};
  std::vector<uint8_t> out;
  if (!stream.add(opus_head(), 0, true, false)) {
    return NoteError{NoteError::Kind::Io, "couldn't write the Ogg stream"};
  }
  // Flushing after each header puts OpusHead and OpusTags on pages of their own.
  stream.pages(out, true);
  if (!stream.add(opus_tags(), 0, false, false)) {
    return NoteError{NoteError::Kind::Io, "couldn't write the Ogg stream"};
  }
  stream.pages(out, true);
  for (size_t k = 1; k <= packets_.size(); ++k) {
    const bool last = k == packets_.size();
    // The granule is each packet's end sample plus pre-skip. The last packet uses the real sample
    // count, so the zero padding is trimmed on playback. Example: 2.5 blocks of audio make 3
    // packets, and the last granule is 2.5 × kPacket + kPreSkip, not 3 × kPacket + kPreSkip.
    const auto granule = static_cast<int64_t>(last ? samples_ + kPreSkip : k * kPacket + kPreSkip);
    if (!stream.add(packets_[k - 1], granule, false, last)) {
      return NoteError{NoteError::Kind::Io, "couldn't write the Ogg stream"};
    }
    stream.pages(out, false);
  }
  // Flushes the final partial page holding the end-of-stream packet.
  stream.pages(out, true);
  packets_.clear();
  return out;
}

}  // namespace tl::media
