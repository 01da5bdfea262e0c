#pragma once
// The pieces of the engine's method table shared by the files that fill it.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tl/engine/errors.hpp"
#include "tl/engine/linking.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine::bridge {

struct Call {
  Linking& linking;
  const nlohmann::json& args;
  store::Kv& kv;
};

using Handler = std::function<nlohmann::json(Call&)>;
using Table = std::unordered_map<std::string_view, Handler>;

// {"value": v}, the answer of methods that return one plain value.
inline nlohmann::json value(nlohmann::json v) {
  return nlohmann::json{{"value", std::move(v)}};
}

// Methods whose operations are not part of this engine yet: their arguments are read exactly
// as they will be, then the call is refused.
[[noreturn]] inline void not_built(std::string_view method) {
  throw EngineError("not built yet: " + std::string(method));
}

// hasSession, processBundle, encrypt, decrypt.
void add_session_methods(Table& methods);
// sealedEncrypt, sealedDecrypt, sealedSender.
void add_sealed_methods(Table& methods);

}  // namespace tl::engine::bridge
