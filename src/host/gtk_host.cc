// GTK 3 and WebKitGTK 4.1 realisation of the host. WebKit is touched only on
// the GTK main thread; answers and channel envelopes from other threads are
// queued and handed over from the main loop.
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/appdata.h"
#include "base/json.h"
#include "host/acl.h"
#include "host/bridge_script.h"
#include "host/call_router.h"
#include "host/channel_queues.h"
#include "host/frames.h"
#include "host/host.h"
#include "host/page_stream.h"
#include "host/processed_listeners.h"
#include "host/window_edges.h"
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

bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).rfind(std::string(kScheme) + "://", 0) == 0;
}

// Script runs only in the app's own page, never in one that took its place.
bool page_is_own(WebKitWebView* view) { return is_own_uri(webkit_web_view_get_uri(view)); }

// Channel messages for the page. Posts from any thread wait, as frames, in
// per-channel queues; the page reads them from one end of a socket pair
// that the app's own web process extension asks for once per page load (the
// other end stays here), so nothing but the app's own processes can reach the
// stream. Few large messages: what a message costs hardly depends on its
// size. A producer thread waits while its own channel has its budget queued,
// so a flood neither grows memory nor delays another channel's messages. The
// page acknowledges what it has handled, and no more than kWindow bytes are
// ever sent unacknowledged, so the web process's memory stays flat; the page
// holds its acknowledgement back while a frame is overdue, which paces the
// flow to its drawing. The page's reports of what it has processed of a
// channel (a terminal's flow control) come back on the same stream.
class PageChannelSink {
 public:
  ~PageChannelSink() { end_stream(); }

  // The channels of one loaded page; they are dropped when another loads.
  class Page : public ChannelSink {
   public:
    Page(std::shared_ptr<PageChannelSink> sink, uint64_t page)
        : sink_(std::move(sink)), page_(page) {}
    void post(uint32_t channel_id, std::string envelope) override {
      std::string frame;
      append_frame(frame, channel_id, FrameKind::kEnvelope, 0, envelope);
      sink_->push(page_, channel_id, std::move(frame));
    }
    void post_data(uint32_t channel_id, uint64_t index, std::string_view text) override {
      std::string frame;
      append_data_frame(frame, channel_id, index, text);
      sink_->push(page_, channel_id, std::move(frame));
    }
    bool holds(uint32_t) const override { return sink_->queues_.holds(page_); }
    void on_processed(uint32_t channel_id, std::function<void(uint64_t)> fn) override {
      sink_->processed_.listen(page_, channel_id, std::move(fn));
    }
    void forget_processed(uint32_t channel_id) override {
      sink_->processed_.forget(page_, channel_id);
    }

   private:
    std::shared_ptr<PageChannelSink> sink_;
    uint64_t page_;
  };

  // A page has committed: the previous page's channels and stream end.
  static std::shared_ptr<Page> new_page(const std::shared_ptr<PageChannelSink>& sink) {
    sink->end_stream();
    uint64_t page = sink->queues_.new_page();
    sink->processed_.new_page(page);
    return std::make_shared<Page>(sink, page);
  }

  void close() {
    queues_.close();
    end_stream();
  }

  // A new stream for the page, ending the one before: answers the page's
  // end of it, which the caller hands over and closes.
  Result<int> open_stream();

 private:
  static constexpr size_t kChannelBudget = 1u << 20;
  // What one message takes from the queues (one frame more at most). Larger
  // messages were not measurably faster, and the page handles each at once.
  static constexpr size_t kMessageBytes = 256u << 10;
  // Bytes sent that the page has not yet acknowledged. What is sent is
  // handled in order, so a quiet channel's message can wait behind this much
  // of a flood; but the page only hands it over (a pane draws at its own
  // pace), and a window of 512 KB cut the rate to the page by half or more.
  static constexpr uint64_t kWindow = 2u << 20;

  void push(uint64_t page, uint32_t channel_id, std::string frame) {
    // The main thread never waits: it is what empties the queues.
    if (!queues_.push(page, channel_id, std::move(frame), !on_main_thread())) return;
    // While sending waits for the page's acknowledgement or the socket's
    // room, their arrival sends what was queued: no wake-up per message.
    if (!resumes_itself_) schedule();
  }

