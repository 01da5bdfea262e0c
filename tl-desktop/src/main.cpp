// tessaline: the desktop host. Finds the data directory, makes sure it is the only instance,
// unlocks the vault, and shows the main window with the web UI until the user quits.
#include <gtk/gtk.h>

#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/gtk_dialogs.hpp"
#include "platform/linux/main_window.hpp"
#include "tl/desktop/instance.hpp"
#include "tl/desktop/startup.hpp"
#include "tl/media/engine.hpp"
#include "tl/store/credential_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tl::desktop;

struct Options {
  bool automation = false;
  std::optional<fs::path> data_dir;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      o.automation = true;
    } else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      o.data_dir = argv[++i];
    } else if (std::strncmp(argv[i], "--data-dir=", 11) == 0) {
      o.data_dir = argv[i] + 11;
    }
  }
  return o;
}

gboolean present_window(gpointer data) {
  static_cast<platform::MainWindow*>(data)->present();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  const Options options = parse(argc, argv);
  if (!options.automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  const std::vector<std::string> args(argv, argv + argc);

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tessaline: no display available; run it inside a desktop session (DISPLAY)\n",
               stderr);
    return 1;
  }
  platform::GtkDialogs dialogs;

  const fs::path dir = options.data_dir ? *options.data_dir : startup::data_dir(kAppId);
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

  auto credentials = tl::store::system_credential_store();
  auto unlocked = startup::unlock(
      dir / "vault.db", dir / "vault.key",
      [&] { return tl::store::keystore::lookup(*credentials, kAppId, dir); }, dialogs);
  if (!unlocked) return 0;

  Shared shared(TL_VERSION, std::move(unlocked->vault), std::move(unlocked->key));
  shared.media = [](std::string_view method,
                    const nlohmann::json& call_args) -> std::optional<CallResult> {
    if (!tl::media::engine::is_sound_call(method)) return std::nullopt;
    auto reply = tl::media::engine::call(method, call_args);
    if (reply.error) return CallResult{std::nullopt, std::move(*reply.error)};
    return CallResult{std::move(reply.value), {}};
  };
  boost::asio::thread_pool pool(4);
  {
    platform::MainWindow window(shared, pool, {options.automation, dir});
    shared.focused = [&window] { return window.focused(); };
    instance::Listener listener(dir, [&window] { g_idle_add(present_window, &window); });
    gtk_main();
    shared.focused = [] { return false; };
  }
  pool.join();
  return 0;
}
