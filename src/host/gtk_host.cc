// GTK 3 and WebKitGTK 4.1 realisation of the host. WebKit is touched only on
// the GTK main thread; answers and channel envelopes from other threads are
// queued and handed over from the main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/appdata.h"
#include "base/json.h"
#include "host/acl.h"
#include "host/bridge_script.h"
#include "host/host.h"
#include "host/window_state.h"

namespace qv {
namespace {

constexpr const char* kScheme = "quorvallen";
constexpr const char* kStartUri = "quorvallen://app/index.html";
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 640;

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs fn on the GTK main thread, at default priority.
void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Channel envelopes for the page. Posts from any thread are queued; the main
// loop hands them over in batches, at most kInFlight evaluations at a time,
// and a producer thread waits while too much is queued, so a fast stream
// neither grows memory without bound nor starves the window of events.
class PageChannelSink : public ChannelSink {
 public:
  explicit PageChannelSink(WebKitWebView* view) : view_(view) {}

  void post(uint32_t channel_id, std::string envelope) override {
    std::unique_lock lock(mu_);
    if (!on_main_thread()) room_.wait(lock, [&] { return queued_bytes_ < kHighWater || closed_; });
    if (closed_) return;
    queued_bytes_ += envelope.size() + 16;
    queue_.emplace_back(channel_id, std::move(envelope));
    schedule_locked();
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    room_.notify_all();
  }

 private:
  static constexpr size_t kHighWater = 16u << 20;
  static constexpr size_t kBatchBytes = 2u << 20;
  static constexpr int kInFlight = 2;

  void schedule_locked() {
    if (scheduled_ || in_flight_ >= kInFlight || queue_.empty()) return;
    scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<PageChannelSink*>(self)->flush();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void flush() {
    std::string script = "window.__qv_deliver&&window.__qv_deliver([";
    size_t batch_bytes = 0;
    {
      std::lock_guard lock(mu_);
      scheduled_ = false;
      if (closed_ || queue_.empty()) return;
      bool first = true;
      while (!queue_.empty() && batch_bytes < kBatchBytes) {
        auto& [id, env] = queue_.front();
        if (!first) script.push_back(',');
        first = false;
        script.append("[").append(std::to_string(id)).append(",").append(env).append("]");
        batch_bytes += env.size() + 16;
        queue_.pop_front();
      }
      ++in_flight_;
    }
    script.append("])");
    auto* ctx = new std::pair<PageChannelSink*, size_t>(this, batch_bytes);
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<std::pair<PageChannelSink*, size_t>*>(data);
          GError* err = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          c->first->delivered(c->second);
          delete c;
        },
        ctx);
  }

  void delivered(size_t bytes) {
    std::lock_guard lock(mu_);
    --in_flight_;
    queued_bytes_ -= std::min(queued_bytes_, bytes);
    room_.notify_all();
    schedule_locked();
  }