  // Sends from the main loop, below the priority of drawing: GLib runs only
  // the most urgent ready sources, and the window's frames (and with them
  // the page's) come first.
  void schedule() {
    if (scheduled_.exchange(true)) return;
    g_idle_add_full(
        GDK_PRIORITY_REDRAW + 10,
        [](gpointer self) -> gboolean {
          auto* sink = static_cast<PageChannelSink*>(self);
          sink->scheduled_ = false;
          sink->serve();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Sends what is queued while the window allows and the socket takes it;
  // what it does not take yet goes once it has room.
  void serve() {
    if (fd_ < 0) return;
    for (;;) {
      if (sent_ < message_.size()) {
        ssize_t n = send(fd_, message_.data() + sent_, message_.size() - sent_,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          resumes_itself_ = true;
          return wait_for_room();
        }
        if (n < 0) return end_stream();
        sent_ += static_cast<size_t>(n);
        continue;
      }
      if (delivered_ - acknowledged_ >= kWindow) {
        resumes_itself_ = true;
        return;
      }
      message_.clear();
      sent_ = 0;
      if (queues_.take(kMessageBytes, message_) == 0) return;
      delivered_ += message_.size();
    }
  }

  void wait_for_room() {
    if (room_watch_) return;
    room_watch_ = g_unix_fd_add_full(
        GDK_PRIORITY_REDRAW + 10, fd_, G_IO_OUT,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          auto* sink = static_cast<PageChannelSink*>(self);
          sink->room_watch_ = 0;
          sink->resumes_itself_ = false;
          sink->serve();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Acknowledgements, or the page's end closing.
  static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
    auto* sink = static_cast<PageChannelSink*>(self);
    char bytes[256];
    ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
      sink->read_watch_ = 0;  // removed by returning
      sink->end_stream();
      return G_SOURCE_REMOVE;
    }
    PageAcks acks = sink->acks_.feed(std::string_view(bytes, static_cast<size_t>(n)));
    for (auto [channel, total] : acks.processed) sink->processed_.report(channel, total);
    sink->acknowledged_ = std::min(sink->delivered_, sink->acknowledged_ + acks.handled);
    sink->resumes_itself_ = false;
    sink->serve();
    return G_SOURCE_CONTINUE;
  }

  void end_stream() {
    for (guint* watch : {&read_watch_, &room_watch_})
      if (*watch) g_source_remove(std::exchange(*watch, 0));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    delivered_ = acknowledged_ = 0;
    resumes_itself_ = false;
    message_.clear();
    sent_ = 0;
    acks_ = AckDecoder();
  }

  ChannelQueues queues_{kChannelBudget};
  ProcessedListeners processed_;
  std::atomic<bool> scheduled_{false};
  // Set by the main thread while sending waits for an acknowledgement or for
  // room on the socket, cleared just before their arrival sends again. A
  // producer that reads it set after queuing needs no wake-up: the send that
  // follows the clearing takes its message.
  std::atomic<bool> resumes_itself_{false};
  // The rest belongs to the main thread.
  int fd_ = -1;
  guint read_watch_ = 0, room_watch_ = 0;
  std::string message_;  // kept: a fresh buffer per message costs page faults
  size_t sent_ = 0;      // of message_
  AckDecoder acks_;
  uint64_t delivered_ = 0, acknowledged_ = 0;
};

Result<int> PageChannelSink::open_stream() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return Err(std::string("Could not open the channel stream: ") + std::strerror(errno));
  end_stream();
  fd_ = ends[0];
  // Room for the whole window where the system allows it: fewer wake-ups.
  int room = static_cast<int>(kWindow);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  read_watch_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_,
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   on_readable, this, nullptr);
  serve();
  return ends[1];
}

struct Host {
  const AssetTable* assets = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageChannelSink> sink;
  std::unique_ptr<CallRouter> router;
  WindowState state;
  std::filesystem::path state_file;
  // The pending save after a move or resize.
  guint save_timer = 0;
  // The resize edge the pointer is over, if any.
  WindowEdge edge = WindowEdge::kNone;
  // Set once a close was asked for: the page is finishing its writes.
  bool closing = false;
  // When the page was asked whether a window manager's close may go on,
  // while it has not answered.
  std::optional<std::chrono::steady_clock::time_point> asking;
  // Goes on with the close when the page has not answered by then.
  guint ask_timer = 0;
  guint close_timer = 0;
  GCancellable* close_call = nullptr;
  // When the page's process last ended under it.
  std::optional<std::chrono::steady_clock::time_point> page_lost;
};

// The longest a close waits for the page to finish its writes.
constexpr guint kCloseWaitMs = 3000;

// Quiet time after the last move or resize before the state is written.
constexpr guint kSaveQuietMs = 400;

// ---- Replies to the page's calls

// Holds a script reply until the answer, possibly from another thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* p, const std::string& text) {
  JSCValue* value = jsc_value_new_string(p->context, text.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

// Hands the reply text to the page on the main thread.
std::function<void(std::string)> reply_on_main(PendingReply* p) {
  return [p](std::string text) {
    if (on_main_thread()) return send_reply(p, text);
    run_on_main([p, text = std::move(text)] { send_reply(p, text); });
  };
}

// ---- The host's own operations

using Respond = CallRouter::Respond;

void open_uri_externally(Host& host, const std::string& uri, GError** error) {
  GtkWindow* parent = host.window ? GTK_WINDOW(host.window) : nullptr;
  gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, error);
}

void op_version(Host&, Args&, Respond r) { r(to_text(json(std::string(kVersion)))); }

void op_name(Host&, Args&, Respond r) { r(to_text(json(std::string(kProductName)))); }

void op_minimize(Host& host, Args&, Respond r) {
  gtk_window_iconify(GTK_WINDOW(host.window));
  r(std::string("null"));
}

void op_toggle_maximize(Host& host, Args&, Respond r) {
  GtkWindow* win = GTK_WINDOW(host.window);
  if (gtk_window_is_maximized(win))
    gtk_window_unmaximize(win);
  else
    gtk_window_maximize(win);
  r(std::string("null"));
}

// The page's Close has asked about unsaved text already.
void request_close(Host& host);

void op_close(Host& host, Args&, Respond r) {
  request_close(host);
  r(std::string("null"));
}

void op_start_dragging(Host& host, Args&, Respond r) {
  GdkDisplay* display = gtk_widget_get_display(host.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(host.window), 1, x, y, GDK_CURRENT_TIME);
  r(std::string("null"));
}

void op_open_url(Host& host, Args& a, Respond r) {
  std::string url = a.text("url");
  if (a.failure()) return r(*a.failure());
  if (!url_in_opener_scope(url)) return r(Err("Not allowed to open url " + url));
  GError* error = nullptr;
  open_uri_externally(host, url, &error);
  if (!error) return r(std::string("null"));
  std::string msg = error->message;
  g_error_free(error);
  r(Err(msg));
}

void op_write_text(Host&, Args& a, Respond r) {
  std::string text = a.text("text");
  if (a.failure()) return r(*a.failure());
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                         static_cast<gint>(text.size()));
  r(std::string("null"));
}

