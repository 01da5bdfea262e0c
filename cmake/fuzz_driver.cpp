// Replay driver for fuzz targets when libFuzzer is not available (gcc builds).
// Runs every file named on the command line, then a fixed-seed stream of generated inputs:
// empty, single bytes, and random buffers of growing length. Reproducible by design.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long iterations = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      iterations = std::strtol(argv[i] + 13, nullptr, 10);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fuzz: cannot read %s\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    LLVMFuzzerTestOneInput(&byte, 1);
  }
  std::mt19937_64 rng(0x7e55a11e);
  std::vector<uint8_t> buf;
  for (long i = 0; i < iterations; ++i) {
    const size_t cap = size_t{1} << (4 + i % 9);  // 16 .. 4096 bytes
    buf.resize(rng() % (cap + 1));
    for (auto& x : buf) x = static_cast<uint8_t>(rng());
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  return 0;
}
