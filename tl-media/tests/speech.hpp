#pragma once
// Speech for tests: espeak-ng speaks a few sentences into a WAV file, which is read and brought
// to 48 kHz mono float.

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tl/media/framing.hpp"

namespace tl::media::testing {

// 16-bit PCM WAV → mono float at its own rate; `rate` receives the rate. Empty on failure.
inline std::vector<float> read_wav(const std::string& path, uint32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return {};
  size_t pos = 12;
  uint16_t channels = 1, bits = 16;
  rate = 0;
  auto u16 = [&](size_t p) { return static_cast<uint16_t>(b[p] | (b[p + 1] << 8)); };
  auto u32 = [&](size_t p) { return uint32_t{u16(p)} | (uint32_t{u16(p + 2)} << 16); };
  while (pos + 8 <= b.size()) {
    const uint32_t len = u32(pos + 4);
    const size_t body = pos + 8;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      channels = u16(body + 2);
      rate = u32(body + 4);
      bits = u16(body + 14);
    } else if (std::memcmp(&b[pos], "data", 4) == 0 && bits == 16 && channels > 0) {
      // espeak-ng writes a streaming header whose data length may be 0 or too large.
      const size_t end = (len == 0 || body + len > b.size()) ? b.size() : body + len;
      std::vector<float> interleaved;
      for (size_t p = body; p + 1 < end; p += 2) {
        interleaved.push_back(from_i16(static_cast<int16_t>(u16(p))));
      }
      return to_mono(interleaved, channels);
    }
    pos = body + len + (len & 1);
  }
  return {};
}

// A few seconds of synthetic speech at 48 kHz, scaled to peak at `peak`.
inline std::vector<float> speech(const std::string& text, float peak = 0.7f) {
  char path[] = "/tmp/tl-media-speech-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string cmd = "espeak-ng -v en -s 150 -w " + std::string(path) + " '" + text + "'";
  std::vector<float> out;
  if (std::system(cmd.c_str()) == 0) {
    uint32_t rate = 0;
    const auto raw = read_wav(path, rate);
    Resampler r(rate, kRate);
    out = r.process(raw);
  }
  std::remove(path);
  float max = 0;
  for (float s : out) max = std::max(max, std::abs(s));
  if (max > 0) {
    for (float& s : out) s *= peak / max;
  }
  return out;
}

inline const char* kSentences =
    "The quick brown fox jumps over the lazy dog. Please call me back when you get home, "
    "we need to talk about the weekend. Seven silver swans swam silently seaward.";

}  // namespace tl::media::testing