  WebKitWebView* view_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::pair<uint32_t, std::string>> queue_;
  size_t queued_bytes_ = 0;
  int in_flight_ = 0;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct Host {
  Dispatcher* dispatcher = nullptr;
  const AssetTable* assets = nullptr;
  HostOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageChannelSink> sink;
  WindowState state;
  std::filesystem::path state_file;
};

Host g_host;

// A reply to the page: {"id":N,"ok":true,"value":...} or {"id":N,"ok":false,"error":"..."}.
std::string reply_text(int64_t id, const Answer& answer) {
  std::string out = "{\"id\":" + std::to_string(id);
  if (answer.ok()) {
    out += ",\"ok\":true,\"value\":";
    out += *answer;
  } else {
    out += ",\"ok\":false,\"error\":";
    out += to_text(json(answer.error()));
  }
  out += "}";
  return out;
}

// Holds a script reply until the answer, possibly from another thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  int64_t id;
};

void send_reply(PendingReply* p, const Answer& answer) {
  std::string text = reply_text(p->id, answer);
  JSCValue* value = jsc_value_new_string(p->context, text.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

std::function<void(Answer)> responder_for(PendingReply* p) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [p, once](Answer answer) {
    if (once->exchange(true)) return;
    if (on_main_thread()) {
      send_reply(p, answer);
      return;
    }
    auto shared = std::make_shared<Answer>(std::move(answer));
    run_on_main([p, shared] { send_reply(p, *shared); });
  };
}

void open_uri_externally(const std::string& uri, GError** error) {
  GtkWindow* parent = g_host.window ? GTK_WINDOW(g_host.window) : nullptr;
  gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, error);
}

// The host's own operations, already admitted by the grant.
void run_host_operation(const std::string& name, const json& args,
                        std::function<void(Answer)> respond) {
  GtkWindow* win = GTK_WINDOW(g_host.window);
  if (name == "plugin:app|version") return respond(to_text(json(std::string(kVersion))));
  if (name == "plugin:app|name") return respond(to_text(json(std::string(kProductName))));
  if (name == "plugin:window|minimize") {
    gtk_window_iconify(win);
    return respond(std::string("null"));
  }
  if (name == "plugin:window|toggle_maximize") {
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return respond(std::string("null"));
  }
  if (name == "plugin:window|close") {
    gtk_window_close(win);
    return respond(std::string("null"));
  }
  if (name == "plugin:window|start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(g_host.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    return respond(std::string("null"));
  }
  if (name == "plugin:opener|open_url") {
    std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                          ? args["url"].get<std::string>()
                          : std::string();
    if (!url_in_opener_scope(url)) return respond(Err("Not allowed to open url " + url));
    GError* error = nullptr;
    open_uri_externally(url, &error);
    if (error) {
      std::string msg = error->message;
      g_error_free(error);
      return respond(Err(msg));
    }
    return respond(std::string("null"));
  }
  if (name == "plugin:clipboard-manager|write_text") {
    std::string text = args.is_object() && args.contains("text") && args["text"].is_string()
                           ? args["text"].get<std::string>()
                           : std::string();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return respond(std::string("null"));
  }
  if (name == "plugin:clipboard-manager|read_text") {
    auto* boxed = new std::function<void(Answer)>(std::move(respond));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<std::function<void(Answer)>*>(data);
          (*r)(to_text(json(text ? std::string(text) : std::string())));
          delete r;
        },
        boxed);
    return;
  }
  if (name == "plugin:dialog|open") {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open project folder", win, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* boxed = new std::function<void(Answer)>(std::move(respond));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* r = static_cast<std::function<void(Answer)>*>(data);
          std::string answer = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              answer = to_text(json(std::string(path)));
              g_free(path);
            }
          }
          (*r)(answer);
          delete r;
          g_object_unref(dialog);
        }),
        boxed);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  respond(Err(not_allowed_by_acl(name)));
}

// A call from the embedded page through the bridge world.
gboolean on_core_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
  gchar* raw = jsc_value_to_string(value);
  json call = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  int64_t id = call.is_object() && call.contains("id") && call["id"].is_number_integer()
                   ? call["id"].get<int64_t>()
                   : 0;
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), id};
  auto respond = responder_for(pending);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    respond(Err("malformed call"));
    return TRUE;
  }
  std::string name = call["cmd"].get<std::string>();
  json args = call.contains("args") ? call["args"] : json::object();
  if (name.rfind("plugin:", 0) == 0) {
    if (!host_operation_granted(name)) {
      respond(Err(not_allowed_by_acl(name)));
      return TRUE;
    }
    run_host_operation(name, args, respond);
    return TRUE;
  }
  CommandCall cc;
  cc.name = name;
  cc.args = std::move(args);
  cc.channels = g_host.sink;
  cc.respond = respond;
  if (!g_host.dispatcher->dispatch(std::move(cc))) respond(Err(command_not_found(name)));
  return TRUE;
}

