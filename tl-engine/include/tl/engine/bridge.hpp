#pragma once
// The engine's call surface: one method name and a JSON object of arguments in, a JSON value
// out. Errors are thrown as exceptions whose what() is the caller-facing text.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/engine/linking.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine::bridge {

// Runs `method` against `kv` (the call's one transaction). Nothing when `method` is not an
// engine method. Throws on failure; the caller rolls the transaction back (except for an
// "identity_changed" error, which is committed).
std::optional<nlohmann::json> call(Linking& linking, std::string_view method,
                                   const nlohmann::json& args, store::Kv& kv);

}  // namespace tl::engine::bridge
