#pragma once
// An engine over an in-memory store, called the way the host calls it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tl/engine/calls.hpp"
#include "tl/engine/layout.hpp"
#include "tl/signal/keys.hpp"

namespace tl::engine::testing {

using Json = nlohmann::json;

struct MemEngine {
  MemKv kv;
  Linking linking;

  calls::CallResult call(std::string_view method, const Json& args = Json::object()) {
    return calls::mem_engine_call(kv, linking, method, args);
  }
  // The error text of a call that must fail ("(ok)" when it succeeded).
  std::string error(std::string_view method, const Json& args = Json::object()) {
    auto r = call(method, args);
    return r.ok() ? "(ok)" : r.error;
  }
  Json ok(std::string_view method, const Json& args = Json::object()) {
    auto r = call(method, args);
    EXPECT_TRUE(r.ok()) << method << ": " << r.error;
    return r.value.value_or(Json());
  }
  // Stores an identity without the rest of the setup.
  signal::IdentityKeyPair seed_identity() {
    signal::IdentityKeyPair pair = signal::IdentityKeyPair::generate();
    kv.put(layout::kSelf, pair.serialize().view());
    return pair;
  }
};

}  // namespace tl::engine::testing