// The same handler name in the page's own world is visible to every frame,
// including framed pages of other origins: nothing is granted there.
gboolean on_foreign_call(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  std::string name = "unknown";
  gchar* raw = jsc_value_to_string(value);
  json call = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  if (call.is_object() && call.contains("cmd") && call["cmd"].is_string())
    name = call["cmd"].get<std::string>();
  else if (jsc_value_is_object(value)) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    if (cmd && jsc_value_is_string(cmd)) {
      gchar* s = jsc_value_to_string(cmd);
      name = s;
      g_free(s);
    }
    if (cmd) g_object_unref(cmd);
  }
  webkit_script_message_reply_return_error_message(reply, not_allowed_by_acl(name).c_str());
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string key;
  auto body = g_host.assets->serve(path ? path : "", &key);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                          [](gpointer) {});  // freed with the response below
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  std::string type(content_type_for(key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  g_object_set_data_full(G_OBJECT(stream), "qv-body", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).rfind(std::string(kScheme) + "://", 0) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  guint mods = webkit_navigation_action_get_modifiers(action);
  bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool modified = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A link meant for a new window, or clicked with Ctrl or Shift, goes to the
  // default browser, never into the app's window.
  if ((new_window || (link && modified)) && !is_own_uri(uri)) {
    if (url_in_opener_scope(target)) open_uri_externally(target, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The top-level page never leaves the app's scheme: a navigation away is
// stopped and handed to the default browser.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || is_own_uri(uri) || std::string_view(uri) == "about:blank") return;
  std::string target = uri;
  webkit_web_view_stop_loading(view);
  if (url_in_opener_scope(target)) open_uri_externally(target, nullptr);
  webkit_web_view_load_uri(view, kStartUri);
}

// window.alert and window.confirm get no dialog.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  GtkWindow* win = GTK_WINDOW(widget);
  if (!gtk_window_is_maximized(win)) {
    gint w, h, x, y;
    gtk_window_get_size(win, &w, &h);
    gtk_window_get_position(win, &x, &y);
    if (x != g_host.state.x || y != g_host.state.y) {
      g_host.state.prev_x = g_host.state.x;
      g_host.state.prev_y = g_host.state.y;
    }
    g_host.state.width = static_cast<uint32_t>(w);
    g_host.state.height = static_cast<uint32_t>(h);
    g_host.state.x = x;
    g_host.state.y = y;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  g_host.state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  g_host.state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  if (g_host.sink) g_host.sink->close();
  g_host.state.visible = true;
  g_host.state.decorated = false;
  save_window_state(g_host.state_file, g_host.state);
  gtk_main_quit();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_host.view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

int run_host(int argc, char** argv, Dispatcher& dispatcher, const AssetTable& assets,
             const HostOptions& options) {
  g_main_thread = std::this_thread::get_id();
  gtk_init(&argc, &argv);
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  g_host.dispatcher = &dispatcher;
  g_host.assets = &assets;
  g_host.options = options;
  g_host.state_file = app_config_dir() / ".window-state.json";

  auto data_dir = ensure_app_data_dir() / "webview";
  auto cache_dir = home_dir() / ".cache" / kAppIdentifier;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"quorvallen://*/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_core_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kForeignHandler).c_str(),
                   G_CALLBACK(on_foreign_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kForeignHandler,
                                                                         nullptr);

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_host.view = view;
  g_host.sink = std::make_shared<PageChannelSink>(view);
  GdkRGBA background = {245 / 255.0, 242 / 255.0, 234 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_host.window = window;
  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #f5f2ea; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto saved = load_window_state(g_host.state_file)) {
    g_host.state = *saved;
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(saved->width),
                                static_cast<gint>(saved->height));
    gtk_window_move(GTK_WINDOW(window), saved->x, saved->y);
    if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window));
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, kStartUri);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  if (options.on_setup) options.on_setup();
  gtk_main();
  return 0;
}

}  // namespace qv
