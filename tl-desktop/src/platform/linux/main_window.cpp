/*
 * Builds a GTK top-level window around a WebKit view that shows the embedded UI from the app
 * scheme, and relays the page's `lwDesktop` calls to the bridge on the thread pool. The
 * constructor makes a per-launch secret, injects the bridge script carrying it, and registers the
 * `lw` message handler. Each message is checked against that secret and the committed page
 * address, then either queued in `waiting_` until start() hands over `Shared`, or posted to the
 * pool and answered back on the main loop. Closing asks the page to save within a time limit, and
 * the GTK loop ends once. Focus and minimised state fold into an atomic flag that other threads
 * read.
 */
#include "main_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include <cstdio>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/desktop/assets.hpp"
#include "tl/desktop/links.hpp"
#include "tl/desktop/startup.hpp"
#include "tl/desktop/trace.hpp"
#include "tl/engine/request.hpp"

namespace tl::desktop::platform {

namespace {

// The largest message the page may post (a secureSet of 50000000 bytes, JSON-escaped).
constexpr size_t kMaxMessage = 120 * 1000 * 1000;

// Before the app quits, the page gets `lw-before-quit`; its listeners hand the work to wait for
// to `event.detail.waitUntil(promise)`.
constexpr const char* kBeforeQuitScript = R"JS(const waits = [];
window.dispatchEvent(new CustomEvent('lw-before-quit', { detail: { waitUntil: (p) => waits.push(p) } }));
await Promise.allSettled(waits);
return true;)JS";
// Upper bound in milliseconds on the page's before-quit work; after it, flush_timed_out ends the
// loop whether or not the page has answered.
constexpr guint kFlushWaitMs = 2000;

// Defines `lwDesktop` before any page script. The secret never passes through code the page
// could replace: the message text is assembled here from captured functions.
std::string bridge_script(const std::string& secret) {
  // The handler and `JSON.stringify` are captured when the script runs at document start, before
  // any page script, so a page that later replaces them cannot change what `call` sends. Each
  // message is one string `{"s":secret,"m":method,"a":args}`. Null args become `{}`, and args that
  // stringify to a non-string (such as a bare function) are rejected. Native errors come back as
  // `Error` objects with a message.
  std::string script = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.lw;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const prefix = '{"s":"SECRET","m":';
  const call = (method, args) => {
    let text;
    try {
      const a = stringify(args == null ? {} : args);
      if (typeof a !== 'string') throw new Error('bad argument');
      text = prefix + stringify(String(method)) + ',"a":' + a + '}';
    } catch (e) {
      return Promise.reject(new Error('bad argument'));
    }
    return post(text).then((value) => value, (e) => {
      throw new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
    });
  };
  Object.defineProperty(window, 'lwDesktop', {
    value: Object.freeze({ platform: 'linux', call }),
    writable: false, configurable: false, enumerable: true,
  });
})();)JS";
  // The template holds exactly one `SECRET`, inside `prefix`, and 6 is its length. The only caller
  // passes a hex string, which needs no escaping inside the JavaScript string literal.
  const auto at = script.find("SECRET");
  script.replace(at, 6, secret);
  return script;
}

}  // namespace

