// The web process's end of the channel stream, loaded by WebKit into the web
// process from the application's own folder. It gives the app's own top page
// (and no other page or frame) one entry, `__qv_channels`, through which the
// page opens its stream: the application hands over one end of a socket pair
// that only its own processes hold, and the frames are read on the web
// process's main loop straight into one buffer the page keeps. The page gets
// whole frames synchronously, with no copy between processes and no fresh
// memory per message, and reading stops while the page waits for a frame of
// its own, so the application's window of unacknowledged bytes fills and the
// flow stops.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "host/frames.h"
#include "host/page_stream.h"

namespace qv {
namespace {

// What one read may take at most while no frame is larger: what the page
// handles in one go before it looks at its own frames again. With 1 MB of
// small messages the page's longest frame gap went past 50 ms under load; a
// flood's larger frame is read whole.
constexpr size_t kBaseReadBytes = 256u << 10;
// The buffer is kept at up to this size: a terminal flood's frames (below
// 1 MB) reuse it; a larger envelope's room is given back once it is handed on.
constexpr size_t kKeptBytes = 1u << 20;
constexpr const char* kStreamKey = "quorvallen-channels";

// The stream of one document of a page; a new document ends it.
struct PageStream {
  uint64_t generation = 0;
  JSCContext* context = nullptr;
  JSCValue* deliver = nullptr;
  JSCValue* closed = nullptr;
  bool opening = false;
  int fd = -1;
  guint watch = 0;
  bool paused = false;
  std::string unsent_acks;
  guint ack_watch = 0;
  // The buffer the page reads, an ArrayBuffer reused read after read so its
  // memory stays warm; `data` is where its bytes are, asked for before each
  // read.
  JSCValue* buffer = nullptr;
  char* data = nullptr;
  size_t capacity = 0;
  size_t held = 0;

  ~PageStream() { stop(); }

  void stop() {
    for (guint* source : {&watch, &ack_watch})
      if (*source) g_source_remove(std::exchange(*source, 0));
    unsent_acks.clear();
    if (fd >= 0) close(fd);
    fd = -1;
    for (JSCValue** value : {&deliver, &closed, &buffer})
      if (*value) g_object_unref(std::exchange(*value, nullptr));
    if (context) g_object_unref(std::exchange(context, nullptr));
    data = nullptr;
    capacity = held = 0;
  }
};

// Which document's stream a function of the entry belongs to: the page may
// have moved on to another document, or gone, by the time it is called.
struct Handle {
  GWeakRef page;
  uint64_t generation;
};

PageStream* stream_of(Handle* handle, WebKitWebPage** page_out = nullptr) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&handle->page));
  if (!page) return nullptr;
  auto* stream = static_cast<PageStream*>(g_object_get_data(G_OBJECT(page), kStreamKey));
  if (page_out)
    *page_out = page;
  else
    g_object_unref(page);
  if (!stream || stream->generation != handle->generation) {
    if (page_out) g_object_unref(std::exchange(*page_out, nullptr));
    return nullptr;
  }
  return stream;
}

Handle* new_handle(WebKitWebPage* page, uint64_t generation) {
  auto* handle = new Handle{{}, generation};
  g_weak_ref_init(&handle->page, page);
  return handle;
}

void free_handle(gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  g_weak_ref_clear(&handle->page);
  delete handle;
}

// Logs and clears what the page's callback threw: the stream goes on.
void report_exception(JSCContext* context) {
  if (JSCException* exception = jsc_context_get_exception(context)) {
    char* text = jsc_exception_report(exception);
    g_warning("channel stream: %s", text);
    g_free(text);
    jsc_context_clear_exception(context);
  }
}

// The stream has ended on the application's side (or failed): the page is
// told once, and nothing more is read.
void end_stream(PageStream& stream, const char* why) {
  JSCValue* closed = stream.closed ? JSC_VALUE(g_object_ref(stream.closed)) : nullptr;
  JSCContext* context = stream.context ? JSC_CONTEXT(g_object_ref(stream.context)) : nullptr;
  stream.stop();
  if (closed) {
    JSCValue* result = jsc_value_function_call(closed, G_TYPE_STRING, why, G_TYPE_NONE);
    if (result) g_object_unref(result);
    report_exception(context);
    g_object_unref(closed);
  }
  if (context) g_object_unref(context);
}

// Where the buffer's bytes are now; false once it is detached.
bool locate_buffer(PageStream& stream) {
  gsize size = 0;
  stream.data = static_cast<char*>(jsc_value_array_buffer_get_data(stream.buffer, &size));
  return stream.data && size == stream.capacity;
}

