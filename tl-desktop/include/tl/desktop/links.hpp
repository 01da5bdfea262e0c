#pragma once
// Which addresses belong to the app itself, and opening outside links in the browser.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tl::desktop {

inline constexpr char kAppScheme[] = "app";
inline constexpr char kAppHost[] = "localhost";
inline constexpr char kAppStart[] = "app://localhost/index.html";

namespace window {

// True for app://localhost/... with no port, user name or password (any path, query or
// fragment): the only origin the webview may show and the bridge may answer.
bool is_app_url(std::string_view url);

}  // namespace window

namespace preview {

// Instants in arrival order; an entry leaves once it is 60 whole seconds old.
class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateWindow(size_t limit) : limit_(limit) {}
  // Records `now` and answers true when fewer than `limit` entries remain in the window.
  bool spend(Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  std::deque<Clock::time_point> entries_;
  size_t limit_;
};

// Opens an http or https address in the default browser without waiting for it; at most 10
// in any 60 s. Nothing on success, else the error text. `launch` opens a normalized address
// and answers false when the browser could not be started.
std::optional<std::string> open_link(std::string_view url, RateWindow& window,
                                     const std::function<bool(const std::string&)>& launch);

// The process-wide link-opening window and the system's launcher.
std::optional<std::string> open_link(std::string_view url);

}  // namespace preview
}  // namespace tl::desktop
