/*
 * Tests the inbox journal end to end. The checks cover the fixed JSON form of an entry, which ids
 * journal() accepts, the duplicate and capacity rules, removal through inbox_done, tolerance of an
 * unreadable index or unreadable entries, and the inboxList/inboxDone engine methods. Several
 * tests write the index key and the per-entry keys directly into the store, to set up states that
 * journal() alone would take long to reach or could not produce.
 */
#include "tl/engine/journal.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "test_kv.hpp"
#include "tl/engine/layout.hpp"

namespace tl::engine {
namespace {

using testing::bytes;
using testing::Json;

// The fields are id, sender, device, timestamp, Base64 plaintext, identityChanged and
// identityReplaced. The negative timestamp shows that signed values survive serialization.
InboxEntry entry(std::string id) {
  return {std::move(id), "bob", 2, -7, "aGk=", true, false};
}

// identityReplaced is left out when false and appended as the last member when true; the member
// order is part of the expected text.
TEST(Journal, EntryJsonHasTheFixedMemberOrder) {
  EXPECT_EQ(
      to_json(entry("m1")).dump(),
      R"({"id":"m1","from":"bob","device":2,"ts":-7,"plaintext":"aGk=","identityChanged":true})");
  InboxEntry replaced = entry("m2");
  replaced.identity_replaced = true;
  EXPECT_EQ(
      to_json(replaced).dump(),
      R"({"id":"m2","from":"bob","device":2,"ts":-7,"plaintext":"aGk=","identityChanged":true,"identityReplaced":true})");
}

// The accepted ids are 1 to 64 characters of letters, digits and '-'. An empty id, 65 characters,
// '_', '/' and non-ASCII bytes all throw runtime_error, and a rejected id leaves the store empty.
TEST(Journal, IdsTable) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},    {std::string(64, 'x'), true},  {"0-Z-9", true},
      {"", false},    {std::string(65, 'x'), false}, {"a_b", false},
      {"a/b", false}, {"\xC3\xA9", false},
  };
  for (const auto& [id, ok] : cases) {
    MemKv kv;
    if (ok) {
      journal(kv, entry(id));
      EXPECT_EQ(inbox_ids(kv), std::vector<std::string>{id});
    } else {
      EXPECT_THROW(journal(kv, entry(id)), std::runtime_error);
      EXPECT_TRUE(kv.entries().empty());
    }
  }
}

// The store is filled to one below capacity, so the next new id fills it. A repeated id adds
// nothing. A new id once the journal is full is dropped without an exception, since the call is
// not wrapped in EXPECT_THROW.
TEST(Journal, KeepsOrderJournalsOnceAndStopsAtCapacity) {
  MemKv kv;
  // 999 entries written directly, then the last one through the journal.
  std::vector<std::string> ids_before;
  for (size_t i = 0; i + 1 < kJournalCapacity; ++i) {
    ids_before.push_back("m" + std::to_string(i));
    kv.put(layout::inbox(ids_before.back()), bytes(to_json(entry(ids_before.back())).dump()));
  }
  kv.put(layout::kInboxIndex, bytes(Json(ids_before).dump()));
  journal(kv, entry("m999"));
  journal(kv, entry("m5"));    // again: nothing new
  journal(kv, entry("late"));  // full: not journaled
  const auto ids = inbox_ids(kv);
  ASSERT_EQ(ids.size(), kJournalCapacity);
  EXPECT_EQ(ids.front(), "m0");
  EXPECT_EQ(ids.back(), "m999");
  // The rejected entry was never written under its inbox key either.
  EXPECT_FALSE(kv.get("inbox/late"));
  EXPECT_EQ(inbox_list(kv).size(), kJournalCapacity);
}

TEST(Journal, DoneForgetsListedIdsAndRewritesTheIndex) {
  MemKv kv;
  for (const char* id : {"a", "b", "c"}) journal(kv, entry(id));
  // Ids that are unknown ("zz") or invalid ("bad_id") are ignored without error.
  inbox_done(kv, {"b", "zz", "bad_id"});
  EXPECT_EQ(inbox_ids(kv), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(kv.get("inbox/b"));
  inbox_done(kv, {"nothing"});
  // The index is stored as a compact JSON array of the remaining ids in journal order.
  EXPECT_EQ(kv.get("inbox/index"), bytes(R"(["a","c"])"));
  const Json listed = inbox_list(kv);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["id"], "c");
}

// An unparsable index reads as an empty inbox, and journal() then starts a new index instead of
// failing. In inbox_list, ids whose entry is missing or unparsable are skipped.
TEST(Journal, UnreadableIndexOrEntriesAreSkipped) {
  MemKv kv;
  kv.put("inbox/index", bytes("{not json"));
  EXPECT_TRUE(inbox_list(kv).empty());
  journal(kv, entry("n"));
  EXPECT_EQ(inbox_ids(kv), std::vector<std::string>{"n"});
  kv.put("inbox/index", bytes(R"(["n","gone","broken"])"));
  kv.put("inbox/broken", bytes("[1"));
  const Json listed = inbox_list(kv);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "n");
}

TEST(Journal, InboxMethods) {
  testing::MemEngine engine;
  journal(engine.kv, entry("x1"));
  const Json listed = engine.ok("inboxList");
  ASSERT_EQ(listed["entries"].size(), 1u);
  EXPECT_EQ(listed["entries"][0]["plaintext"], "aGk=");
  // inboxDone returns null, and inboxList wraps the entries in an object under "entries".
  EXPECT_EQ(engine.ok("inboxDone", {{"ids", {"x1"}}}), Json(nullptr));
  EXPECT_EQ(engine.ok("inboxList"), Json({{"entries", Json::array()}}));
}

}  // namespace
}  // namespace tl::engine