// Makes sure the buffer is attached, has room for the next read, and holds
// the unhanded bytes at its front (see buffer_capacity_for). Answers how far
// the read may fill it, or 0 if the page gave the buffer away (it never
// should), with the bytes it held.
size_t prepare_buffer(PageStream& stream) {
  if (stream.buffer && !locate_buffer(stream)) return 0;
  char* data = stream.data;
  const size_t limit = read_limit(std::string_view(data, stream.held), kBaseReadBytes);
  const size_t want = buffer_capacity_for(limit, stream.capacity, kKeptBytes);
  if (stream.buffer && want == stream.capacity) return limit;
  // The engine's own memory: an ArrayBuffer over memory of ours is not
  // allowed in the web process.
  JSCValue* array = jsc_value_new_typed_array(stream.context, JSC_TYPED_ARRAY_UINT8, want);
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  gsize size = 0;
  auto* fresh = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &size));
  if (stream.held > 0) std::memcpy(fresh, data, stream.held);
  if (stream.buffer) g_object_unref(stream.buffer);
  stream.buffer = buffer;
  stream.data = fresh;
  stream.capacity = size;
  return limit;
}

gboolean on_readable(gint fd, GIOCondition condition, gpointer data);

void watch_stream(PageStream& stream, Handle* handle) {
  stream.watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, stream.fd,
                                    static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    on_readable, handle, free_handle);
}

// Reads what has come and hands the page the whole frames among it.
gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  PageStream* stream = stream_of(handle);
  if (!stream || stream->fd != fd) return G_SOURCE_REMOVE;
  const size_t limit = prepare_buffer(*stream);
  if (limit == 0) {
    stream->watch = 0;
    end_stream(*stream, "the page gave the stream's buffer away");
    return G_SOURCE_REMOVE;
  }
  ssize_t n = read(fd, stream->data + stream->held, limit - stream->held);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    stream->watch = 0;  // removed by returning
    end_stream(*stream, n == 0 ? "ended by the application" : std::strerror(errno));
    return G_SOURCE_REMOVE;
  }
  stream->held += static_cast<size_t>(n);
  size_t whole = whole_frames_bytes(std::string_view(stream->data, stream->held));
  if (whole == 0) return G_SOURCE_CONTINUE;
  // Held through the call: the page may end the stream, or go, meanwhile.
  JSCContext* context = JSC_CONTEXT(g_object_ref(stream->context));
  JSCValue* deliver = JSC_VALUE(g_object_ref(stream->deliver));
  JSCValue* result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, stream->buffer, G_TYPE_DOUBLE,
                                             static_cast<double>(whole), G_TYPE_NONE);
  report_exception(context);
  g_object_unref(deliver);
  g_object_unref(context);
  bool go_on = result && (jsc_value_is_undefined(result) || jsc_value_to_boolean(result));
  if (result) g_object_unref(result);
  stream = stream_of(handle);
  if (!stream || stream->fd != fd) return G_SOURCE_REMOVE;
  if (!locate_buffer(*stream)) {
    stream->watch = 0;
    end_stream(*stream, "the page gave the stream's buffer away");
    return G_SOURCE_REMOVE;
  }
  std::memmove(stream->data, stream->data + whole, stream->held - whole);
  stream->held -= whole;
  if (go_on) return G_SOURCE_CONTINUE;
  // Paused until the page resumes.
  stream->paused = true;
  stream->watch = 0;
  return G_SOURCE_REMOVE;
}

void on_open_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  PageStream* stream = stream_of(handle);
  int fd = -1;
  if (reply) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (fds && g_unix_fd_list_get_length(fds) == 1) fd = g_unix_fd_list_get(fds, 0, nullptr);
  }
  if (stream && fd >= 0) {
    g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    stream->fd = fd;
    stream->opening = false;
    watch_stream(*stream, handle);
    handle = nullptr;  // the watch owns it now
  } else {
    if (fd >= 0) close(fd);
    if (stream) end_stream(*stream, error ? error->message : "refused by the application");
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
  if (handle) free_handle(handle);
}

// Sends the acknowledgements not yet sent. The socket nearly always takes
// them at once; what it does not take waits for room, since a lost count
// would keep the application's window shut for good.
void send_acks(PageStream& stream, WebKitWebPage* page, uint64_t generation) {
  while (!stream.unsent_acks.empty()) {
    ssize_t n = send(stream.fd, stream.unsent_acks.data(), stream.unsent_acks.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // A failed send: the stream's end shows on the reading side.
    if (n < 0) return stream.unsent_acks.clear();
    stream.unsent_acks.erase(0, static_cast<size_t>(n));
  }
  if (stream.unsent_acks.empty() || stream.ack_watch) return;
  stream.ack_watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, stream.fd, G_IO_OUT,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* handle = static_cast<Handle*>(data);
        WebKitWebPage* page = nullptr;
        PageStream* stream = stream_of(handle, &page);
        if (!stream) return G_SOURCE_REMOVE;
        if (stream->fd == fd) {
          stream->ack_watch = 0;
          send_acks(*stream, page, handle->generation);
        }
        g_object_unref(page);
        return G_SOURCE_REMOVE;
      },
      new_handle(page, generation), free_handle);
}

