#pragma once
// Start-up: the data directory, the single running instance, and unlocking the vault with its
// key, asking the user through native message boxes when the key is missing or unusable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tl/store/keystore.hpp"
#include "tl/store/vault.hpp"

namespace tl::desktop {

inline constexpr char kAppId[] = "org.tessaline.desktop";
inline constexpr char kProductName[] = "Tessaline";

namespace startup {

enum class Level { info, error };
enum class Answer { try_again, quit, start_fresh };

// The message boxes start-up may show; the platform draws them, tests answer them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A box titled "Tessaline" with `text` and one OK button.
  virtual void tell(Level level, const std::string& text) = 0;
  // The warning unreadable_text(detail) with "Try again", "Quit", "Start fresh".
  virtual Answer ask_unreadable(const std::string& detail) = 0;
  // The warning plain_file_text(reason) with "Continue anyway", "Quit"; true to continue.
  virtual bool ask_plain_file(const std::string& reason) = 0;
};

std::string unreadable_text(const std::string& detail);
std::string plain_file_text(const std::string& reason);

// The open vault and its key.
struct Unlocked {
  store::Vault vault;
  store::VaultKey key;
};

using Lookup = std::function<store::KeyLookup()>;

// Whole seconds since the Unix epoch (0 before it).
uint64_t stamp();

// The key loop: looks the key up and opens the vault at `vault_path`, asking through
// `dialogs` when something is wrong. Nothing means the user chose to quit or a message was
// shown already. `key_file` is where a key is kept on a system without a credential store.
std::optional<Unlocked> unlock(const std::filesystem::path& vault_path,
                               const std::filesystem::path& key_file, const Lookup& lookup,
                               Dialogs& dialogs, const std::function<uint64_t()>& clock = stamp);

// Sets the old vault aside, makes a new key in `store` and opens a new vault.
std::optional<Unlocked> fresh(const std::filesystem::path& vault_path, const store::Store& store,
                              Dialogs& dialogs, uint64_t now);

// $APPDATA/<id> when APPDATA is set, else $XDG_DATA_HOME/<id>, else ~/.local/share/<id>,
// else ./<id>.
std::filesystem::path data_dir(const std::string& app_id);

}  // namespace startup
}  // namespace tl::desktop
