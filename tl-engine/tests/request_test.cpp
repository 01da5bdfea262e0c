/*
 * Tests the request-line parser and the nesting guard it relies on. json_depth_within counts '['
 * and '{' levels outside string literals, and the cases show a limit of 64 levels under
 * kMaxJsonDepth. parse_request accepts only a JSON object with a string method: an absent args
 * becomes an empty object, a present args is kept as given, and input nested too deeply is
 * rejected.
 */
#include "tl/engine/request.hpp"

#include <gtest/gtest.h>

namespace tl::engine {
namespace {

// n opening brackets followed by n closing ones, giving depth n; for example, nested(2) is "[[]]".
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Request, DepthTable) {
  const std::pair<std::string, bool> cases[] = {
      {nested(64), true},
      {nested(65), false},
      {"{\"a\":" + nested(63) + "}", true},
      {"{\"a\":" + nested(64) + "}", false},
      {"\"" + std::string(100, '[') + "\"", true},      // brackets inside a string
      {"\"\\\"" + std::string(100, '[') + "\"", true},  // after an escaped quote
      {"]]]]" + nested(64), true},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(json_depth_within(text, kMaxJsonDepth), ok) << text.substr(0, 80);
}

TEST(Request, ParseTable) {
  struct Case {
    std::string line;
    bool ok;
    std::string method;
    nlohmann::json args;
  };
  // An explicit null args stays null rather than becoming an empty object. The deep case fails at
  // 1 + 64 = 65 levels, and empty or truncated input does not parse.
  const Case cases[] = {
      {R"({"method":"hasIdentity"})", true, "hasIdentity", nlohmann::json::object()},
      {R"({"method":"x","args":[1]})", true, "x", {1}},
      {R"({"method":"x","args":null})", true, "x", nullptr},
      {R"({"method":5})", false, "", nullptr},
      {R"({"args":{}})", false, "", nullptr},
      {R"(["method"])", false, "", nullptr},
      {R"({"method":"x")", false, "", nullptr},
      {R"({"method":"x","args":)" + nested(64) + "}", false, "", nullptr},
      {"", false, "", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.line);
    ASSERT_EQ(r.has_value(), c.ok) << c.line.substr(0, 80);
    if (r) {
      EXPECT_EQ(r->method, c.method);
      EXPECT_EQ(r->args, c.args);
    }
  }
}

}  // namespace
}  // namespace tl::engine
