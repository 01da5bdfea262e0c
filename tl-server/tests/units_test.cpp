// The pieces that read outside input, tested without a network.
#include <gtest/gtest.h>

#include "tl/server/api_error.hpp"
#include "tl/server/byte_range.hpp"
#include "tl/server/frames.hpp"
#include "tl/server/json_input.hpp"
#include "tl/server/options.hpp"
#include "tl/server/rate_limiter.hpp"
#include "tl/server/util.hpp"

namespace tl::server {
namespace {

// Each command line is only checked for accept or reject; the case labels say which rule a
// rejected line breaks.
TEST(Options, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // Accepted lines need --data, a --listen with host and port (IPv6 in brackets, port within
  // range) and exactly one TLS source, --dev-tls or --cert with --key but not both. --public-url
  // must be https with no path, --limit must name a known limit with a non-negative value, and
  // unknown flags or a flag missing its value are refused.
  const Case cases[] = {
      {{"--data", "d", "--listen", "0.0.0.0:443", "--cert", "c", "--key", "k"}, true},
      {{"--data", "d", "--listen", "127.0.0.1:0", "--dev-tls"}, true},
      {{"--data", "d", "--listen", "[::1]:8443", "--dev-tls", "--public-url",
        "https://chat.example.org"},
       true},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--limit", "sealed.burst=5"}, true},
      {{"--listen", "127.0.0.1:1", "--dev-tls"}, false},                     // no data
      {{"--data", "d", "--dev-tls"}, false},                                 // no listen
      {{"--data", "d", "--listen", "127.0.0.1", "--dev-tls"}, false},        // no port
      {{"--data", "d", "--listen", "127.0.0.1:99999", "--dev-tls"}, false},  // bad port
      {{"--data", "d", "--listen", "127.0.0.1:1"}, false},                   // no TLS at all
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--cert", "c", "--key", "k"}, false},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--public-url", "http://x"}, false},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--public-url", "https://x/path"},
       false},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--limit", "nothing=1"}, false},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--limit", "frame=-1"}, false},
      {{"--data", "d", "--listen", "127.0.0.1:1", "--dev-tls", "--bogus", "x"}, false},
      {{"--data"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto r = parse_options(c.args);
    EXPECT_EQ(std::holds_alternative<Options>(r), c.ok);
  }
  // The brackets are stripped from the IPv6 host, and the dotted --limit key reaches the nested
  // field limits.sealed.burst.
  auto o = std::get<Options>(parse_options({"--data", "d", "--listen", "[::1]:8443", "--dev-tls",
                                            "--limit", "sealed.burst=5", "--name", "Family"}));
  EXPECT_EQ(o.listen_host, "::1");
  EXPECT_EQ(o.listen_port, 8443);
  EXPECT_EQ(o.limits.sealed.burst, 5);
  EXPECT_EQ(o.name, "Family");
  // --help alone yields Usage instead of Options, flagged as not an error.
  auto help = parse_options({"--help"});
  ASSERT_TRUE(std::holds_alternative<Usage>(help));
  EXPECT_FALSE(std::get<Usage>(help).error);
}

