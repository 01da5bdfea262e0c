// tessaline: the desktop host. Finds the data directory, makes sure it is the only instance,
// unlocks the vault, and shows the main window with the web UI until the user quits.
#include <gtk/gtk.h>

#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/linux/gtk_dialogs.hpp"
#include "platform/linux/main_window.hpp"
#include "tl/desktop/instance.hpp"
#include "tl/desktop/options.hpp"
#include "tl/desktop/startup.hpp"
#include "tl/desktop/tls_trust.hpp"
#include "tl/desktop/trace.hpp"
#include "tl/media/engine.hpp"
#include "tl/store/credential_store.hpp"
#include "tl/store/secure_storage.hpp"
#include "tl/store/server_host.hpp"

#ifndef TL_DEFAULT_SERVER
#define TL_DEFAULT_SERVER ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace tl::desktop;

constexpr std::chrono::milliseconds kCertificateTimeout(3000);

gboolean present_window(gpointer data) {
  static_cast<platform::MainWindow*>(data)->present();
  return G_SOURCE_REMOVE;
}

// Fetches and checks a server's certificate against the private authority, in the background.
std::future<std::optional<tls_trust::Allowed>> check_in_background(
    std::string server_host, std::shared_ptr<const tls_trust::Authorities> authorities) {
  return std::async(std::launch::async, [host = std::move(server_host), authorities] {
    std::string error;
    auto allowed = tls_trust::check_server(host, *authorities, kCertificateTimeout, error);
    if (!allowed) std::fprintf(stderr, "trust: %s not trusted: %s\n", host.c_str(), error.c_str());
    return allowed;
  });
}

}  // namespace

int main(int argc, char** argv) {
  ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  // GTK's own options (--display, ...) leave argv here; no display is opened yet.
  (void)gtk_parse_args(&argc, &argv);
  const auto parsed = options::parse(std::vector<std::string>(argv + 1, argv + argc),
                                     options::process_environment, TL_DEFAULT_SERVER);
  if (parsed.error) {
    std::fprintf(stderr, "tessaline: %s\n", parsed.error->c_str());
    return 2;
  }
  const options::Options& opts = parsed.options;
  if (opts.help) {
    std::fputs(options::usage().c_str(), stdout);
    return 0;
  }
  trace::enable(opts.startup_trace);
  trace::mark("main");
  if (!opts.automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  if (!opts.hardware_acceleration) {
    // Everything drawn on the CPU: WebKit paints without GPU contexts, and GTK does not probe
    // OpenGL for its visuals. Together about 100 MB less with software GL, and a faster start.
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("GDK_GL", "disable", 0);
  }

  // Trust for a private authority is only ever what was asked for, and only for the servers
  // this run talks to: the default server now, the signed-in account's server once the vault
  // is open. Their certificates are checked while the rest of start-up goes on.
  std::shared_ptr<const tls_trust::Authorities> authorities;
  std::vector<std::future<std::optional<tls_trust::Allowed>>> checks;
  std::optional<std::string> default_host;
  if (!opts.default_server.empty()) default_host = tl::server::https_host(opts.default_server);
  if (opts.trust_ca) {
    std::string error;
    auto loaded = tls_trust::load(*opts.trust_ca, error);
    if (!loaded) {
      std::fprintf(stderr, "tessaline: --trust-ca: %s\n", error.c_str());
      return 2;
    }
    authorities = std::make_shared<const tls_trust::Authorities>(std::move(*loaded));
    if (default_host) checks.push_back(check_in_background(*default_host, authorities));
  }

  const std::vector<std::string> args(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tessaline: no display available; run it inside a desktop session (DISPLAY)\n",
               stderr);
    return 1;
  }
  trace::mark("display open");
  platform::GtkDialogs dialogs;

  const fs::path dir = opts.data_dir ? *opts.data_dir : startup::data_dir(kAppId);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    dialogs.tell(startup::Level::error, "Couldn't create " + dir.string() + ": " + ec.message());
    return 0;
  }

  auto acquired = instance::acquire(dir, args);
  switch (acquired.outcome) {
    case instance::Outcome::locked:
      break;
    case instance::Outcome::not_answering:
      dialogs.tell(startup::Level::info,
                   std::string(kProductName) +
                       " is already running but isn't answering.\n\nQuit it (right-click its "
                       "tray icon \u203a Quit) and start it again.");
      return 0;
    case instance::Outcome::nudged:
    case instance::Outcome::cannot_open:
      return 0;
  }
  trace::mark("instance locked");

  // The key is looked up on a worker thread while WebKit starts its processes for the window
  // (which stays hidden until the vault is open); later lookups of the key loop run here.
  // The GIO types both threads create first are registered here, before the worker starts: a
  // type registered on the worker while WebKit initialises a class on this thread (holding the
  // type system's lock) deadlocked both (seen with GTask).
  g_type_ensure(G_TYPE_TASK);
  g_type_ensure(G_TYPE_CANCELLABLE);
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  g_type_ensure(G_TYPE_SOCKET_LISTENER);
  g_type_ensure(G_TYPE_SOCKET_CLIENT);
  auto credentials = tl::store::system_credential_store();
  auto lookup = [&] { return tl::store::keystore::lookup(*credentials, kAppId, dir); };
  std::future<tl::store::KeyLookup> first_lookup = std::async(std::launch::async, [&] {
    auto found = lookup();
    g_main_context_wakeup(nullptr);
    return found;
  });

  boost::asio::thread_pool pool(4);
  platform::WindowOptions window_options;
  window_options.automation = opts.automation;
  window_options.data_dir = dir;
  window_options.default_server = opts.default_server;
  // WebDriver's screenshots need WebKit's own choice of compositing (still on the CPU here).
  window_options.hardware_acceleration = opts.hardware_acceleration || opts.automation;
  platform::MainWindow window(pool, window_options);

  auto unlocked = startup::unlock(
      dir / "vault.db", dir / "vault.key",
      [&] {
        if (!first_lookup.valid()) return lookup();
        while (first_lookup.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          g_main_context_iteration(nullptr, TRUE);
        }
        return first_lookup.get();
      },
      dialogs);
  if (!unlocked) return 0;
  trace::mark("vault open");

  Shared shared(TL_VERSION, std::move(unlocked->vault), std::move(unlocked->key));
  shared.default_server = opts.default_server;
  shared.setup_invite = opts.setup_invite;
  shared.media = [](std::string_view method,
                    const nlohmann::json& call_args) -> std::optional<CallResult> {
    if (!tl::media::engine::is_sound_call(method)) return std::nullopt;
    auto reply = tl::media::engine::call(method, call_args);
    if (reply.error) return CallResult{std::nullopt, std::move(*reply.error)};
    return CallResult{std::move(reply.value), {}};
  };
  if (authorities) {
    std::optional<std::string> saved;
    {
      std::lock_guard lock(shared.core_mutex);
      saved = tl::store::secure::saved_server_host(shared.core.vault);
    }
    if (saved && saved != default_host) checks.push_back(check_in_background(*saved, authorities));
  }

  // The page learns of a server only through calls answered after this point.
  for (auto& check : checks) {
    if (auto allowed = check.get()) window.allow_certificate(*allowed);
  }
  window.start(shared);
  shared.focused = [&window] { return window.focused(); };
  {
    instance::Listener listener(dir, [&window] { g_idle_add(present_window, &window); });
    trace::mark("main loop");
    gtk_main();
  }
  shared.focused = [] { return false; };
  pool.join();
  return 0;
}