// Static functions handed to GLib, GTK and WebKit as C callbacks; most receive the MainWindow as
// user data, and being a friend they reach its private state.
struct Callbacks {
  // Serves app://localhost/<path> from the embedded assets.
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    // A URL that fails is_app_url, or an asset that does not exist, gets a 404 with a plain "not
    // found" body. Every answer, including the 404, carries the window's CSP, nosniff and
    // no-store.
    const auto* self = static_cast<MainWindow*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<assets::File> file;
    if (window::is_app_url(uri)) file = assets::load(webkit_uri_scheme_request_get_path(request));
    const guint status = file ? 200 : 404;
    if (!file) file = assets::File{"not found", "text/plain; charset=utf-8"};
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    const gsize size = file->body.size();
    // g_bytes_new copies the body, and the memory stream takes its own reference to the bytes, so
    // dropping ours here keeps the data alive for the stream.
    GBytes* bytes = g_bytes_new(file->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response has been handed to the request, so the local references are dropped.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // tlstream, tldrop and tlvideo answer 404 until their services exist.
  static void empty_scheme(WebKitURISchemeRequest* request, gpointer) {
    // An empty stream of declared length 0: these schemes always answer 404 with no body.
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, 404, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // One page call in flight. It holds a reference on the reply and on the JavaScript context until
  // deliver or drop_waiting releases them; `result` is written on a pool thread.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    CallResult result;
  };

  // Runs on the main loop after the pool finishes. The unique_ptr takes ownership, so the Pending
  // is freed on every path. A successful result is dumped to JSON text and rebuilt as a value in
  // the page's own context; G_SOURCE_REMOVE makes this a one-shot.
  static gboolean deliver(gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (p->result.ok()) {
      const std::string text = p->result.value->dump();
      JSCValue* value = jsc_value_new_from_json(p->context, text.c_str());
      webkit_script_message_reply_return_value(p->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(p->reply, p->result.error.c_str());
    }
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    return G_SOURCE_REMOVE;
  }

  // Answers every message: refusals reply at once through `refuse`, and accepted calls reply later
  // through deliver or drop_waiting. Returning TRUE tells WebKit the reply is taken care of.
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    auto refuse = [&](const char* error) {
      webkit_script_message_reply_return_error_message(reply, error);
      return TRUE;
    };
    if (!jsc_value_is_string(value)) return refuse("not allowed");
    // jsc_value_to_string hands back a newly allocated copy, released with g_free once it is in
    // `text`.
    char* raw = jsc_value_to_string(value);
    std::string text(raw);
    g_free(raw);
    // Bounded before parsing: size, and nesting (the message adds one level to the arguments).
    if (text.size() > kMaxMessage || !engine::json_depth_within(text, engine::kMaxJsonDepth + 1)) {
      // The text holds the secret and the call's arguments, so it is wiped before being dropped,
      // on both the rejected and the parsed path.
      crypto::wipe(text.data(), text.size());
      return refuse("bad argument");
    }
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is refused as "not allowed" below.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    crypto::wipe(text.data(), text.size());
    // A missing or wrong secret, or a message from a page whose committed address is not an app
    // URL, gets the same "not allowed" answer.
    if (!message.is_object() || !message.contains("s") || !message["s"].is_string() ||
        !crypto::equal_ct(crypto::as_bytes(message["s"].get_ref<const std::string&>()),
                          crypto::as_bytes(self->secret_)) ||
        !window::is_app_url(self->committed_uri_)) {
      return refuse("not allowed");
    }
    if (!message.contains("m") || !message["m"].is_string()) return refuse("bad argument");
    // References are taken here because the reply and context must outlive this handler while the
    // call waits in the queue or runs on the pool.
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                {}};
    std::string method = message["m"].get<std::string>();
    // A missing "a" becomes an empty object, the same as the script sends for null args.
    nlohmann::json args = message.contains("a") ? message["a"] : nlohmann::json::object();
    // `shared_` stays null until start(), which also serves whatever was queued here.
    if (self->shared_ == nullptr) {
      // The vault is still being opened: the call waits for it.
      self->waiting_.push_back({pending, std::move(method), std::move(args)});
    } else {
      serve(self, pending, std::move(method), std::move(args));
    }
    return TRUE;
  }

  // `shared` is captured by reference, so the Shared handed to start() must outlive every task
  // posted here. The call runs on a pool thread, and g_main_context_invoke with a null context
  // passes the result back to deliver on the default main context.
  static void serve(MainWindow* self, Pending* pending, std::string method, nlohmann::json args) {
    Shared& shared = *self->shared_;
    boost::asio::post(self->pool_,
                      [&shared, pending, method = std::move(method), args = std::move(args)] {
                        pending->result = bridge::call(shared, method, args);
                        g_main_context_invoke(nullptr, deliver, pending);
                      });
  }

  // Gives each queued call an error reply and releases its references, so no call is left
  // unanswered when the window goes away.
  static void drop_waiting(MainWindow* self) {
    for (auto& call : self->waiting_) {
      auto* pending = static_cast<Pending*>(call.pending);
      webkit_script_message_reply_return_error_message(pending->reply, "the vault is closed");
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    }
    self->waiting_.clear();
  }