void op_read_text(Host&, Args&, Respond r) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* respond = static_cast<Respond*>(data);
        (*respond)(to_text(json(text ? std::string(text) : std::string())));
        delete respond;
      },
      new Respond(std::move(r)));
}

void op_pick_folder(Host& host, Args&, Respond r) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Open project folder", GTK_WINDOW(host.window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* respond = static_cast<Respond*>(data);
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         answer = to_text(json(std::string(path)));
                         g_free(path);
                       }
                     }
                     (*respond)(answer);
                     delete respond;
                     g_object_unref(dialog);
                   }),
                   new Respond(std::move(r)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void add_host_operations(Host& host) {
  using Op = void (*)(Host&, Args&, Respond);
  static constexpr std::pair<const char*, Op> kOperations[] = {
      {"plugin:app|version", op_version},
      {"plugin:app|name", op_name},
      {"plugin:window|minimize", op_minimize},
      {"plugin:window|toggle_maximize", op_toggle_maximize},
      {"plugin:window|close", op_close},
      {"plugin:window|start_dragging", op_start_dragging},
      {"plugin:opener|open_url", op_open_url},
      {"plugin:clipboard-manager|write_text", op_write_text},
      {"plugin:clipboard-manager|read_text", op_read_text},
      {"plugin:dialog|open", op_pick_folder},
  };
  for (auto [name, op] : kOperations)
    host.router->add_host_operation(name, [&host, op](Args& a, Respond r) { op(host, a, r); });
}

// ---- Calls from the page

// A call from the embedded page through the bridge world.
gboolean on_core_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto& host = *static_cast<Host*>(data);
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  host.router->route(text, reply_on_main(pending));
  return TRUE;
}

