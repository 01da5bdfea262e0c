/*
 * Serves the web UI's storage requests against the vault's app space. Arguments must be a JSON
 * object with string fields under a size limit, and keys must be "state/" followed by 1 to 16
 * lowercase letters or digits. The record at kStateKey is parsed for account.server and reduced to
 * an https host. set refuses to change an already saved host unless the new host equals
 * allowed_move, and it clears allowed_move once the saved host matches it. Values are stored as
 * the UTF-8 bytes of the string and read back with utf8_lossy.
 */
#include "tl/store/secure_storage.hpp"

#include "tl/store/server_host.hpp"
#include "tl/store/utf8.hpp"

namespace tl::store::secure {
namespace {

using nlohmann::json;

// Returns a reference into `args`, so the result is valid only while `args` lives. Every rejection
// gives the same "bad argument" text.
const std::string& string_arg(const json& args, const char* name, size_t max_bytes) {
  if (!args.is_object()) throw StoreError("bad argument");
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) throw StoreError("bad argument");
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max_bytes) throw StoreError("bad argument");
  return s;
}

// "state/main1" passes. "state/", "state/Main" and a 17-character suffix fail.
bool matches_key_pattern(std::string_view key) {
  constexpr std::string_view kPrefix = "state/";
  if (!key.starts_with(kPrefix)) return false;
  const auto suffix = key.substr(kPrefix.size());
  if (suffix.empty() || suffix.size() > 16) return false;
  for (char c : suffix) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string app_key(const json& args) {
  const std::string& key = string_arg(args, "key", kKeyArgLimit);
  if (!matches_key_pattern(key)) throw StoreError("bad key");
  return key;
}

// With exceptions off, malformed JSON parses to a discarded value, which is not an object, so the
// result is nothing.
std::optional<std::string> state_server_host(std::string_view state) {
  const json doc = json::parse(state, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto account = doc.find("account");
  if (account == doc.end() || !account->is_object()) return std::nullopt;
  const auto server = account->find("server");
  if (server == account->end() || !server->is_string()) return std::nullopt;
  return server::https_host(server->get_ref<const std::string&>());
}

std::optional<std::string> saved_server_host(Vault& vault) {
  const auto stored = vault.with(Space::app, [](TxKv& kv) { return kv.get(kStateKey); });
  if (!stored) return std::nullopt;
  return state_server_host(
      std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
}

std::optional<SavedSession> saved_session(Vault& vault) {
  const auto stored = vault.with(Space::app, [](TxKv& kv) { return kv.get(kStateKey); });
  if (!stored) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  auto host = state_server_host(text);
  if (!host) return std::nullopt;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // account is known to be an object here, because state_server_host returned a host.
  const auto& account = doc["account"];
  const auto token = account.find("token");
  if (token == account.end() || !token->is_string()) return std::nullopt;
  return SavedSession{std::move(*host), token->get<std::string>()};
}

json get(Vault& vault, const json& args) {
  const std::string key = app_key(args);
  const auto stored = vault.with(Space::app, [&](TxKv& kv) { return kv.get(key); });
  // An absent key answers {"value": null} rather than failing.
  if (!stored) return json{{"value", nullptr}};
  return json{{"value", utf8_lossy(*stored)}};
}

json set(Vault& vault, std::optional<std::string>& allowed_move, const json& args) {
  const std::string key = app_key(args);
  const std::string& value = string_arg(args, "value", kValueLimit);
  // The check applies only when a host is already saved and the new value names one. With saved
  // "a.example", a value naming "b.example" is refused unless allowed_move is "b.example".
  if (key == kStateKey) {
    if (const auto saved = saved_server_host(vault)) {
      const auto named = state_server_host(value);
      if (named && *named != *saved && named != allowed_move) throw StoreError("not allowed");
    }
  }
  vault.with(Space::app, [&](TxKv& kv) {
    // The limit counts existing records inside the same transaction, so an existing key can still
    // be overwritten at the limit.
    if (!kv.get(key) && vault.count(Space::app) >= kRecordLimit) {
      throw StoreError("too many saved records");
    }
    kv.put(key, crypto::as_bytes(value));
  });
  // A permitted move is used up once the saved host equals it.
  if (allowed_move && saved_server_host(vault) == allowed_move) allowed_move.reset();
  return nullptr;
}

json remove(Vault& vault, const json& args) {
  const std::string key = app_key(args);
  // Removing an absent key is not an error.
  vault.with(Space::app, [&](TxKv& kv) { kv.remove(key); });
  return nullptr;
}

}  // namespace tl::store::secure