// __qv_channels.open(deliver, closed): deliver(buffer, length) gets whole
// frames at the front of the ArrayBuffer and answers false to pause; closed(why)
// is called once if the stream ends. Once per document.
void js_open(JSCValue* deliver, JSCValue* closed, gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  WebKitWebPage* page = nullptr;
  PageStream* stream = stream_of(handle, &page);
  JSCContext* context = jsc_context_get_current();
  if (!stream) {
    jsc_context_throw(context, "The channel stream belongs to another document");
    return;
  }
  if (stream->deliver || stream->opening) {
    g_object_unref(page);
    jsc_context_throw(context, "The channel stream is already open");
    return;
  }
  if (!jsc_value_is_function(deliver) || !jsc_value_is_function(closed)) {
    g_object_unref(page);
    jsc_context_throw(context, "open(deliver, closed) takes two functions");
    return;
  }
  stream->deliver = JSC_VALUE(g_object_ref(deliver));
  stream->closed = JSC_VALUE(g_object_ref(closed));
  stream->context = JSC_CONTEXT(g_object_ref(context));
  stream->opening = true;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kChannelsOpenMessage, nullptr),
                                       nullptr, on_open_reply,
                                       new_handle(page, handle->generation));
  g_object_unref(page);
}

// A whole number from 0 to `most` (NaN is not).
bool is_whole(double x, double most) { return x >= 0 && x <= most && x == std::floor(x); }

// Queues one record for the application and sends what the socket takes.
void send_ack(Handle* handle, AckKind kind, uint32_t channel, uint64_t count) {
  WebKitWebPage* page = nullptr;
  PageStream* stream = stream_of(handle, &page);
  if (!stream) return;
  if (stream->fd >= 0) {
    char ack[kAckBytes];
    encode_ack(kind, channel, count, ack);
    stream->unsent_acks.append(ack, sizeof ack);
    send_acks(*stream, page, handle->generation);
  }
  g_object_unref(page);
}

// __qv_channels.acknowledge(bytes): the page has handled that many more.
void js_acknowledge(double bytes, gpointer data) {
  if (bytes > 0)
    send_ack(static_cast<Handle*>(data), AckKind::kHandled, 0, static_cast<uint64_t>(bytes));
}

// __qv_channels.acknowledgeChannel(channel, total): the page has processed
// `total` bytes of that channel's output since it began. Answers whether
// the report is on its way (false while the stream is not open), so the
// page can send it another way instead.
gboolean js_acknowledge_channel(double channel, double total, gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  PageStream* stream = stream_of(handle);
  if (!stream || stream->fd < 0 || !is_whole(channel, 4294967295.0) ||
      !is_whole(total, 9007199254740992.0))
    return FALSE;
  send_ack(handle, AckKind::kProcessed, static_cast<uint32_t>(channel),
           static_cast<uint64_t>(total));
  return TRUE;
}

// __qv_channels.resume(): reading goes on after a pause.
void js_resume(gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  WebKitWebPage* page = nullptr;
  PageStream* stream = stream_of(handle, &page);
  if (!stream) return;
  if (stream->paused && stream->fd >= 0) {
    stream->paused = false;
    watch_stream(*stream, new_handle(page, handle->generation));
  }
  g_object_unref(page);
}

void add_function(JSCContext* context, JSCValue* entry, const char* name, GCallback callback,
                  WebKitWebPage* page, uint64_t generation, GType answer, guint count, ...) {
  va_list types;
  va_start(types, count);
  GType params[2];
  for (guint i = 0; i < count; ++i) params[i] = va_arg(types, GType);
  va_end(types);
  JSCValue* fn = jsc_value_new_functionv(context, name, callback, new_handle(page, generation),
                                         free_handle, answer, count, params);
  jsc_value_object_define_property_data(entry, name, JSC_VALUE_PROPERTY_ENUMERABLE, fn);
  g_object_unref(fn);
}

// A new document in a frame. Only the app's own top document gets the entry,
// in its main world; any document of the page ends the previous stream.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  static uint64_t generations = 0;
  auto* stream = new PageStream;
  stream->generation = ++generations;
  // Replacing the data frees the previous document's stream.
  g_object_set_data_full(G_OBJECT(page), kStreamKey, stream,
                         [](gpointer s) { delete static_cast<PageStream*>(s); });
  if (world != webkit_script_world_get_default() || !is_app_page_uri(webkit_frame_get_uri(frame)))
    return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* entry = jsc_value_new_object(context, nullptr, nullptr);
  add_function(context, entry, "open", G_CALLBACK(js_open), page, stream->generation, G_TYPE_NONE,
               2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  add_function(context, entry, "acknowledge", G_CALLBACK(js_acknowledge), page, stream->generation,
               G_TYPE_NONE, 1, G_TYPE_DOUBLE);
  add_function(context, entry, "acknowledgeChannel", G_CALLBACK(js_acknowledge_channel), page,
               stream->generation, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  add_function(context, entry, "resume", G_CALLBACK(js_resume), page, stream->generation,
               G_TYPE_NONE, 0);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable nor configurable: the page cannot swap it for another.
  jsc_value_object_define_property_data(global, kChannelsEntry, JSC_VALUE_PROPERTY_ENUMERABLE,
                                        entry);
  g_object_unref(global);
  g_object_unref(entry);
  g_object_unref(context);
}

}  // namespace
}  // namespace qv

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(qv::on_window_object_cleared), nullptr);
}