// The same handler name in the page's own world is visible to every frame,
// including framed pages of other origins: nothing is granted there.
gboolean on_foreign_call(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  std::string name = "unknown";
  gchar* raw = jsc_value_to_string(value);
  PageCall call = parse_call(raw ? raw : "");
  g_free(raw);
  if (call.error.empty()) {
    name = call.name;
  } else if (jsc_value_is_object(value)) {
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

void refuse_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string key;
  auto body = host.assets->serve(path ? path : "", &key);
  if (!body) return refuse_request(request, G_IO_ERROR_NOT_FOUND, "no such file");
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

// ---- Where the page may go

bool never_shown_inside(std::string_view uri) {
  return uri.rfind("mailto:", 0) == 0 || uri.rfind("tel:", 0) == 0;
}

// Stops a navigation and gives an address the opener may open to the
// default browser (or mail or phone program).
gboolean send_away(Host& host, WebKitPolicyDecision* decision, const std::string& target) {
  webkit_policy_decision_ignore(decision);
  if (url_in_opener_scope(target)) open_uri_externally(host, target, nullptr);
  return TRUE;
}

// The top-level page never leaves the app's scheme. A navigation action does
// not tell which frame it loads, so the main frame is held at its response:
// every document the main frame would show (a page-initiated load, a
// cross-origin frame setting top.location, a blob: or a dropped file or
// link) passes there before it replaces the app.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const gchar* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_own_uri(uri)) return FALSE;
    return send_away(host, decision, uri ? uri : "");
  }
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
  // A link meant for a new window, or clicked with Ctrl or Shift, and a mail
  // or phone address, which no frame shows, go to the system's handler.
  if (((new_window || (link && modified)) && !is_own_uri(uri)) || never_shown_inside(target))
    return send_away(host, decision, target);
  if (new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A document with no response to hold (about:blank) can still replace the
// page: it is put back as soon as it commits, before any script of ours runs.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new document (a reload, say) holds none of the old one's channels.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto& host = *static_cast<Host*>(data);
    host.router->set_channels(PageChannelSink::new_page(host.sink));
  }
  if (event != WEBKIT_LOAD_COMMITTED || page_is_own(view)) return;
  webkit_web_view_load_uri(view, kStartUri);
}

// The page's process ended under it (it crashed, or the system ran out of
// memory): the window would stay blank, with no way back but closing it. The
// page is loaded again, as at a start; the terminals of the lost page end as
// a gone page's do. A page that loses its process again within a short while
// is left as it is, rather than loaded over and over.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || host.closing) return;
  const auto now = std::chrono::steady_clock::now();
  const bool again = host.page_lost && now - *host.page_lost < std::chrono::seconds(30);
  host.page_lost = now;
  std::fprintf(
      stderr, "The page's process ended (%s)%s\n",
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed",
      again ? "; it ended twice within 30 s and is not loaded again" : "; loading it again");
  if (!again) webkit_web_view_load_uri(view, kStartUri);
}

