#pragma once
// The main window: a GTK window holding the WebKit webview that shows the embedded web UI,
// with the bridge the page calls through `lwDesktop`.

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tl/desktop/bridge.hpp"
#include "tl/desktop/tls_trust.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tl::desktop::platform {

struct WindowOptions {
  bool automation = false;             // let WebKit's WebDriver control the view
  std::filesystem::path data_dir;      // the view's own website data lives below it
  std::string default_server;          // https origin the page may connect to; empty for any
  bool hardware_acceleration = false;  // GPU compositing; off, the view draws on the CPU
};

// Made before the vault is open, so WebKit's processes start while the key is looked up; the
// page's calls wait until start() hands over the open vault, and the window shows only then.
class MainWindow {
 public:
  MainWindow(boost::asio::thread_pool& pool, const WindowOptions& options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Serves the page's calls from `shared` (waiting ones first) and shows the window.
  void start(Shared& shared);
  // Lets the web view accept this certificate for its host (checked by the caller).
  void allow_certificate(const tls_trust::Allowed& allowed);
  // Shows the window and brings it to the front (main thread).
  void present();
  // Visible, not minimised and holding the keyboard focus; safe from any thread.
  bool focused() const { return focused_.load(); }
  // Lets the page save what it has not saved yet, then ends the main loop (main thread).
  void quit_after_flush();

 private:
  friend struct Callbacks;

  struct Waiting {
    void* pending;
    std::string method;
    nlohmann::json args;
  };

  Shared* shared_ = nullptr;  // set by start() (main thread)
  std::vector<Waiting> waiting_;
  boost::asio::thread_pool& pool_;
  std::string secret_;         // per-launch token known only to the injected script
  std::string committed_uri_;  // the view's committed address (main thread)
  std::string csp_;            // the policy sent with every page
  std::atomic<bool> focused_{false};
  bool has_focus_ = false;
  bool first_paint_traced_ = false;
  bool minimised_ = false;
  bool quitting_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace tl::desktop::platform
