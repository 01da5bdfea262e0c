// Fuzz target: a request line through the call surface, over an in-memory store that holds an
// identity and an account binding (so set-up methods answer at once).
#include <cstdlib>

#include "tl/engine/calls.hpp"
#include "tl/engine/identity.hpp"
#include "tl/engine/request.hpp"

using namespace tl::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MemKv::Map seeded = [] {
    MemKv kv;
    Linking linking;
    calls::mem_engine_call(kv, linking, "createIdentity", {{"preKeyCount", 1}});
    calls::mem_engine_call(kv, linking, "setAccountId", {{"accountId", "me"}, {"device", 2}});
    return kv.entries();
  }();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = parse_request(line);
  if (!request) return 0;
  // Key generation is slow by design and its argument reader is the same as elsewhere.
  if (request->method == "generatePreKeys") return 0;
  MemKv kv;
  kv.restore(seeded);
  Linking linking;
  const auto result = calls::mem_engine_call(kv, linking, request->method, request->args);
  if (!result.ok() && result.error.empty()) std::abort();
  if (result.ok())
    (void)result.value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
