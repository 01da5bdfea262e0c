/*
 * Runs one engine call against the in-memory store as a transaction. The whole map is copied first
 * and put back when the name is unknown or the call throws. Errors beginning identity_changed are
 * the exception: their writes are kept, so markers written before that throw survive.
 */
#include "tl/engine/calls.hpp"

#include "tl/engine/bridge.hpp"

namespace tl::engine::calls {
namespace {

constexpr std::string_view kIdentityChanged = "identity_changed";

CallResult failure(std::string text) {
  return {std::nullopt, std::move(text)};
}

}  // namespace

bool commits_on_error(std::string_view error) noexcept {
  return error.starts_with(kIdentityChanged);
}

CallResult mem_engine_call(MemKv& kv, Linking& linking, std::string_view method,
                           const nlohmann::json& args) {
  MemKv::Map before = kv.entries();
  try {
    auto value = bridge::call(linking, method, args, kv);
    if (!value) {
      kv.restore(std::move(before));
      return failure("unknown call");
    }
    return {std::move(value), {}};
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (!commits_on_error(text)) kv.restore(std::move(before));
    return failure(std::move(text));
  }
}

}  // namespace tl::engine::calls