// The app's web process extension asks for the page's channel stream; only
// the app's own page gets one, and each request ends the stream before.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != kChannelsOpenMessage) return FALSE;
  auto& host = *static_cast<Host*>(data);
  GUnixFDList* fds = nullptr;
  if (page_is_own(view)) {
    Result<int> end = host.sink->open_stream();
    if (end.ok()) {
      fds = g_unix_fd_list_new_from_array(&*end, 1);  // takes the descriptor
    } else {
      std::fprintf(stderr, "%s\n", end.error().c_str());
    }
  }
  // No descriptor in the reply is a refusal.
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kChannelsOpenMessage, nullptr, fds));
  if (fds) g_object_unref(fds);
  return TRUE;
}

// window.alert and window.confirm get no dialog.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

// ---- Window state

void save_state_now(Host& host) {
  if (host.save_timer) g_source_remove(host.save_timer);
  host.save_timer = 0;
  host.state.visible = true;
  host.state.decorated = false;
  save_window_state(host.state_file, host.state);
}

void save_state_soon(Host& host) {
  if (host.save_timer) g_source_remove(host.save_timer);
  host.save_timer = g_timeout_add(
      kSaveQuietMs,
      [](gpointer data) -> gboolean {
        auto& h = *static_cast<Host*>(data);
        h.save_timer = 0;
        save_state_now(h);
        return G_SOURCE_REMOVE;
      },
      &host);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  GtkWindow* win = GTK_WINDOW(widget);
  if (gtk_window_is_maximized(win)) return FALSE;
  gint w, h, x, y;
  gtk_window_get_size(win, &w, &h);
  gtk_window_get_position(win, &x, &y);
  WindowState& s = host.state;
  if (x != s.x || y != s.y) {
    s.prev_x = s.x;
    s.prev_y = s.y;
  }
  bool changed = s.width != static_cast<uint32_t>(w) || s.height != static_cast<uint32_t>(h) ||
                 s.x != x || s.y != y;
  s.width = static_cast<uint32_t>(w);
  s.height = static_cast<uint32_t>(h);
  s.x = x;
  s.y = y;
  if (changed) save_state_soon(host);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  host.state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  save_state_soon(host);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.window = nullptr;
  if (host.close_timer) g_source_remove(std::exchange(host.close_timer, 0));
  if (host.ask_timer) g_source_remove(std::exchange(host.ask_timer, 0));
  if (host.close_call) {
    g_cancellable_cancel(host.close_call);
    g_clear_object(&host.close_call);
  }
  if (host.sink) host.sink->close();
  save_state_now(host);
  gtk_main_quit();
}

// ---- Closing: the page's pending writes first, then the window

void destroy_window(Host& host) {
  if (GtkWidget* window = std::exchange(host.window, nullptr)) gtk_widget_destroy(window);
}

// Asks the page to finish its writes and closes the window once it has, or
// after kCloseWaitMs: a page that hangs never keeps the window open. Only
// the app's own page is asked; a second request while waiting closes at once.
void request_close(Host& host) {
  if (host.closing || !page_is_own(host.view)) return destroy_window(host);
  host.closing = true;
  host.close_timer = g_timeout_add(
      kCloseWaitMs,
      [](gpointer data) -> gboolean {
        auto& h = *static_cast<Host*>(data);
        h.close_timer = 0;
        destroy_window(h);
        return G_SOURCE_REMOVE;
      },
      &host);
  host.close_call = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(
      host.view, kCloseScript, -1, nullptr, kBridgeWorld, nullptr, host.close_call,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        // Cancelled: the window is already gone, with the host's wait.
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;
        auto& h = *static_cast<Host*>(data);
        if (h.close_timer) g_source_remove(std::exchange(h.close_timer, 0));
        destroy_window(h);
      },
      &host);
}

// How long the page may take to answer before a second close goes on.
constexpr auto kAskWait = std::chrono::seconds(2);
// How long the page may take to answer before the close goes on without a
// second one: longer than a busy page takes, so unsaved text is asked about.
constexpr auto kAskGiveUp = std::chrono::seconds(10);

