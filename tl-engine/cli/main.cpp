// tl-engine-cli: drives the engine's call surface with JSON lines, for tests and debugging.
//
//   tl-engine-cli [--vault PATH --key HEX64]
//
// Each input line is {"method": "...", "args": {...}}; each answer is one line, {"ok": value}
// or {"error": "text"}; a line that is not such a request (or nests deeper than 64 levels)
// gets {"error": "bad request"}. With a vault every call runs in one vault transaction, as the host
// runs it; without one the store lives in memory for the life of the process.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/crypto/base64.hpp"
#include "tl/engine/calls.hpp"
#include "tl/engine/request.hpp"
#include "tl/store/vault.hpp"

namespace {

using nlohmann::json;
namespace calls = tl::engine::calls;

constexpr size_t kMaxLine = 8 * 1024 * 1024;

int usage() {
  std::fprintf(stderr, "engine-cli: usage: tl-engine-cli [--vault PATH --key HEX64]\n");
  return 2;
}

// Reads one line of at most kMaxLine bytes; `too_long` is set (and the rest of the line
// skipped) when it is longer. False at the end of input.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = in.get()) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxLine) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return any;
}

void answer(const calls::CallResult& result) {
  json out = result.ok() ? json{{"ok", *result.value}} : json{{"error", result.error}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> vault_path;
  std::optional<tl::crypto::SecretBytes> key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--vault" && i + 1 < argc) {
      vault_path = argv[++i];
    } else if (arg == "--key" && i + 1 < argc) {
      char* text = argv[++i];
      auto bytes = tl::crypto::hex_decode(text);
      // Keep the key out of the process listing from here on.
      tl::crypto::wipe(text, std::strlen(text));
      if (!bytes || bytes->size() != 32) {
        if (bytes) tl::crypto::wipe(bytes->data(), bytes->size());
        std::fprintf(stderr, "engine-cli: --key needs 64 hexadecimal digits\n");
        return 2;
      }
      key.emplace(tl::crypto::ByteView(*bytes));
      tl::crypto::wipe(bytes->data(), bytes->size());
    } else {
      return usage();
    }
  }
  if (vault_path.has_value() != key.has_value()) return usage();

  std::optional<tl::store::Vault> vault;
  if (vault_path) {
    try {
      vault.emplace(tl::store::Vault::open(*vault_path, key->view()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "engine-cli: %s\n", e.what());
      return 1;
    }
  }
  tl::engine::MemKv memory;
  tl::engine::Linking linking;  // one per process, as in the host

  std::string line;
  bool too_long = false;
  while (read_line(std::cin, line, too_long)) {
    if (too_long) {
      answer({std::nullopt, "request too long"});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto request = tl::engine::parse_request(line);
    if (!request) {
      answer({std::nullopt, "bad request"});
      continue;
    }
    answer(vault ? calls::engine_call(*vault, linking, request->method, request->args)
                 : calls::mem_engine_call(memory, linking, request->method, request->args));
  }
  return 0;
}
