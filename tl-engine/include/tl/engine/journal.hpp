#pragma once
// The inbox journal: decrypted plaintexts kept in the store, in the transaction that advanced
// the ratchet, until the client says it has stored them. At most 1000 entries.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tl/store/kv.hpp"

namespace tl::engine {

inline constexpr size_t kJournalCapacity = 1000;
inline constexpr size_t kJournalIdLimit = 64;

struct InboxEntry {
  std::string id;
  std::string from;
  uint32_t device = 0;
  int64_t ts = 0;
  std::string plaintext;  // Base64
  bool identity_changed = false;
  bool identity_replaced = false;
};

// Members in the order id, from, device, ts, plaintext, identityChanged, identityReplaced (only
// when true).
nlohmann::ordered_json to_json(const InboxEntry& entry);

// 1 to 64 characters, each an ASCII letter, digit or '-'.
bool valid_journal_id(std::string_view id);

// Journals `entry` once: "bad inbox id" for a malformed id; an id already journaled, or a full
// journal, writes nothing.
void journal(store::Kv& kv, const InboxEntry& entry);
// `inbox/index` as a list of ids; empty when absent or unreadable.
std::vector<std::string> inbox_ids(store::Kv& kv);
// The journaled entries in index order; absent or unreadable entries are skipped.
nlohmann::json inbox_list(store::Kv& kv);
// Forgets the given ids (ill-formed ids are skipped) and rewrites the index.
void inbox_done(store::Kv& kv, const std::vector<std::string>& ids);

}  // namespace tl::engine
