// A process that writes a stream of vault transactions until it is killed. Transaction i
// puts "n/<i>" and sets "last" to i; after each commit it writes i to standard output.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tl/crypto/base64.hpp"
#include "tl/store/vault.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto key = tl::crypto::hex_decode(argv[2]);
  if (!key) return 2;
  auto vault = tl::store::Vault::open(argv[1], *key);
  for (uint64_t i = 0;; ++i) {
    vault.with(tl::store::Space::engine, [&](tl::store::TxKv& kv) {
      const std::string n = std::to_string(i);
      kv.put("n/" + n, tl::crypto::Bytes(64, static_cast<uint8_t>(i)));
      kv.put("last", tl::crypto::as_bytes(n));
    });
    const std::string line = std::to_string(i) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 1;
  }
}
