#pragma once
// The web UI's own storage in the vault's app space (secureGet, secureSet, secureRemove).
// The caller holds the Core lock for each call, and passes the allowed server move it keeps.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "tl/store/vault.hpp"

namespace tl::store::secure {

inline constexpr size_t kKeyArgLimit = 40;
inline constexpr size_t kValueLimit = 50000000;
inline constexpr uint64_t kRecordLimit = 4;
inline constexpr char kStateKey[] = "state/v1";

// Reads and checks the `key` argument: a string of at most 40 bytes ("bad argument"),
// matching ^state/[a-z0-9]{1,16}$ ("bad key"). Throws StoreError.
std::string app_key(const nlohmann::json& args);

// {value: text or null}; invalid UTF-8 in the stored bytes reads as U+FFFD.
nlohmann::json get(Vault& vault, const nlohmann::json& args);

// Stores `value` under `key`; null. Refuses a new key when 4 are stored ("too many saved
// records") and a "state/v1" naming another server than the saved one, unless it is the
// allowed server move ("not allowed"). Clears the allowed move once it has landed.
nlohmann::json set(Vault& vault, std::optional<std::string>& allowed_move,
                   const nlohmann::json& args);

// Deletes `key` if present; null.
nlohmann::json remove(Vault& vault, const nlohmann::json& args);

// The server host of the saved account ("state/v1" → account.server), or nothing.
std::optional<std::string> saved_server_host(Vault& vault);

// The signed-in account's server host and session token, from "state/v1".
struct SavedSession {
  std::string host;
  std::string token;
};
std::optional<SavedSession> saved_session(Vault& vault);

// The server host named by a "state/v1" document, or nothing.
std::optional<std::string> state_server_host(std::string_view state);

}  // namespace tl::store::secure