// The window manager's close first asks the page, which keeps the window
// open while the user answers about unsaved text. A close pressed again
// while the page is answering is the same close; once the page has kept
// silent for kAskGiveUp (hung) the close goes on by itself, as the
// window's own close does after kCloseWaitMs.
void ask_close(Host& host) {
  if (host.closing || !page_is_own(host.view)) return request_close(host);
  const auto now = std::chrono::steady_clock::now();
  if (host.asking) {
    if (now - *host.asking >= kAskWait) request_close(host);
    return;
  }
  host.asking = now;
  host.ask_timer = g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(kAskGiveUp).count()),
      [](gpointer data) -> gboolean {
        auto& h = *static_cast<Host*>(data);
        h.ask_timer = 0;
        if (h.asking && h.window && !h.closing) {
          h.asking.reset();
          request_close(h);
        }
        return G_SOURCE_REMOVE;
      },
      &host);
  webkit_web_view_call_async_javascript_function(
      host.view, kCloseAskScript, -1, nullptr, kBridgeWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        bool page_asks = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        auto& h = *static_cast<Host*>(data);
        if (error) g_error_free(error);
        // Answered after the wait, the close already went on.
        if (!h.asking) return;
        if (h.ask_timer) g_source_remove(std::exchange(h.ask_timer, 0));
        h.asking.reset();
        // A second close may have gone on meanwhile.
        if (!h.window || h.closing) return;
        if (!page_asks) request_close(h);
      },
      &host);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  ask_close(*static_cast<Host*>(data));
  return TRUE;
}

// SIGTERM, SIGINT and SIGHUP (a logout) close the window as the user would,
// so its state is saved and the page's writes are finished.
gboolean on_stop_signal(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (host.window) request_close(host);
  return G_SOURCE_CONTINUE;
}

// ---- Resizing by the edges of the undecorated window

// How GTK names each edge, and the cursor shown over it.
struct EdgeLook {
  WindowEdge edge;
  GdkWindowEdge gdk;
  const char* cursor;
};
constexpr EdgeLook kEdgeLooks[] = {
    {WindowEdge::kNorthWest, GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"},
    {WindowEdge::kNorth, GDK_WINDOW_EDGE_NORTH, "n-resize"},
    {WindowEdge::kNorthEast, GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
    {WindowEdge::kWest, GDK_WINDOW_EDGE_WEST, "w-resize"},
    {WindowEdge::kEast, GDK_WINDOW_EDGE_EAST, "e-resize"},
    {WindowEdge::kSouthWest, GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
    {WindowEdge::kSouth, GDK_WINDOW_EDGE_SOUTH, "s-resize"},
    {WindowEdge::kSouthEast, GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
};

const EdgeLook& look_of(WindowEdge edge) {
  for (const EdgeLook& look : kEdgeLooks)
    if (look.edge == edge) return look;
  return kEdgeLooks[7];
}

WindowEdge edge_under(Host& host, GtkWidget* view, double x, double y) {
  if (gtk_window_is_maximized(GTK_WINDOW(host.window))) return WindowEdge::kNone;
  return window_edge_at(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                        x, y);
}

// Runs before the web view sees the motion: over an edge the page gets no
// event and the pointer shows the resize cursor.
gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  WindowEdge edge = edge_under(host, view, event->x, event->y);
  if (edge == host.edge) return edge != WindowEdge::kNone;
  host.edge = edge;
  GdkWindow* window = gtk_widget_get_window(view);
  if (edge == WindowEdge::kNone) {
    gdk_window_set_cursor(window, nullptr);
    return FALSE;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), look_of(edge).cursor);
  gdk_window_set_cursor(window, cursor);
  if (cursor) g_object_unref(cursor);
  return TRUE;
}

gboolean on_view_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  WindowEdge edge = edge_under(host, view, event->x, event->y);
  if (edge == WindowEdge::kNone) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(host.window), look_of(edge).gdk,
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// ---- Building the window, step by step

// The folder of the web process extension: beside this module, holding
// nothing but the extension, so WebKit loads no other library into the page.
std::filesystem::path page_extension_dir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&page_extension_dir), &info) || !info.dli_fname) return {};
  std::error_code ec;
  auto module = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  return module.parent_path() / kPageExtensionDir;
}

