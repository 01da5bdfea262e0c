// tl-empty-webview: the platform's floor for start-up time and memory. One GTK window with one
// WebKit web view showing a tiny page, built like the app's window but with nothing else;
// it reports its first frame the way the app does (TESSALINE_STARTUP_TRACE=1).
//
//   tl-empty-webview [--cache-model=viewer|browser|none] [--memory-limit=MiB]
//                    [--no-acceleration] [--on-demand] [--shared-data]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tl/desktop/trace.hpp"

namespace {

namespace trace = tl::desktop::trace;

// A minimal document whose black background matches the view's own background colour set in main.
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>empty</title></head>"
    "<body style=\"background:#000;color:#fff\">empty</body></html>";

// Filled from the command line; with no options it uses the document-viewer cache model, WebKit's
// own memory limit, the default acceleration policy and a private data manager.
struct Settings {
  WebKitCacheModel cache = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
  unsigned memory_limit_mib = 0;  // 0: WebKit's own default
  bool no_acceleration = false;
  bool on_demand = false;
  bool shared_data = false;  // the default website data manager instead of a private one
};

// Completion of the script started in load_changed: the value is the page's clock in milliseconds
// since the epoch when the frame came; a failed call returns null and records nothing.
void traced_frame(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  trace::mark_at_epoch("first frame", jsc_value_to_double(value));
  g_object_unref(value);
}

// Marks the commit and the finished load, then asks the page to resolve on its next animation
// frame, which stands for the first frame the way the app measures it.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) trace::mark("page committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  trace::mark("page loaded");
  // The length -1 marks a NUL-terminated body; no arguments, script world, source URI or
  // cancellable are given.
  webkit_web_view_call_async_javascript_function(
      view,
      "return await new Promise((r) => requestAnimationFrame(() => r(performance.timeOrigin + "
      "performance.now())));",
      -1, nullptr, nullptr, nullptr, nullptr, traced_frame, nullptr);
}

}  // namespace

// Parses options, opens the display, builds the data manager, web context, view and window in that
// order with a trace mark after each step, then loads the page and runs the main loop.
int main(int argc, char** argv) {
  trace::enable(true);
  trace::mark("main");
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cache-model=browser") {
      s.cache = WEBKIT_CACHE_MODEL_WEB_BROWSER;
    } else if (arg == "--cache-model=viewer") {
      s.cache = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    } else if (arg == "--cache-model=none") {
      s.cache = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    } else if (arg.starts_with("--memory-limit=")) {
      // 15 is the length of "--memory-limit="; text that is not a number yields 0, which keeps
      // WebKit's default.
      s.memory_limit_mib = static_cast<unsigned>(std::strtoul(arg.c_str() + 15, nullptr, 10));
    } else if (arg == "--no-acceleration") {
      s.no_acceleration = true;
    } else if (arg == "--on-demand") {
      s.on_demand = true;
    } else if (arg == "--shared-data") {
      s.shared_data = true;
    } else {
      // An unknown option ends the run with status 2 before any display is opened.
      std::fprintf(stderr, "tl-empty-webview: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  // The checking variant returns false without a display, so the tool can exit with status 1
  // instead of aborting.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tl-empty-webview: no display available\n", stderr);
    return 1;
  }
  trace::mark("display open");
  WebKitMemoryPressureSettings* pressure = nullptr;
  // Only with a limit given; the same settings go to the network process here and to the web
  // context below.
  if (s.memory_limit_mib != 0) {
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, s.memory_limit_mib);
    // Set before the data manager below is made, as WebKitGTK requires for this setting.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);  // network process
  }
  WebKitWebsiteDataManager* manager = nullptr;
  // With --shared-data the manager stays null, so the context is made without a data manager of
  // its own.
  if (!s.shared_data) {
    // Below the user's cache directory (measure.mjs gives every run a home of its own).
    const std::string dir = std::string(g_get_user_cache_dir()) + "/tl-empty-webview";
    const std::string data = dir + "/data", cache = dir + "/cache";
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  // Released as soon as the context is made; the context has been given both.
  if (manager != nullptr) g_object_unref(manager);
  if (pressure != nullptr) webkit_memory_pressure_settings_free(pressure);
  trace::mark("web context made");
  webkit_web_context_set_cache_model(context, s.cache);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  if (s.on_demand) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  }
  // Applied after --on-demand, so when both options are given, acceleration is never used.
  if (s.no_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  trace::mark("web view made");
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "empty");
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends gtk_main, after which the context is released and main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  trace::mark("window shown");
  gtk_main();
  g_object_unref(context);
  return 0;
}
