/*
 * Picks how the vault is opened at start from a key lookup: open it with the key found, make a new
 * key and vault when neither exists, or ask the user through Dialogs to try again, quit or start
 * fresh. unlock loops and repeats the lookup after each "try again" until a vault is open or it
 * returns nullopt. Starting fresh sets the old key and vault aside under one timestamp and then
 * makes new ones. The file also builds the dialogs' message texts and picks the per-user data
 * directory.
 */
#include "tl/desktop/startup.hpp"

#include <chrono>
#include <cstdlib>

namespace tl::desktop::startup {
namespace {

namespace fs = std::filesystem;
using store::KeyLookup;

// Only the first `{}` is replaced, so nested calls fill placeholders left to right: fill("a {} b
// {}", "x") gives "a x b {}". Text without `{}` comes back unchanged.
std::string fill(std::string text, const std::string& value) {
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// keystore::create sits outside the try, so a key that cannot be made throws to the caller. A
// vault that cannot be opened is reported here, and the new key is kept anyway.
std::optional<Unlocked> open_new(const fs::path& vault_path, const store::Store& store,
                                 Dialogs& dialogs) {
  store::VaultKey key = store::keystore::create(store);
  try {
    auto vault = store::Vault::open(vault_path, key.key.view());
    return Unlocked{std::move(vault), std::move(key)};
  } catch (const std::exception& e) {
    dialogs.tell(Level::error, fill("Couldn't create the vault: {}", e.what()));
    return std::nullopt;
  }
}

}  // namespace

std::string unreadable_text(const std::string& detail) {
  return fill(
      "Couldn't unlock this computer's saved keys.\n\n{}\n\nIf your keyring is locked or still "
      "starting, unlock it and try again. Starting fresh keeps the old file aside and you set up "
      "this computer again.",
      detail);
}

std::string plain_file_text(const std::string& reason) {
  // The inner call fills the first placeholder with the reason, and the outer one fills the next
  // with the product name.
  return fill(fill("No secure key storage found ({}).\n\nThis computer has no keyring (GNOME "
                   "Keyring / KWallet) available, so {} can't protect the key to your chats "
                   "with it. Install and unlock a keyring (e.g. gnome-keyring) and restart, or "
                   "continue and keep the key in a file only your user can read.",
                   reason),
              kProductName);
}

// Whole seconds since the epoch; a clock set before the epoch gives 0 instead of wrapping.
uint64_t stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// The old file is moved aside first; if that fails nothing has changed and no key is made. `now`
// is the same stamp used to keep the old key aside.
std::optional<Unlocked> fresh(const fs::path& vault_path, const store::Store& store,
                              Dialogs& dialogs, uint64_t now) {
  try {
    store::Vault::set_aside(vault_path, now);
  } catch (const std::exception& e) {
    dialogs.tell(Level::error,
                 fill(fill(fill("Couldn't move the old file aside ({}).\n\n{}\n\nNothing was "
                                "changed. Close other programs using it and start {} again.",
                                vault_path.string()),
                           e.what()),
                      kProductName));
    return std::nullopt;
  }
  try {
    store::VaultKey key = store::keystore::create(store);
    auto vault = store::Vault::open(vault_path, key.key.view());
    return Unlocked{std::move(vault), std::move(key)};
  } catch (const std::exception& e) {
    dialogs.tell(Level::error, fill("Couldn't start fresh: {}", e.what()));
    return std::nullopt;
  }
}

// Each pass calls lookup() again, so "try again" re-reads the key store. fs::exists with an error
// code answers false when it cannot tell, so such a vault counts as absent.
std::optional<Unlocked> unlock(const fs::path& vault_path, const fs::path& key_file,
                               const Lookup& lookup, Dialogs& dialogs,
                               const std::function<uint64_t()>& clock) {
  const std::string without_store =
      fill("Without a working key store nothing can be saved. Unlock or fix it and start {} again.",
           kProductName);
  for (;;) {
    KeyLookup found = lookup();
    std::error_code ec;
    const bool vault_exists = fs::exists(vault_path, ec);
    switch (found.kind) {
      case KeyLookup::Kind::found: {
        try {
          auto vault = store::Vault::open(vault_path, found.key->key.view());
          return Unlocked{std::move(vault), std::move(*found.key)};
        } catch (const std::exception& e) {
          // Start fresh breaks out of this switch to the keep-aside steps below; the other two
          // answers leave unlock here.
          switch (dialogs.ask_unreadable(e.what())) {
            case Answer::try_again:
              continue;
            case Answer::quit:
              return std::nullopt;
            case Answer::start_fresh:
              break;
          }
        }
        // The clock is read once, so the old key and the old vault are set aside under the same
        // stamp.
        const uint64_t now = clock();
        try {
          found.key->keep_aside(now);
        } catch (const std::exception& e) {
          dialogs.tell(
              Level::error,
              fill("Couldn't keep the old key aside ({}). Nothing was changed.", e.what()));
          return std::nullopt;
        }
        return fresh(vault_path, found.key->store, dialogs, now);
      }
      // No key and no vault means a first run, so a new pair is made; if the key cannot be made,
      // any answer but "try again" quits. A vault whose key is missing goes to the user instead.
      case KeyLookup::Kind::missing:
        if (!vault_exists) {
          try {
            return open_new(vault_path, found.store, dialogs);
          } catch (const std::exception& e) {  // the key could not be created
            if (dialogs.ask_unreadable(fill("The key store said: {}", e.what())) ==
                Answer::try_again) {
              continue;
            }
            return std::nullopt;
          }
        }
        switch (dialogs.ask_unreadable("The key for this computer's saved data is missing.")) {
          case Answer::try_again:
            continue;
          case Answer::quit:
            return std::nullopt;
          case Answer::start_fresh:
            return fresh(vault_path, found.store, dialogs, clock());
        }
        return std::nullopt;
      // Without secure storage, a first run may keep the key in `key_file` if the user agrees. An
      // existing vault falls through and is handled like an unavailable store, where starting
      // fresh only explains why nothing can be saved and then quits.
      case KeyLookup::Kind::no_secure_storage:
        if (!vault_exists) {
          if (!dialogs.ask_plain_file(found.message)) return std::nullopt;
          try {
            return open_new(vault_path, store::Store::file(key_file), dialogs);
          } catch (const std::exception& e) {
            dialogs.tell(Level::error, fill("Couldn't create the vault: {}", e.what()));
            return std::nullopt;
          }
        }
        [[fallthrough]];
      case KeyLookup::Kind::unavailable:
        switch (dialogs.ask_unreadable(fill("The key store said: {}", found.message))) {
          case Answer::try_again:
            continue;
          case Answer::quit:
            return std::nullopt;
          case Answer::start_fresh:
            dialogs.tell(Level::error, without_store);
            return std::nullopt;
        }
        return std::nullopt;
    }
  }
}

// Variables set to an empty string count as unset. Checked in order APPDATA, XDG_DATA_HOME, then
// HOME; with only HOME=/home/u and app_id "x" the result is /home/u/.local/share/x, and with none
// set it is ./x.
fs::path data_dir(const std::string& app_id) {
  auto non_empty = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char* appdata = non_empty("APPDATA")) return fs::path(appdata) / app_id;
  if (const char* xdg = non_empty("XDG_DATA_HOME")) return fs::path(xdg) / app_id;
  if (const char* home = non_empty("HOME")) return fs::path(home) / ".local/share" / app_id;
  return fs::path(".") / app_id;
}

}  // namespace tl::desktop::startup
