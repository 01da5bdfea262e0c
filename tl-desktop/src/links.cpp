/*
 * Judges URLs with GLib's parser. is_app_url accepts only the app's own scheme and host, with no
 * port and no credentials. open_link hands an http or https link to the default browser after a
 * one-minute rate check. Both reject text that does not parse or that carries credentials.
 */
#include "tl/desktop/links.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <memory>

namespace tl::desktop {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriDeleter>;

Uri parse(std::string_view text) {
  const std::string copy(text);
  if (copy.size() != text.size()) return nullptr;  // an embedded NUL
  // G_URI_FLAGS_ENCODED leaves percent-escapes in place, so each part is compared as it was
  // written.
  return Uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool has_credentials(GUri* uri) {
  const char* user = g_uri_get_user(uri);
  const char* password = g_uri_get_password(uri);
  const char* userinfo = g_uri_get_userinfo(uri);
  // An empty user or userinfo counts as none, but any password, even an empty one, counts as a
  // credential.
  return (user && *user) || password || (userinfo && *userinfo);
}

}  // namespace

namespace window {

bool is_app_url(std::string_view url) {
  const Uri uri = parse(url);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // Scheme and host are compared without regard to case. The whole text must also contain no '@'
  // anywhere, including the path and query.
  return scheme != nullptr && g_ascii_strcasecmp(scheme, kAppScheme) == 0 && host != nullptr &&
         g_ascii_strcasecmp(host, kAppHost) == 0 && g_uri_get_port(uri.get()) == -1 &&
         !has_credentials(uri.get()) && url.find('@') == std::string_view::npos;
}

}  // namespace window

namespace preview {

// A sliding one-minute window: stamps 60 s old or older are dropped from the front, then the call
// is refused while limit_ stamps remain. With a limit of 10, if ten links open between 0 s and 5
// s, an eleventh at 30 s is refused, while one at 61 s is allowed because the oldest stamps have
// expired.
bool RateWindow::spend(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  while (!entries_.empty() &&
         std::chrono::duration_cast<std::chrono::seconds>(now - entries_.front()).count() >= 60) {
    entries_.pop_front();
  }
  if (entries_.size() >= limit_) return false;
  entries_.push_back(now);
  return true;
}

std::optional<std::string> open_link(std::string_view url, RateWindow& window,
                                     const std::function<bool(const std::string&)>& launch) {
  const Uri uri = parse(url);
  if (!uri) return "not a web link";
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                         g_ascii_strcasecmp(scheme, "https") == 0);
  if (!web || host == nullptr || *host == '\0' || has_credentials(uri.get())) {
    return "not a web link";
  }
  // The rate is checked only after the URL passes, so rejected text uses up nothing.
  if (!window.spend()) return "too many links opened at once; try again in a minute";
  // The browser gets GLib's re-serialised form of the parsed URI, not the text as given.
  std::unique_ptr<char, decltype(&g_free)> normalized(g_uri_to_string(uri.get()), g_free);
  if (!launch(normalized.get())) return "couldn't open the browser";
  return std::nullopt;
}

std::optional<std::string> open_link(std::string_view url) {
  // One window of 10 per minute, shared by every caller in the process.
  static RateWindow window(10);
  return open_link(url, window, [](const std::string& address) {
    return g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr) != FALSE;
  });
}

}  // namespace preview
}  // namespace tl::desktop