  // The committed address is what message() checks, so calls are accepted only while the committed
  // page is an app URL. The first-paint probe runs once and only when tracing is on; it polls for
  // the page's `tl-first-screen` mark up to 200 times, 25 ms apart (5 s), and returns [timeOrigin,
  // mark start or -1, first frame time].
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->committed_uri_ = uri ? uri : "";
      trace::mark("page committed");
    }
    if (event == WEBKIT_LOAD_FINISHED && trace::enabled() && !self->first_paint_traced_) {
      self->first_paint_traced_ = true;
      trace::mark("page loaded");
      // The page marks its first screen; a page without that mark counts its first frame.
      webkit_web_view_call_async_javascript_function(view, R"JS(
            const mark = () => performance.getEntriesByName('tl-first-screen')[0];
            const frame = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
            for (let i = 0; i < 200 && !mark(); i++) await new Promise((r) => setTimeout(r, 25));
            const m = mark();
            return [performance.timeOrigin, m ? m.startTime : -1, frame];)JS",
                                                     -1, nullptr, nullptr, nullptr, nullptr,
                                                     traced_paint, nullptr);
    }
  }

  // The page's times are relative to its timeOrigin, so each is added to it to get an epoch time.
  // With origin O, frame 120 and screen -1, this gives navigation start at O and first frame at
  // O+120, and no first-screen mark. A failed script returns null and records nothing.
  static void traced_paint(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
    if (value == nullptr) return;
    if (jsc_value_is_array(value)) {
      auto at = [&](guint i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, i);
        const double number = jsc_value_to_double(item);
        g_object_unref(item);
        return number;
      };
      const double origin = at(0), screen = at(1), frame = at(2);
      trace::mark_at_epoch("page navigation start", origin);
      trace::mark_at_epoch("first frame", origin + frame);
      if (screen >= 0) trace::mark_at_epoch("first screen", origin + screen);
    }
    g_object_unref(value);
  }

  // Responses are left to WebKit's default (FALSE). New-window requests never open a window; only
  // https targets are passed to preview::open_link. Other navigations go ahead only for app URLs,
  // and every other target is ignored.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      if (target.starts_with("https:")) (void)preview::open_link(target);
      return TRUE;
    }
    if (window::is_app_url(target)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // Returning no view means WebKit never makes a second web view.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The window became active or stopped being so; one event for the page per activation.
  static void active_changed(GObject*, GParamSpec*, gpointer data) {
    // `has_focus_` filters out notifications that do not change the state, so `lw-window-front`
    // fires once per activation and never on deactivation.
    auto* self = static_cast<MainWindow*>(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(self->window_)) != FALSE;
    if (active == self->has_focus_) return;
    self->has_focus_ = active;
    update_focus(self);
    if (!active) return;
    webkit_web_view_evaluate_javascript(self->view_,
                                        "window.dispatchEvent(new CustomEvent('lw-window-front'))",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Only the iconified bit is read, so being restored clears `minimised_`. Returning FALSE lets
  // GTK's own handlers still run.
  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    update_focus(self);
    return FALSE;
  }

  // Written only on the main thread; the atomic lets focused() read it from pool threads.
  static void update_focus(MainWindow* self) {
    self->focused_ = self->has_focus_ && !self->minimised_ && gtk_widget_get_visible(self->window_);
  }

  // Returning TRUE keeps GTK from destroying the window; the close instead goes through the page's
  // flush and then ends the loop.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<MainWindow*>(data)->quit_after_flush();
    return TRUE;
  }

  // The script's result, or its failure, is ignored: the loop ends either way.
  static void flushed(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
    if (value != nullptr) g_object_unref(value);
    quit_once();
  }

  static gboolean flush_timed_out(gpointer) {
    std::fputs("window: the page did not finish saving in time; quitting\n", stderr);
    quit_once();
    return G_SOURCE_REMOVE;
  }

  // The static flag makes only the first of flushed, flush_timed_out and view_close end the loop.
  // The timeout still fires after a prompt flush, but by then it does nothing.
  static void quit_once() {
    static bool done = false;
    if (done) return;
    done = true;
    gtk_main_quit();
  }

  // A WebDriver session drives the existing view rather than a new one.
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<MainWindow*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }

  // The view closed itself (WebDriver ends its session this way): the app ends at once.
  static void view_close(WebKitWebView*, gpointer) { quit_once(); }
};

