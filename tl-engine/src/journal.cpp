/*
 * Keeps a journal of received messages in the store. Each entry is a JSON object under inbox/<id>,
 * and a JSON array of ids under kInboxIndex lists them in the order they were added. journal adds
 * an entry at most once per id and silently drops it when the index already holds kJournalCapacity
 * ids. inbox_done removes entries and their ids together.
 */
#include "tl/engine/journal.hpp"

#include <algorithm>
#include <unordered_set>

#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"

namespace tl::engine {
namespace {

std::string_view text(const crypto::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void store_index(store::Kv& kv, const std::vector<std::string>& ids) {
  const std::string index = nlohmann::json(ids).dump();
  kv.put(layout::kInboxIndex, crypto::as_bytes(index));
}

}  // namespace

nlohmann::ordered_json to_json(const InboxEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["from"] = entry.from;
  out["device"] = entry.device;
  out["ts"] = entry.ts;
  out["plaintext"] = entry.plaintext;
  out["identityChanged"] = entry.identity_changed;
  if (entry.identity_replaced) out["identityReplaced"] = true;
  return out;
}

// Only ASCII letters, digits and '-' are allowed, 1 to kJournalIdLimit characters, so an id can't
// put a '/' into its inbox/ key.
bool valid_journal_id(std::string_view id) {
  if (id.empty() || id.size() > kJournalIdLimit) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void journal(store::Kv& kv, const InboxEntry& entry) {
  if (!valid_journal_id(entry.id)) throw EngineError("bad inbox id");
  std::vector<std::string> ids = inbox_ids(kv);
  if (std::find(ids.begin(), ids.end(), entry.id) != ids.end()) return;
  if (ids.size() >= kJournalCapacity) return;
  std::string json;
  try {
    json = to_json(entry).dump();
  } catch (const nlohmann::json::exception& e) {
    throw EngineError(std::string("inbox: ") + e.what());
  }
  kv.put(layout::inbox(entry.id), crypto::as_bytes(json));
  ids.push_back(entry.id);
  store_index(kv, ids);
}

// A missing index reads as empty, as does one that isn't valid JSON, isn't an array, or has any
// non-string element; the next journal call then writes an index holding only the new id.
std::vector<std::string> inbox_ids(store::Kv& kv) {
  auto value = kv.get(layout::kInboxIndex);
  if (!value) return {};
  const auto parsed = nlohmann::json::parse(text(*value), nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& id : parsed) {
    if (!id.is_string()) return {};
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Entries come back in index order; invalid ids, missing entries and entries that aren't JSON
// objects are skipped.
nlohmann::json inbox_list(store::Kv& kv) {
  nlohmann::json entries = nlohmann::json::array();
  for (const std::string& id : inbox_ids(kv)) {
    if (!valid_journal_id(id)) continue;
    auto value = kv.get(layout::inbox(id));
    if (!value) continue;
    auto entry = nlohmann::json::parse(text(*value), nullptr, false);
    if (!entry.is_object()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void inbox_done(store::Kv& kv, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> done(ids.begin(), ids.end());
  std::vector<std::string> index = inbox_ids(kv);
  // Ids not in the index are ignored, and duplicates in ids are harmless.
  std::erase_if(index, [&](const std::string& id) { return done.contains(id); });
  for (const std::string& id : ids) {
    if (valid_journal_id(id)) kv.remove(layout::inbox(id));
  }
  store_index(kv, index);
}

}  // namespace tl::engine
