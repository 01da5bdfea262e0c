/*
 * Checks VoiceNoteWriter's Ogg Opus output by reading it back with libogg's parser: a writer from
 * create takes 480-sample frames of 48 kHz float audio through push, and finish returns the whole
 * file. The tests pin the two header pages, that audio packets hold 960 samples with a shorter
 * last one flushed by finish, and that each page's granule is the samples written so far plus a
 * pre-skip of 312. They also check that the sample limit cuts a frame exactly at the limit and
 * refuses everything after it.
 */
#include "tl/media/voice_note.hpp"

#include <cmath>
#include <cstring>

#include <ogg/ogg.h>

#include <gtest/gtest.h>

namespace tl::media {
namespace {

// One parsed page: granule position, begin and end of stream flags, serial number and the packets
// that complete on it.
struct Page {
  int64_t granule;
  bool bos, eos;
  uint32_t serial;
  std::vector<std::vector<uint8_t>> packets;
};

// Reads every page and packet of an Ogg file with libogg's own parser.
std::vector<Page> parse(const std::vector<uint8_t>& file) {
  // The whole file goes into the sync buffer at once, so pageout yields every complete page in
  // order.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  std::vector<Page> pages;
  ogg_stream_state stream;
  bool stream_ready = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!stream_ready) {
      // The stream decoder takes the first page's serial; libogg's pagein refuses pages with any
      // other serial.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    ogg_stream_pagein(&stream, &page);
    Page p{ogg_page_granulepos(&page),
           ogg_page_bos(&page) != 0,
           ogg_page_eos(&page) != 0,
           static_cast<uint32_t>(ogg_page_serialno(&page)),
           {}};
    ogg_packet packet;
    // Only packets that end on this page come out here, so a packet spanning pages is counted on
    // the page where it ends.
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      p.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    pages.push_back(std::move(p));
  }
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return pages;
}

std::vector<float> tone(size_t n, size_t offset = 0) {
  std::vector<float> out(n);
  // A 440 Hz sine at 48 kHz and amplitude 0.3; offset continues the phase across consecutive
  // pushes.
  for (size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(2 * M_PI * 440 * (i + offset) / 48000.0);
  return out;
}

std::unique_ptr<VoiceNoteWriter> make(uint32_t bitrate = 32000) {
  auto made = VoiceNoteWriter::create(bitrate);
  // std::get throws if create returned an error instead of a writer.
  return std::move(std::get<std::unique_ptr<VoiceNoteWriter>>(made));
}

std::vector<uint8_t> finish(VoiceNoteWriter& w) {
  auto out = w.finish();
  // If finish returned an error, this fails the test and the std::get below throws.
  EXPECT_TRUE(std::holds_alternative<std::vector<uint8_t>>(out));
  return std::get<std::vector<uint8_t>>(out);
}

TEST(VoiceNote, EmptyNoteIsTwoHeaderPages) {
  auto w = make();
  EXPECT_EQ(w->duration_ms(), 0u);
  const auto pages = parse(finish(*w));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].bos);
  // The stream serial is a fixed value.
  EXPECT_EQ(pages[0].serial, 0x5445534Cu);
  ASSERT_EQ(pages[0].packets.size(), 1u);
  // The exact identification header the writer emits, compared byte for byte.
  const std::vector<uint8_t> head = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                                     0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
  EXPECT_EQ(pages[0].packets[0], head);
  ASSERT_EQ(pages[1].packets.size(), 1u);
  const std::string tags(pages[1].packets[0].begin(), pages[1].packets[0].end());
  // 25 bytes: the magic, a little-endian vendor length of 9, the nine vendor bytes and a zero
  // count of user comments.
  EXPECT_EQ(tags, std::string("OpusTags\x09\0\0\0Tessaline\0\0\0\0", 25));
  // Both header pages carry granule 0.
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[1].granule, 0);
}

TEST(VoiceNote, ThreeFramesGiveTwoPacketsAndTheExactLastGranule) {
  auto w = make();
  // Three 10 ms frames make 1440 samples; one full 960-sample packet is written and 480 samples
  // stay buffered.
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(w->push(tone(480, i * 480)).has_value());
  EXPECT_EQ(w->packet_count(), 1u);
  EXPECT_EQ(w->duration_ms(), 30u);
  const auto pages = parse(finish(*w));
  ASSERT_GE(pages.size(), 3u);
  size_t audio_packets = 0;
  for (size_t i = 2; i < pages.size(); ++i) audio_packets += pages[i].packets.size();
  // finish flushes the buffered half packet as the second audio packet.
  EXPECT_EQ(audio_packets, 2u);
  EXPECT_TRUE(pages.back().eos);
  // The last granule is the real sample count plus pre-skip, 1440 + 312 = 1752, not a padded 1920
  // + 312.
  EXPECT_EQ(pages.back().granule, 1440 + 312);
}