WebKitWebContext* create_web_context(Host& host, const std::filesystem::path& data_dir,
                                     bool automation) {
  auto webview_data = data_dir / "webview";
  auto cache = app_cache_dir();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", webview_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &host, nullptr);
  // Without it the page gets no channel messages, and says so itself.
  auto extension_dir = page_extension_dir();
  std::error_code ec;
  if (extension_dir.empty() ||
      !std::filesystem::is_regular_file(extension_dir / kPageExtensionName, ec))
    std::fprintf(stderr,
                 "The page extension %s is missing: the page will get no channel messages\n",
                 (extension_dir / kPageExtensionName).c_str());
  else
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer h) -> WebKitWebView* {
                             return static_cast<Host*>(h)->view;
                           }),
                           data);
        }),
        &host);
  }
  return context;
}

// The bridge world, the only one that reaches the core, and the page-world
// handler that refuses every frame.
WebKitUserContentManager* create_bridge(Host& host) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"quorvallen://*/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_core_call), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kForeignHandler).c_str(),
                   G_CALLBACK(on_foreign_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kForeignHandler,
                                                                         nullptr);
  return content;
}

WebKitWebView* create_web_view(Host& host, WebKitWebContext* context,
                               WebKitUserContentManager* content, bool automation,
                               bool software_rendering) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  GdkRGBA background = {245 / 255.0, 242 / 255.0, 234 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (software_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &host);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), &host);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), &host);
  return view;
}

// The frame GTK draws around the page. Where the screen composites, the
// decoration is a soft shadow outside the window (square, like the page)
// whose margin also takes resize grabs; where it does not, there is no
// visible frame at all and the bands inside the page do the resizing.
constexpr const char* kFrameCss =
    "window { background-color: #f5f2ea; }"
    "decoration { border-radius: 0; }"
    ".solid-csd decoration { padding: 0; border: none; box-shadow: none; }";

// The window without a system title bar, at its saved size and place (or
// centred at its configured size), saving its state as it changes. An
// empty, never shown title-bar widget keeps GTK's client-side decorations:
// the page draws its own title bar and GTK the shadow and the resize edges.
GtkWidget* create_window(Host& host) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, std::string(kProductName).c_str());
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(titlebar, TRUE);
  gtk_window_set_titlebar(win, titlebar);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kFrameCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (auto saved = load_window_state(host.state_file)) {
    host.state = *saved;
    gtk_window_set_default_size(win, static_cast<gint>(saved->width),
                                static_cast<gint>(saved->height));
    gtk_window_move(win, saved->x, saved->y);
    if (saved->maximized) gtk_window_maximize(win);
  } else {
    gtk_window_set_default_size(win, 1440, 900);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &host);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &host);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &host);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &host);
  return window;
}

// A lost display connection ends the process inside GTK at once, with no
// signal to answer: what survives it is the state written after the last
// move or resize settled.
void save_state_on_stop(Host& host) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_stop_signal, &host);
}

}  // namespace

int run_host(int argc, char** argv, Dispatcher& dispatcher, const AssetTable& assets,
             const HostOptions& options) {
  g_main_thread = std::this_thread::get_id();
  gtk_init(&argc, &argv);
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  auto data_dir = ensure_app_data_dir();
  if (!data_dir.ok()) {
    std::fprintf(stderr, "%s\n", data_dir.error().c_str());
    return 1;
  }

  Host host;
  host.assets = &assets;
  host.state_file = app_config_dir() / ".window-state.json";
  WebKitWebContext* context = create_web_context(host, *data_dir, options.automation);
  WebKitUserContentManager* content = create_bridge(host);
  host.view =
      create_web_view(host, context, content, options.automation, options.software_rendering);
  host.sink = std::make_shared<PageChannelSink>();
  host.router = std::make_unique<CallRouter>(dispatcher, PageChannelSink::new_page(host.sink));
  add_host_operations(host);

  host.window = create_window(host);
  // The least size is the page's: held by the view, it leaves the shadow
  // around it out of the count.
  gtk_widget_set_size_request(GTK_WIDGET(host.view), kMinWidth, kMinHeight);
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  save_state_on_stop(host);
  webkit_web_view_load_uri(host.view, kStartUri);
  gtk_widget_show_all(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));

  if (options.on_setup) options.on_setup();
  gtk_main();
  return 0;
}

}  // namespace qv
