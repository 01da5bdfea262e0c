/*
 * Tests MemKv, the in-memory key-value store. put replaces an existing value, get on a missing key
 * is empty, removing an absent key does not throw, and an empty value is stored as present.
 * remove_prefix is a plain string-prefix match with no notion of path segments. The expected key
 * lists are in ascending byte order, so they rely on entries() iterating in that order.
 */
#include "tl/engine/mem_kv.hpp"

#include <gtest/gtest.h>

#include "test_kv.hpp"

namespace tl::engine {
namespace {

using testing::bytes;

MemKv sample() {
  MemKv kv;
  // Each key is stored with itself as value. The keys separate "a" from "a/" and "a0", and "b/a/"
  // contains "a/" without starting with it.
  for (const char* key : {"a", "a/", "a/x", "a/x/y", "a0", "b", "b/a/"}) kv.put(key, bytes(key));
  return kv;
}

std::vector<std::string> keys(const MemKv& kv) {
  std::vector<std::string> out;
  for (const auto& [key, value] : kv.entries()) out.push_back(key);
  return out;
}

TEST(MemKv, PutReplacesGetReadsRemoveForgets) {
  MemKv kv;
  EXPECT_FALSE(kv.get("k"));
  kv.put("k", bytes("one"));
  kv.put("k", bytes("two"));
  EXPECT_EQ(kv.get("k"), bytes("two"));
  kv.remove("k");
  EXPECT_FALSE(kv.get("k"));
  EXPECT_NO_THROW(kv.remove("k"));
  // An empty value is still found and reads back as empty bytes, which is different from a missing
  // key.
  kv.put("empty", {});
  EXPECT_EQ(kv.get("empty"), crypto::Bytes{});
}

TEST(MemKv, RemovePrefixKeepsExactlyTheKeysThatDoNotStartWithIt) {
  struct Case {
    std::string prefix;
    std::vector<std::string> left;
  };
  // "a" removes "a0" and every "a/..." key because matching is on characters; "a/x/y" removes only
  // itself; and the empty prefix removes everything.
  const Case cases[] = {
      {"a/", {"a", "a0", "b", "b/a/"}},
      {"a", {"b", "b/a/"}},
      {"a/x/y", {"a", "a/", "a/x", "a0", "b", "b/a/"}},
      {"c", {"a", "a/", "a/x", "a/x/y", "a0", "b", "b/a/"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    MemKv kv = sample();
    kv.remove_prefix(c.prefix);
    EXPECT_EQ(keys(kv), c.left) << "prefix '" << c.prefix << "'";
  }
}

}  // namespace
}  // namespace tl::engine
