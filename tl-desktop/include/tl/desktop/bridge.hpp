#pragma once
// The command bridge: every call the page makes arrives here as a method name and a JSON
// argument object, and leaves as a JSON value or one error string.

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tl/engine/calls.hpp"
#include "tl/engine/linking.hpp"
#include "tl/store/keystore.hpp"
#include "tl/store/vault.hpp"

namespace tl::desktop {

using CallResult = engine::calls::CallResult;

// The open vault and its key, the provisioning record and the allowed server move. Every
// access holds Shared::core_mutex for the duration of one operation.
struct Core {
  store::Vault vault;
  store::VaultKey key;
  engine::Linking linking;
  std::optional<std::string> allowed_move;
};

// What every call can reach. Created once at start-up, never replaced.
struct Shared {
  Shared(std::string version_text, store::Vault vault, store::VaultKey key)
      : version(std::move(version_text)), core{std::move(vault), std::move(key), {}, {}} {}

  std::string version;
  // What the setup screen offers (appInfo): the default server's https origin and an invite
  // code; empty when not configured.
  std::string default_server;
  std::string setup_invite;
  std::mutex core_mutex;
  Core core;
  // The window's focus state (main thread); false when unknown.
  std::function<bool()> focused = [] { return false; };
  // The media engine's call entry: nothing when it does not serve the method.
  std::function<std::optional<CallResult>(std::string_view, const nlohmann::json&)> media;
  // Reads the device name's source; replaceable in tests.
  std::string hostname_file = "/etc/hostname";
};

namespace bridge {

// Where a method is served, in the order the names are matched.
enum class Route {
  direct,        // the command's own task: updates, saving, server moves
  media,         // the media and video engines
  direct_other,  // tray, links, previews, streams, pasted pictures
  handle,        // bridge::handle on the blocking pool (and from there the engine)
};

Route route(std::string_view method);

// Serves one call completely (the caller has moved it to a worker thread).
CallResult call(Shared& shared, std::string_view method, const nlohmann::json& args);

// The blocking methods of the bridge itself; every other name goes to the engine inside one
// vault transaction ("unknown call" when the engine does not serve it either).
CallResult handle(Shared& shared, std::string_view method, const nlohmann::json& args);

// "Linux · <host name>", at most 40 characters.
std::string device_name(const std::string& hostname_file);

}  // namespace bridge
}  // namespace tl::desktop