// 32 random bytes hex-encode to a 64-character secret, which is new on each launch.
MainWindow::MainWindow(boost::asio::thread_pool& pool, const WindowOptions& options)
    : pool_(pool), csp_(assets::content_security_policy(options.default_server)) {
  crypto::Bytes token(32);
  crypto::random_bytes(token);
  secret_ = crypto::hex_encode(token);

  // The view's website data and cache live in their own directories under data_dir.
  const std::string data = (options.data_dir / "webview").string();
  const std::string cache = (options.data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  trace::mark("web context made");
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The app scheme is marked secure so its pages count as a secure context. The three other
  // schemes are CORS-enabled and, for now, always answer 404.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, Callbacks::app_scheme, this,
                                         nullptr);
  for (const char* scheme : {"tlstream", "tldrop", "tlvideo"}) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    webkit_web_context_register_uri_scheme(context_, scheme, Callbacks::empty_scheme, this,
                                           nullptr);
  }
  // WebDriver control stays off unless the option asks for it.
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::automation_started),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string script = bridge_script(secret_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The local copy holds the secret and is wiped once the user script has been made from it.
  crypto::wipe(script.data(), script.size());
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The handler is named `lw`, the name the bridge script posts to, and it is registered in the
  // default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lw", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lw",
                   G_CALLBACK(Callbacks::message), this);

  // The content manager is passed in at construction, so the view holds it and the local reference
  // is dropped below.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The page cannot open windows by itself, and developer tools are off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!options.hardware_acceleration) {
    // Compositing on the GPU costs the web process tens of MB more (far more with software
    // GL); the page is a chat window that the CPU draws well.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Black is set on the view and, through CSS, on the window, so both draw the same colour before
  // the page paints.
  const GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, &black);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Callbacks::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(Callbacks::view_close), this);

  trace::mark("web view made");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kProductName);
  // Opens at 460×900 and cannot be shrunk below 360×560.
  gtk_window_set_default_size(GTK_WINDOW(window_), 460, 900);
  GdkGeometry hints{};
  hints.min_width = 360;
  hints.min_height = 560;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Callbacks::active_changed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Callbacks::window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::delete_event), this);

  // The page loads now, but the window is shown only in start().
  webkit_web_view_load_uri(view_, kAppStart);
  trace::mark("page requested");
}

// The page stores what it has not saved yet (it waits at most kFlushWaitMs), then the loop ends.
void MainWindow::quit_after_flush() {
  // `quitting_` turns repeated closes into no-ops. The timer is armed before the script runs, so
  // the loop ends after kFlushWaitMs even if the page never answers.
  if (quitting_) return;
  quitting_ = true;
  g_timeout_add(kFlushWaitMs, Callbacks::flush_timed_out, nullptr);
  webkit_web_view_call_async_javascript_function(view_, kBeforeQuitScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, Callbacks::flushed, nullptr);
}

// The exception is recorded on the web context and lasts as long as the context, which matches
// "for this run" in the notice.
void MainWindow::allow_certificate(const tls_trust::Allowed& allowed) {
  webkit_web_context_allow_tls_certificate_for_host(context_, allowed.certificate.get(),
                                                    allowed.host.c_str());
  std::fprintf(stderr, "trust: accepting the certificate of %s for this run\n",
               allowed.host.c_str());
}

void MainWindow::start(Shared& shared) {
  // `shared_` is set before the queue is drained, so a message arriving from now on is served at
  // once instead of being queued. Queued calls are posted in arrival order, though the pool may
  // run them side by side.
  shared_ = &shared;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& call : waiting) {
    Callbacks::serve(this, static_cast<Callbacks::Pending*>(call.pending), std::move(call.method),
                     std::move(call.args));
  }
  gtk_widget_show_all(window_);
  trace::mark("window shown");
}

MainWindow::~MainWindow() {
  // Queued calls are answered while the view still exists. Destroying the window also destroys the
  // view inside it, and the context reference goes last.
  Callbacks::drop_waiting(this);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (context_ != nullptr) g_object_unref(context_);
}

// Off X11 no server time is available, so GDK_CURRENT_TIME is used.
void MainWindow::present() {
  gtk_widget_show(window_);
  // A nudge comes with no user event of ours: the X server's current time lets the window
  // manager see the request as the newest one rather than a stale focus grab.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  guint32 time = GDK_CURRENT_TIME;
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

}  // namespace tl::desktop::platform
