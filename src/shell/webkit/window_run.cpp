#include "shell/webkit/window_run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/bridge.h"
#include "base/log.h"
#include "base/secret_token.h"
#include "platform/open_external.h"
#include "shell/pages/page_source.h"
#include "shell/start/start_folder.h"
#include "shell/webkit/main_thread.h"
#include "shell/webkit/webkit_shell.h"

namespace varnix {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kScheme = "varnix";
constexpr const char* kStartAddress = "varnix://app/index.html";
// Where the bridge script goes: the window's own pages, never a page it was led to.
constexpr const char* kOwnPages = "varnix://app/*";
constexpr const char* kRefusedText = "Zugriff verweigert.";

// Calls run on threads of their own: a call may show a dialog, and the
// dialog needs the main thread free.
class CallsInFlight {
 public:
  void begin() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mu_);
    --count_;
    cv_.notify_all();
  }
  bool waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

struct Window {
  StartOptions options;
  PageSource pages;
  std::unique_ptr<App> app;
  std::shared_ptr<WebkitShell> shell;
  GtkApplication* gtkApp = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  CallsInFlight calls;
  bool started = false;
  // WebKit offers the message handler to every frame, a project page in the
  // preview too; only the top page's bridge knows this key.
  std::string bridgeKey = newSecretToken();
};

std::string pageText(const PageSource& pages, const std::string& path) {
  auto text = pages.read(path);
  if (!text && path == kBridgeScript) text = PageSource().read(path);
  return text.value_or("");
}

void servePage(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto body = w->pages.read(path);
  if (!body && path == kBridgeScript) body = PageSource().read(path);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Seite nicht gefunden: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, std::string(pageMediaType(path)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPagePolicy).c_str());
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void replyWith(WebKitScriptMessageReply* reply, JSCContext* context, const ojson& value) {
  const std::string text = value.dump(-1, ' ', false, ojson::error_handler_t::replace);
  JSCValue* js = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, js);
  g_object_unref(js);
}