TEST(VoiceNote, GranulesCountWholePacketsPlusPreSkip) {
  auto w = make();
  // 500 frames of 480 samples are 240000 samples: 5 s and exactly 250 packets of 960.
  for (size_t i = 0; i < 500; ++i) ASSERT_FALSE(w->push(tone(480, i * 480)).has_value());
  EXPECT_EQ(w->duration_ms(), 5000u);
  const auto pages = parse(finish(*w));
  int64_t packets_before = 0;
  for (size_t i = 2; i < pages.size(); ++i) {
    packets_before += static_cast<int64_t>(pages[i].packets.size());
    if (pages[i].packets.empty()) continue;  // a page with no packet end keeps -1
    // packets_before already includes this page's packets, so a page ending the 10th packet must
    // carry 10 * 960 + 312 = 9912.
    EXPECT_EQ(pages[i].granule, packets_before * 960 + 312) << "page " << i;
    // Among audio pages, only the last has the end-of-stream flag.
    EXPECT_EQ(pages[i].eos, i + 1 == pages.size());
  }
  EXPECT_EQ(packets_before, 250);
}

TEST(VoiceNote, FifteenMinuteLimit) {
  EXPECT_EQ(VoiceNoteWriter::kMaxSamples, 43'200'000u);
  EXPECT_EQ(make()->limit(), 43'200'000u);
  // 43,200,000 samples at 48 per ms are 900,000 ms, which is 15 minutes.
  EXPECT_EQ(VoiceNoteWriter::kMaxSamples * 1000 / 48000, 15u * 60 * 1000);
}

TEST(VoiceNote, AFrameCrossingTheLimitIsCutThere) {
  // The same arithmetic as the 15-minute limit, on a limit that encodes in moments.
  constexpr uint64_t kLimit = 48000 + 300;
  // A 48300-sample limit at 16 kb/s, small enough to encode quickly.
  auto made = VoiceNoteWriter::create(16000, kLimit);
  auto w = std::move(std::get<std::unique_ptr<VoiceNoteWriter>>(made));
  // 100 frames reach 48000 samples, 300 short of the limit.
  for (size_t i = 0; i < 100; ++i) ASSERT_FALSE(w->push(tone(480, i * 480)).has_value());
  // This frame would end at 48480: its first 300 samples are kept and TooLong is returned.
  const auto crossing = w->push(tone(480));
  ASSERT_TRUE(crossing.has_value());
  EXPECT_EQ(crossing->kind, NoteError::Kind::TooLong);
  EXPECT_EQ(crossing->describe(), "TooLong");
  EXPECT_EQ(w->samples(), kLimit);
  // 48300 * 1000 / 48000 = 1006.25, truncated to 1006 ms.
  EXPECT_EQ(w->duration_ms(), 1006u);
  // At the limit every push is refused and adds no samples.
  const auto again = w->push(tone(480));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, NoteError::Kind::TooLong);
  EXPECT_EQ(w->samples(), kLimit);
  const auto pages = parse(finish(*w));
  // The cut frame is still written: the last granule is 48300 + 312.
  EXPECT_EQ(pages.back().granule, static_cast<int64_t>(kLimit) + 312);
  EXPECT_TRUE(pages.back().eos);
}

TEST(VoiceNote, BitrateIsClampedForTheEncoder) {
  // create succeeds for each rate, including 0 and rates far outside the clamp range.
  for (uint32_t rate : {0u, 1000u, 6000u, 128000u, 1000000u}) {
    EXPECT_TRUE(
        std::holds_alternative<std::unique_ptr<VoiceNoteWriter>>(VoiceNoteWriter::create(rate)))
        << rate;
  }
  // Rates are clamped into 6000 to 128000 b/s.
  EXPECT_EQ(clamp_opus_bitrate(1000), 6000u);
  EXPECT_EQ(clamp_opus_bitrate(200000), 128000u);
  EXPECT_EQ(clamp_opus_bitrate(32000), 32000u);
}

}  // namespace
}  // namespace tl::media
