/*
 * Routes a named call from the page to its handler. route sorts a method into one of four groups
 * by fixed name lists, and call dispatches on that group, turning any exception into a failed
 * CallResult. Names in kDirect answer "unknown call" here, media names go to the shared.media
 * callback, and of the kDirectOther names only openLink is answered. All other names reach handle,
 * which answers a few host facts without a lock and serves vault and engine calls while holding
 * shared.core_mutex.
 */
#include "tl/desktop/bridge.hpp"

#include <array>
#include <cstdlib>
#include <fstream>

#include "tl/desktop/links.hpp"
#include "tl/engine/args.hpp"
#include "tl/store/secure_storage.hpp"

namespace tl::desktop::bridge {
namespace {

using nlohmann::json;

// A linear scan is enough, since the lists are short and fixed.
template <size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 6> kDirect = {"updateCheck",    "saveProgress",
                                                     "updateInstall",  "updateDownload",
                                                     "saveAttachment", "allowServerMove"};
constexpr std::array<std::string_view, 21> kMedia = {
    "audioDevices",  "audioPtt",    "audioRecordCancel", "audioRecordStart", "audioRecordStop",
    "audioSettings", "audioStatus", "audioTestSound",    "audioTestStart",   "audioTestStop",
    "callStart",     "callHangup",  "callMute",          "callSpeaker",      "callStatus",
    "videoStart",    "videoShare",  "videoStatus",       "videoReport",      "videoStop",
    "videoCaps"};
constexpr std::array<std::string_view, 9> kDirectOther = {
    "unread",      "closeNow",     "openLink",      "streamOpen",    "closeAction",
    "pastedImage", "fetchPreview", "showDownloads", "setCloseAction"};

CallResult ok(json value) {
  return CallResult{std::move(value), {}};
}
CallResult fail(std::string error) {
  return CallResult{std::nullopt, std::move(error)};
}

CallResult unknown() {
  return fail("unknown call");
}

// Only openLink is served here. Its url argument is read with a limit of 2048 and passed to the
// rate-limited preview::open_link, and any error text that comes back becomes the failure.
CallResult direct_other(std::string_view method, const json& args) {
  if (method == "openLink") {
    const std::string url = engine::args::str_arg(args, "url", 2048);
    if (auto error = preview::open_link(url)) return fail(*error);
    return ok(nullptr);
  }
  return unknown();
}

// Strips ASCII whitespace from both ends; an empty or all-whitespace string gives "".
std::string trimmed(std::string s) {
  const auto space = " \t\r\n\v\f";
  const auto begin = s.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

}  // namespace

// The lists are checked in the order kDirect, kMedia, kDirectOther. Any name in none of them,
// including an empty one, goes to handle.
Route route(std::string_view method) {
  if (one_of(method, kDirect)) return Route::direct;
  if (one_of(method, kMedia)) return Route::media;
  if (one_of(method, kDirectOther)) return Route::direct_other;
  return Route::handle;
}

// Takes the name from at most 256 bytes of hostname_file, then from HOSTNAME, and falls back to
// "computer" when both are empty after trimming.
std::string device_name(const std::string& hostname_file) {
  std::string name;
  if (std::ifstream in(hostname_file); in) {
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    name = trimmed(text);
  }
  if (name.empty()) {
    if (const char* env = std::getenv("HOSTNAME")) name = trimmed(env);
  }
  if (name.empty()) name = "computer";
  std::string value = "Linux \xC2\xB7 " + name;
  // Cut to the first 40 characters (code points), never inside one.
  size_t chars = 0, i = 0;
  // The loop stops at the first byte of the 41st character, so resize keeps 40 whole characters.
  // For example, a 50-byte all-ASCII value stops at i = 40.
  for (; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > 40) break;
  }
  value.resize(i);
  return value;
}

CallResult handle(Shared& shared, std::string_view method, const json& args) {
  if (method == "appInfo") {
    json info = {{"version", shared.version}, {"platform", "linux"}};
    if (!shared.default_server.empty()) info["defaultServer"] = shared.default_server;
    if (!shared.setup_invite.empty()) info["setupInvite"] = shared.setup_invite;
    return ok(std::move(info));
  }
  if (method == "deviceName") return ok({{"value", device_name(shared.hostname_file)}});
  if (method == "focused") return ok(shared.focused());
  if (method == "setSecureScreen") return ok(nullptr);

  // Everything below touches the vault or the linking state, so it runs under core_mutex; the
  // answers above need neither.
  std::lock_guard lock(shared.core_mutex);
  Core& core = shared.core;
  if (method == "secureGet") return ok(store::secure::get(core.vault, args));
  if (method == "secureSet") return ok(store::secure::set(core.vault, core.allowed_move, args));
  if (method == "secureRemove") return ok(store::secure::remove(core.vault, args));
  if (method == "forgetServerMove") {
    core.allowed_move.reset();
    return ok(nullptr);
  }
  if (method == "wipe") {
    core.linking.reset();
    core.allowed_move.reset();
    // Linking and the allowed move are cleared before the vault is wiped with the key's store and
    // key.
    core.vault.wipe(core.key.store, core.key.key);
    return ok(nullptr);
  }
  return engine::calls::engine_call(core.vault, core.linking, method, args);
}

CallResult call(Shared& shared, std::string_view method, const json& args) {
  try {
    switch (route(method)) {
      case Route::direct:
        return unknown();
      case Route::media: {
        if (!shared.media) return unknown();
        // Only callStart and videoStart get the session added. Other media names go to
        // shared.media with the args as sent, and an empty reply from it is reported as an unknown
        // call.
        if (method != "callStart" && method != "videoStart") {
          if (auto result = shared.media(method, args)) return std::move(*result);
          return unknown();
        }
        // Calls always use the signed-in account's server and token, whatever the page sent.
        std::optional<store::secure::SavedSession> session;
        {
          std::lock_guard lock(shared.core_mutex);
          // The session is read under core_mutex, and the lock is released before the media call
          // runs.
          session = store::secure::saved_session(shared.core.vault);
        }
        if (!session) return fail("this computer isn't signed in");
        // Args that are not an object are replaced by an empty object so that host and token can
        // be set. Any host or token the page sent is overwritten.
        json with_session = args.is_object() ? args : json::object();
        with_session["host"] = session->host;
        with_session["token"] = session->token;
        if (auto result = shared.media(method, with_session)) return std::move(*result);
        return unknown();
      }
      case Route::direct_other:
        return direct_other(method, args);
      case Route::handle:
        return handle(shared, method, args);
    }
    // Reached only if route gives a value outside the four cases.
    return unknown();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("internal error: unknown failure");
  }
}

}  // namespace tl::desktop::bridge