// The page's window buttons and the like, on the main thread.
ojson shellRequest(Window& w, const std::string& what, const ojson& value) {
  if (what == "minimise") {
    gtk_window_iconify(w.window);
  } else if (what == "toggleMaximise") {
    if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
    else gtk_window_maximize(w.window);
  } else if (what == "isMaximised") {
    return {{"result", static_cast<bool>(gtk_window_is_maximized(w.window))}};
  } else if (what == "quit") {
    // Goes through the close question like the window manager's close.
    postToMain([&w] { gtk_window_close(w.window); });
  } else if (what == "clipboard" && value.is_string()) {
    const std::string text = value.get<std::string>();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  } else if (what == "open" && value.is_string()) {
    // Web addresses only: folders go through ShowFolder, files are never run.
    if (auto opened = openWebAddress(value.get<std::string>()); !opened) return {{"error", opened.error().text()}};
  } else if (what == "drag") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  } else {
    return {{"error", "Unbekannter Fensteraufruf: " + what}};
  }
  return {{"result", nullptr}};
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCContext* context = jsc_value_get_context(message);
  char* raw = jsc_value_to_string(message);
  const json request = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  const std::optional<std::string> key = memberString(request, "key");
  if (!key || !sameSecret(*key, w->bridgeKey)) {
    logLine(LogLevel::Warn, "Aufruf ohne den Schlüssel des Fensters abgewiesen (aus einem eingebetteten Rahmen?)");
    webkit_script_message_reply_return_error_message(reply, kRefusedText);
    return TRUE;
  }
  if (request.contains("shell") && request["shell"].is_string()) {
    replyWith(reply, context, shellRequest(*w, request["shell"].get<std::string>(), ojson(request.value("value", json()))));
    return TRUE;
  }
  if (!request.contains("call") || !request["call"].is_string()) {
    replyWith(reply, context, {{"error", "Der Aufruf nennt keine Methode."}});
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  w->calls.begin();
  std::thread([w, reply, context, method = request["call"].get<std::string>(), args = request.value("args", json())] {
    auto value = callBridge(*w->app, method, args.is_null() ? json::array() : args);
    ojson answer = value ? ojson{{"result", std::move(*value)}} : ojson{{"error", value.error().text()}};
    postToMain([w, reply, context, answer = std::move(answer)] {
      replyWith(reply, context, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    w->calls.end();
  }).detach();
  return TRUE;
}

bool isLoopbackPage(const std::string& uri) {
  return uri.starts_with("http://127.0.0.1:") || uri.starts_with("http://localhost:") ||
         uri.starts_with("http://127.0.0.1/") || uri.starts_with("http://localhost/");
}

gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with(std::string(kScheme) + "://") || isLoopbackPage(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else leaves the window: web addresses open in the desktop's browser.
  if (isWebAddress(uri) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = openWebAddress(uri); !opened) std::fprintf(stderr, "varnix: %s\n", opened.error().text().c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void onDrop(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* w = static_cast<Window*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  ojson paths = ojson::array();
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  // The backend reads the files (pictures up to 15 MB) and answers with the
  // event "drop"; off the main thread, so the window keeps painting.
  std::thread([w, files = paths.get<std::vector<std::string>>()] { w->app->dropped(files); }).detach();
  w->shell->runScript("window.__varnixShell&&window.__varnixShell.drop(" + std::to_string(x) + "," + std::to_string(y) +
                      "," + paths.dump(-1, ' ', false, ojson::error_handler_t::replace) + ");");
}

gboolean onClose(GtkWidget*, GdkEvent*, gpointer data) {
  // True keeps the window: the backend asks while a turn still runs.
  return static_cast<Window*>(data)->app->beforeClose() ? TRUE : FALSE;
}

void buildWindow(GtkApplication* gtkApp, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->started) return;
  w->started = true;

  WebKitWebContext* context = webkit_web_context_new();
  // One local page, never browsed: no page and resource caches kept for going back.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, servePage, w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The key stays in the bridge's closure: nothing on `window` holds it.
  const std::string bridge = "(function (varnixWindowKey) {\n" + pageText(w->pages, std::string(kBridgeScript)) +
                             "\n})(" + json(w->bridgeKey).dump() + ");";
  const gchar* const ownPages[] = {kOwnPages, nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownPages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "varnix", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::varnix", G_CALLBACK(onMessage), w);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         nullptr));
  g_object_unref(context);
  g_object_unref(content);
  const GdkRGBA background{20 / 255.0, 22 / 255.0, 26 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A chat page needs no compositing layers; without them the web process needs about a third less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Nothing is ever navigated back to, and no page here is one the quirks were written for.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onPolicy), w);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(onDrop), w);

  w->window = GTK_WINDOW(gtk_application_window_new(gtkApp));
  gtk_window_set_title(w->window, "varnix");
  gtk_window_set_icon_name(w->window, "varnix");
  gtk_window_set_default_size(w->window, 1380, 840);
  GdkGeometry limits{};
  limits.min_width = 820;
  limits.min_height = 560;
  gtk_window_set_geometry_hints(w->window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  // The pages draw their own title bar and buttons.
  gtk_window_set_decorated(w->window, FALSE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(onClose), w);

  w->shell = std::make_shared<WebkitShell>(G_APPLICATION(gtkApp), w->window, w->view);
  w->app->setRestart({startArguments(w->options), {}});
  w->app->startup(w->shell);
  webkit_web_view_load_uri(w->view, kStartAddress);
  gtk_widget_show_all(GTK_WIDGET(w->window));
  gtk_window_present(w->window);

  if (!w->options.folder.empty()) {
    // Off the main thread: opening a folder may take a moment, and the window paints meanwhile.
    w->calls.begin();
    std::thread([w] {
      openStartFolder(*w->app, [w](std::string f) { w->shell->answerNextFolder(std::move(f)); }, w->options.folder);
      w->calls.end();
    }).detach();
  }
}

}  // namespace

int runWindow(const StartOptions& options) {
  markMainThread();
  Window w;
  w.options = options;
  if (!options.pages.empty()) w.pages = PageSource(options.pages);
  w.app = NewApp();
  w.gtkApp = gtk_application_new("org.varnix.Varnix", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(w.gtkApp, "activate", G_CALLBACK(buildWindow), &w);
  // Ctrl-C in the terminal: the same shutdown as closing, without the question.
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer app) -> gboolean {
      // An open question box runs a loop of its own; it ends unanswered first.
      GList* windows = gtk_window_list_toplevels();
      for (GList* it = windows; it; it = it->next) {
        if (GTK_IS_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_DELETE_EVENT);
      }
      g_list_free(windows);
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_CONTINUE;
    }, w.gtkApp);
  }
  const int status = g_application_run(G_APPLICATION(w.gtkApp), 0, nullptr);
  if (w.shell) w.shell->end();
  w.app->shutdown();
  if (!w.calls.waitIdle(std::chrono::seconds(5))) {
    // A call still hangs; ending the process is the only way left.
    std::fflush(stdout);
    std::_Exit(status);
  }
  w.app.reset();
  g_object_unref(w.gtkApp);
  return status;
}

}  // namespace varnix