TEST(ByteRange, Forms) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeAnswer::Kind kind;
    uint64_t first;
    uint64_t length;
  };
  // For a 100-byte resource an end past the size is clamped (90-500 gives 10 bytes) and the suffix
  // -500 covers all 100. A start at or past the size, an empty suffix or an empty resource is
  // unsatisfiable, while reversed, multi-part, non-numeric, overflowing or other-unit headers are
  // ignored and the whole is served.
  const Case cases[] = {
      {"", 100, RangeAnswer::kWhole, 0, 0},
      {"bytes=0-0", 100, RangeAnswer::kPartial, 0, 1},
      {"bytes=10-19", 100, RangeAnswer::kPartial, 10, 10},
      {"bytes=90-", 100, RangeAnswer::kPartial, 90, 10},
      {"bytes=90-500", 100, RangeAnswer::kPartial, 90, 10},
      {"bytes=-10", 100, RangeAnswer::kPartial, 90, 10},
      {"bytes=-500", 100, RangeAnswer::kPartial, 0, 100},
      {"bytes=100-", 100, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=5-4", 100, RangeAnswer::kWhole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeAnswer::kWhole, 0, 0},
      {"bytes=a-b", 100, RangeAnswer::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, RangeAnswer::kWhole, 0, 0},
      {"pages=1-2", 100, RangeAnswer::kWhole, 0, 0},
      {"bytes=-", 100, RangeAnswer::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // first and length only carry meaning for partial answers, so only those are compared.
    if (c.kind == RangeAnswer::kPartial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(Frames, ClientFrames) {
  auto auth = parse_client_frame(
      R"({"t":"auth","token":"abc","caps":["sealed","pad","BAD CAP",5],"app":"0.1.175"})", 1000);
  ASSERT_TRUE(std::holds_alternative<AuthFrame>(auth));
  // Capabilities are filtered entry by entry: the one with a space and the number are dropped, the
  // others kept in order.
  EXPECT_EQ(std::get<AuthFrame>(auth).caps, (std::vector<std::string>{"sealed", "pad"}));
  EXPECT_EQ(std::get<AuthFrame>(auth).app, "0.1.175");
  // An app string that is not three-part is cleared rather than rejecting the login.
  auto bad_app = parse_client_frame(R"({"t":"auth","token":"abc","app":"1.2"})", 1000);
  EXPECT_EQ(std::get<AuthFrame>(bad_app).app, "");

  auto send = parse_client_frame(
      R"({"t":"send","id":"r1","to":"a","device":2,"type":3,"body":"AAAA","ephemeral":true,"alert":"call"})",
      1000);
  ASSERT_TRUE(std::holds_alternative<SendFrame>(send));
  const auto& s = std::get<SendFrame>(send);
  EXPECT_EQ(s.id, "r1");
  EXPECT_EQ(s.request.device, 2u);
  EXPECT_TRUE(s.request.ephemeral);
  EXPECT_EQ(s.request.alert, "call");

  auto ack = parse_client_frame(R"({"t":"ack","ids":["1","22","x","-3"]})", 1000);
  ASSERT_TRUE(std::holds_alternative<AckFrame>(ack));
  // Ack ids arrive as JSON strings and are parsed to int64; non-numeric and negative ones are
  // dropped, while bare numbers in place of strings reject the whole frame.
  EXPECT_EQ(std::get<AckFrame>(ack).ids, (std::vector<int64_t>{1, 22}));
  EXPECT_TRUE(std::holds_alternative<PingFrame>(parse_client_frame(R"({"t":"ping"})", 1000)));

  struct Bad {
    const char* text;
    const char* id;
  };
  // A rejected frame reports the request id once it could be read, so the sender can match the
  // error; before that point the id is empty.
  const Bad bad[] = {
      {"not json", ""},
      {"[]", ""},
      {R"({"t":5})", ""},
      {R"({"t":"dance"})", ""},
      {R"({"t":"auth"})", ""},
      {R"({"t":"send","to":"a"})", ""},
      {R"({"t":"send","id":"q","to":"a","device":0,"type":3,"body":"AAAA"})", "q"},
      {R"({"t":"send","id":"q","to":"a","device":1,"type":3,"body":"AAAA","alert":"loud"})", "q"},
      {R"({"t":"send","id":"q","to":"a","device":1,"type":3,"body":"AAAAAAAA"})",
       "q"},  // over max_body 6
      {R"({"t":"send","id":"q","to":"a","device":1,"type":3,"body":"AA=A"})", "q"},
      {R"({"t":"ack","ids":"1"})", ""},
      {R"({"t":"ack","ids":[1]})", ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    // These cases are parsed with a body limit of 6 instead of 1000.
    auto f = parse_client_frame(b.text, 6);
    ASSERT_TRUE(std::holds_alternative<BadFrame>(f));
    EXPECT_EQ(std::get<BadFrame>(f).id, b.id);
  }
}

TEST(Json, NestingAndMembers) {
  // An object holding two nested arrays counts as depth 3.
  EXPECT_TRUE(nesting_within(R"({"a":[[1]]})", 3));
  EXPECT_FALSE(nesting_within(R"({"a":[[1]]})", 2));
  EXPECT_TRUE(nesting_within(R"({"a":"[[[[[["})", 1));  // brackets inside strings do not count
  // An escaped quote does not end the string, so the brackets after it are still skipped.
  EXPECT_TRUE(nesting_within(R"({"a":"\"[[[["})", 1));
  // 100000 opening brackets are refused as an object.
  EXPECT_FALSE(try_parse_object(std::string(100000, '[')));
  EXPECT_FALSE(try_parse_object("{\"a\":\"\xff\"}"));  // not UTF-8
  auto j = parse_object(R"({"n":3,"f":2.0,"x":2.5,"s":"hi","b":true})");
  EXPECT_EQ(get_int(j, "n", 0, 5), 3);
  // A float with no fraction counts as an integer while 2.5 is refused, and the last two arguments
  // bound the value, so 3 fails against 4 to 5.
  EXPECT_EQ(get_int(j, "f", 0, 5), 2);
  EXPECT_THROW(get_int(j, "x", 0, 5), ApiError);
  EXPECT_THROW(get_int(j, "n", 4, 5), ApiError);
  // A two-character string against a limit of 1 and a missing member both throw ApiError.
  EXPECT_THROW(get_string(j, "s", 1), ApiError);
  EXPECT_THROW(get_string(j, "missing", 10), ApiError);
  EXPECT_EQ(opt_bool(j, "b", false), true);
  // A member of the wrong type throws instead of falling back to the default.
  EXPECT_THROW(opt_bool(j, "s", false), ApiError);
}

TEST(Codes, InvitesHandlesAndPaths) {
  EXPECT_EQ(normalize_code("abcd-efgh-ijkl-o"), "ABCDEFGH1JK10");
  // Grouping inserts a hyphen after every four characters.
  EXPECT_EQ(group_code("ABCDEFGHJKMN"), "ABCD-EFGH-JKMN");
  std::string c = new_code(12);
  EXPECT_EQ(c.size(), 12u);
  EXPECT_EQ(normalize_code(c), c);
  // Handles take lower-case letters, digits, underscore, dot and hyphen; an upper-case letter or
  // 33 characters is refused.
  EXPECT_TRUE(is_handle("a_b.c-9"));
  EXPECT_FALSE(is_handle("A"));
  EXPECT_FALSE(is_handle(std::string(33, 'a')));
  EXPECT_TRUE(is_uuid(new_uuid()));
  // One non-hex character fails the UUID check.
  EXPECT_FALSE(is_uuid("00000000-0000-4000-8000-00000000000G"));
  std::string out;
  EXPECT_TRUE(percent_decode("a%20b", out));
  EXPECT_EQ(out, "a b");
  // Decoding refuses an encoded slash, a truncated escape and an encoded NUL.
  EXPECT_FALSE(percent_decode("a%2Fb", out));
  EXPECT_FALSE(percent_decode("a%2", out));
  EXPECT_FALSE(percent_decode("%00", out));
  // Tokens are 64 characters, and two fresh ones differ.
  EXPECT_EQ(new_token().size(), 64u);
  EXPECT_NE(new_token(), new_token());
}

TEST(RateLimiter, RefillsAtItsRate) {
  // Rate{2, 3} gives 2 tokens per second with a burst of 3, and the table holds 2 keys: three
  // calls at t0 drain key a, and 500 ms later exactly one token (2 × 0.5) has come back.
  RateLimiter limiter(Rate{2, 3}, 2);
  auto t0 = RateLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow_at("a", t0));
  EXPECT_FALSE(limiter.allow_at("a", t0));
  EXPECT_TRUE(limiter.allow_at("a", t0 + std::chrono::milliseconds(500)));
  EXPECT_FALSE(limiter.allow_at("a", t0 + std::chrono::milliseconds(500)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow_at("b", t0));
  // A third key while both buckets are in use is refused rather than growing the table.
  EXPECT_FALSE(limiter.allow_at("c", t0 + std::chrono::milliseconds(500)));
  // Once full again, idle buckets make room.
  EXPECT_TRUE(limiter.allow_at("c", t0 + std::chrono::seconds(10)));
}

TEST(Frames, VersionAndBase64Shapes) {
  // Versions are three dot-separated runs of digits; 1234 and 123456 fit, but a five-digit first
  // part or a seven-digit last part does not.
  for (const char* v : {"0.1.175", "1234.1234.123456", "1.0.0"})
    EXPECT_TRUE(is_app_version(v)) << v;
  for (const char* v : {"", "1.2", "1.2.3.4", "12345.1.1", "1.1.1234567", "a.b.c", "1..1"}) {
    EXPECT_FALSE(is_app_version(v)) << v;
  }
  // Accepted Base64 uses the standard alphabet, a length that is a multiple of four and padding
  // only at the end, the empty string included; URL-safe characters, a space or misplaced padding
  // fail.
  for (const char* b : {"", "AAAA", "AA==", "AAA=", "+/+/"}) EXPECT_TRUE(is_base64_text(b)) << b;
  for (const char* b : {"A", "AA=A", "A===", "AA-_", "AAAA AAAA"})
    EXPECT_FALSE(is_base64_text(b)) << b;
}

}  // namespace
}  // namespace tl::server
