/*
 * Runs one round of a call. It frames and processes whatever the microphone gave and sends packets
 * for voiced frames while the other person is present. It then applies the link's presence and
 * packet events, and refills the speaker queue block by block. The played blocks also feed the
 * echo canceller and the remote level. `round` returns a send or poll error as the call's failure;
 * otherwise it returns nothing.
 */
#include "tl/media/call_loop.hpp"

#include <algorithm>

namespace tl::media {

CallLoop::CallLoop(std::unique_ptr<CallMedia> media, const AudioSettings& settings, bool present)
    : media_(std::move(media)), capture_(settings), present_(present) {
  if (present_) joined_ = Clock::now();
}

std::optional<std::string> CallLoop::round(CallIo& io, PacketLink& link) {
  const auto captured = io.mic();
  for (auto& frame : framer_.push(captured)) {
    const auto result = capture_.process(frame);
    level_ = result.level;
    const bool voice = result.gate && !muted_;
    // Before the other person is present, frames still go through capture so the level and the
    // noise floor stay current, but nothing is encoded or sent.
    if (!present_) continue;
    if (auto packet = media_->outgoing(frame, voice)) {
      if (auto error = link.send(*packet)) return error;
      ++sent_;
    }
  }

  auto polled = link.poll();
  if (polled.error) return polled.error;
  for (auto& event : polled.events) {
    switch (event.kind) {
      case LinkEvent::Kind::Presence:
        if (event.present) {
          present_ = true;
          if (!joined_) joined_ = Clock::now();
        } else {
          // Leaving is final for this loop: `ended_` stays set, so a later presence event can make
          // the person present again but cannot undo the end.
          present_ = false;
          ended_ = true;
        }
        break;
      case LinkEvent::Kind::Packet:
        media_->incoming(event.packet);
        break;
      case LinkEvent::Kind::Ignore:
        break;
    }
  }

  // Whole blocks are played only while the queue has room for at least `kPlayBlock` samples. Each
  // block's two `kFrame` halves become the echo canceller's reference before the block reaches the
  // speaker.
  while (io.speaker_room() > kPlayBlock - 1) {
    const auto block = media_->playout();
    capture_.feed_speaker(std::span(block).first(kFrame));
    capture_.feed_speaker(std::span(block).subspan(kFrame, kFrame));
    // The remote level jumps up at once but falls by at most 1 dB per block.
    remote_ = std::max(level_dbfs(block), remote_ - 1.0f);
    io.play(block);
  }
  return std::nullopt;
}

}  // namespace tl::media
