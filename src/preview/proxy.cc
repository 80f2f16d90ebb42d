#include "preview/proxy.h"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "preview/agent_script.h"
#include "preview/rewrite.h"
#include "preview/slots.h"

namespace qv {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// What every connection of one proxy shares.
struct Shared {
  std::string target;
  uint16_t port;
  ProxyOptions options;
  std::shared_ptr<ConnectionSlots> slots;
};

// A socket and the bytes read from it that are not used yet.
struct Peer {
  explicit Peer(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::string buffered;
  // The peer ended its stream: another read would wait for ever, since the
  // socket tells of its end only once.
  bool ended = false;
};

void close(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A kept connection to the dev server is worth using only while the dev
// server has neither closed it nor sent anything unasked.
bool still_open(tcp::socket& socket) {
  char c;
  ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

awaitable<std::optional<tcp::socket>> connect_to_dev_server(std::string_view target) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  for (const auto& [host, port] : connect_candidates(target)) {
    error_code ec;
    // A literal address needs no lookup: the resolver's one thread would
    // otherwise be a queue that every connection waits in.
    const asio::ip::address literal = asio::ip::make_address(host, ec);
    const std::optional<uint64_t> port_number = parse_decimal(port);
    tcp::socket socket(executor);
    if (!ec && port_number && *port_number <= 65535) {
      co_await socket.async_connect(tcp::endpoint(literal, static_cast<uint16_t>(*port_number)),
                                    with(ec));
    } else {
      auto addresses = co_await resolver.async_resolve(host, port, with(ec));
      if (ec) continue;
      co_await asio::async_connect(socket, addresses, with(ec));
    }
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);
    co_return std::optional<tcp::socket>(std::move(socket));
  }
  co_return std::nullopt;
}

std::string as_chunk(std::string_view data) {
  char size[32];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<size_t>(n));
  out.append(data).append("\r\n");
  return out;
}

// One client connection and the dev server connection it keeps. All of it
// runs on the proxy's one thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket client, std::shared_ptr<const Shared> shared)
      : shared_(std::move(shared)),
        client_(std::move(client)),
        watchdog_(client_.socket.get_executor()),
        side_done_(client_.socket.get_executor()) {}

  void start() {
    auto self = shared_from_this();
    std::weak_ptr<Connection> weak = self;
    auto executor = client_.socket.get_executor();
    slot_ = shared_->slots->take([weak, executor] {
      asio::post(executor, [weak] {
        if (auto c = weak.lock()) c->close_all();
      });
    });
    error_code ignored;
    client_.socket.set_option(tcp::no_delay(true), ignored);
    client_.socket.non_blocking(true, ignored);
    // The tasks hold the connection; a member coroutine keeps only `this`.
    asio::co_spawn(executor, watch(self), asio::detached);
    asio::co_spawn(executor, run(self), asio::detached);
  }

 private:
  using Duration = Clock::duration;
  static constexpr Duration kForever = Duration::max();

  const ProxyOptions& options() const { return shared_->options; }

  // ---- The watchdog: any wait that makes no progress within the current
  // limit ends the connection; a fixed limit (for a request head) counts
  // from when it was set, however the bytes trickle in.

  void limit(Duration d, bool fixed = false) {
    limit_ = d;
    fixed_ = false;
    progress();
    fixed_ = fixed;
  }

  void progress() {
    if (fixed_) return;
    deadline_ = limit_ == kForever ? Clock::time_point::max() : Clock::now() + limit_;
    // A shorter limit than the one the watchdog sleeps on: wake it to re-arm.
    if (deadline_ < watchdog_.expiry()) watchdog_.cancel();
  }

  awaitable<void> watch(std::shared_ptr<Connection>) {
    while (!closed_) {
      watchdog_.expires_at(deadline_);
      error_code ec;
      co_await watchdog_.async_wait(with(ec));
      if (closed_) break;
      if (Clock::now() >= deadline_) close_all();
    }
  }

  void close_all() {
    if (closed_) return;
    closed_ = true;
    close(client_.socket);
    if (dev_) close(dev_->socket);
    watchdog_.cancel();
    side_done_.cancel();
  }

  // ---- Reading and writing

  // While the connection waits for its client to send or to take bytes, its
  // slot may go to a new client when all are taken: a client stalled in the
  // middle of its body, or one that stopped reading an answer, would
  // otherwise hold its slot for as long as its time limit, and enough of them
  // would keep every page request out. The slot is held by value, since the
  // connection may be done with its own before the wait ends.
  class WaitingOnClient {
   public:
    WaitingOnClient(Connection& c, const Peer& peer)
        : slot_(&peer == &c.client_ ? c.slot_ : nullptr) {
      if (slot_) slot_->set_idle(true);
    }
    ~WaitingOnClient() { done(); }
    void done() {
      if (slot_) slot_->set_idle(false);
      slot_.reset();
    }

   private:
    std::shared_ptr<ConnectionSlots::Slot> slot_;
  };

  // Appends what the next read brings to `peer.buffered`; false at the end
  // of the stream or on an error.
  awaitable<bool> fill(Peer& peer, size_t size) {
    const size_t old = peer.buffered.size();
    peer.buffered.resize(old + size);
    error_code ec;
    WaitingOnClient waiting(*this, peer);
    size_t n = co_await peer.socket.async_read_some(asio::buffer(peer.buffered.data() + old, size),
                                                    with(ec));
    waiting.done();
    peer.buffered.resize(old + (ec ? 0 : n));
    if (ec == asio::error::eof || (!ec && n == 0)) peer.ended = true;
    if (ec || n == 0) co_return false;
    progress();
    co_return true;
  }

  // Every piece the peer takes counts as progress, so a large page to a
  // slow reader is not mistaken for a stalled one.
  // A piece that fits in the socket's buffer (most do) is written at once,
  // without a round through the scheduler, which polls every socket first.
  awaitable<bool> write(Peer& peer, std::string_view bytes) {
    while (!bytes.empty()) {
      error_code ec;
      size_t n = peer.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        WaitingOnClient waiting(*this, peer);
        n = co_await peer.socket.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                  with(ec));
        waiting.done();
      }
      if (ec) co_return false;
      progress();
      bytes.remove_prefix(n);
    }
    co_return true;
  }

  // The next message head from `peer`, as text; its bytes and the empty line
  // leave the buffer. Nothing when the stream ends first or the head grows
  // past the limit.
  awaitable<std::optional<std::string>> read_head(Peer& peer, size_t piece) {
    size_t searched = 0;
    while (true) {
      size_t i = peer.buffered.find("\r\n\r\n", searched < 3 ? 0 : searched - 3);
      if (i != std::string::npos) {
        std::string head = utf8_lossy(std::string_view(peer.buffered).substr(0, i));
        peer.buffered.erase(0, i + 4);
        co_return head;
      }
      searched = peer.buffered.size();
      if (searched > kHeadLimit) co_return std::nullopt;
      if (!co_await fill(peer, piece)) co_return std::nullopt;
    }
  }

  // Copies a body from `from` to `to` as far as `body` says it goes, starting
  // with what `from` holds already; `prefix` goes first, in the same write.
  // False when a side failed, the framing broke, or `from` ended before the
  // body did (a body that runs until the close is then complete).
  awaitable<bool> copy_body(Peer& from, Peer& to, BodyFollower& body, std::string prefix = {}) {
    while (true) {
      size_t n = body.take(from.buffered);
      if (body.failed()) co_return false;
      if (n > 0 || !prefix.empty()) {
        prefix.append(from.buffered, 0, n);
        from.buffered.erase(0, n);
        if (!co_await write(to, prefix)) co_return false;
        prefix.clear();
      }
      if (body.complete()) co_return true;
      if (!co_await fill(from, kBodyReadSize)) co_return body.until_close() && !closed_;
    }
  }

  // ---- Requests

  awaitable<void> run(std::shared_ptr<Connection>) {
    while (!closed_) {
      slot_->set_idle(true);
      limit(options().head_timeout, true);
      std::optional<std::string> head = co_await read_head(client_, kHeadReadSize);
      slot_->set_idle(false);
      if (!head || !co_await serve(*head)) break;
    }
    close_all();
    slot_.reset();
  }

  awaitable<bool> answer_and_close(std::string_view answer) {
    const bool written = co_await write(client_, answer);
    if (written) co_await linger();
    co_return false;
  }

  // Ends a connection after an answer while the client may still be sending
  // a body. Closing with its bytes unread would reset the connection, and a
  // client busy writing (a browser is, until its body is out) takes the reset
  // for the answer: it reports a failed load. So the client is told no more
  // comes, and what it still sends is read and dropped until it closes.
  awaitable<void> linger() {
    error_code ignored;
    client_.socket.shutdown(tcp::socket::shutdown_send, ignored);
    limit(options().body_timeout);
    // What is left of a body on its way still goes to the dev server, as
    // far as the dev server takes it.
    co_await request_body_done();
    while (!closed_ && !client_.ended) {
      if (!co_await fill(client_, kBodyReadSize)) break;
      client_.buffered.clear();
    }
  }

  // Answers one request; true when the connection may carry another.
  awaitable<bool> serve(const std::string& head) {
    RequestPlan plan = plan_request(head, shared_->target, shared_->port);
    switch (plan.action) {
      case RequestAction::kRefuse:
        co_return co_await answer_and_close(refusal_answer());
      case RequestAction::kBadRequest:
        co_return co_await answer_and_close(bad_request_answer());
      case RequestAction::kScript: {
        // A body sent along is not read: the connection ends after the answer.
        const bool keep =
            plan.keep_alive && plan.body.kind == Framing::kLength && plan.body.length == 0;
        if (!co_await write(client_, script_answer(agent_script(), keep))) co_return false;
        co_return keep;
      }
      case RequestAction::kCookie: {
        std::optional<std::string> cookie = co_await read_body(plan.body, kCookieLimit);
        if (!cookie) co_return false;
        co_return co_await write(
            client_, cookie_answer(*cookie, plan.keep_alive, target_host(shared_->target))) &&
            plan.keep_alive;
      }
      case RequestAction::kForward:
        break;
    }
    co_return co_await forward(head, plan);
  }

  // A small request body, read whole; nothing when the client stops first or
  // it runs past `most` bytes.
  awaitable<std::optional<std::string>> read_body(BodyFraming framing, size_t most) {
    limit(options().body_timeout);
    BodyFollower body(framing, true);
    while (true) {
      client_.buffered.erase(0, body.take(client_.buffered));
      if (body.failed() || body.data().size() > most) co_return std::nullopt;
      if (body.complete()) co_return body.data();
      if (!co_await fill(client_, kBodyReadSize)) co_return std::nullopt;
    }
  }

  // A connection to the dev server for the next request: the kept one, else
  // a new one. False when nothing answers. A request that can be sent again
  // does not ask first whether the kept one is still open: it finds out.
  awaitable<bool> dev_connection(bool& reused, bool replayable) {
    reused = dev_ && dev_->buffered.empty() && (replayable || still_open(dev_->socket));
    if (reused) co_return true;
    co_return co_await new_dev_connection();
  }

  awaitable<bool> new_dev_connection() {
    drop_dev();
    std::optional<tcp::socket> socket = co_await connect_to_dev_server(shared_->target);
    if (!socket || closed_) co_return false;
    dev_.emplace(std::move(*socket));
    co_return true;
  }

  void drop_dev() {
    if (dev_) close(dev_->socket);
    dev_.reset();
  }

  awaitable<bool> forward(const std::string& head, const RequestPlan& plan) {
    limit(options().body_timeout);
    // The head, with the part of the body that came along with it.
    BodyFollower body(plan.body);
    size_t first = body.take(client_.buffered);
    if (body.failed()) co_return co_await answer_and_close(bad_request_answer());
    std::string sent = plan.head;
    sent.append(client_.buffered, 0, first);
    client_.buffered.erase(0, first);
    // A request that went whole and changes nothing can be sent once more on
    // a new connection when the dev server turns out to have closed the kept
    // one (as it does after a few idle seconds), as a browser would resend it.
    const std::string_view method = start_token(head, 0);
    const bool replayable =
        body.complete() && (method == "GET" || method == "HEAD" || method == "OPTIONS");

    bool reused = false;
    if (!co_await dev_connection(reused, replayable))
      co_return co_await answer_and_close(fallback_answer());
    if (!co_await write(*dev_, sent)) {
      if (!reused || !replayable || closed_) co_return false;
      reused = false;
      if (!co_await new_dev_connection()) co_return co_await answer_and_close(fallback_answer());
      if (!co_await write(*dev_, sent)) co_return false;
    }
    if (!body.complete()) start_request_body(std::move(body));
    watch_wanted_ = !plan.websocket;
    if (!body_running_ && watch_wanted_) watch_client();

    // The answer, after any interim ones.
    limit(body_running_ ? options().body_timeout : options().upstream_timeout);
    std::optional<std::string> response;
    bool interim_sent = false;
    while (true) {
      response = co_await read_head(*dev_, kBodyReadSize);
      if (!response && reused && replayable && !interim_sent && dev_->buffered.empty() &&
          !closed_) {
        reused = false;
        if (!co_await new_dev_connection()) co_return co_await answer_and_close(fallback_answer());
        if (!co_await write(*dev_, sent)) co_return false;
        pass_client_end();
        continue;
      }
      if (!response) co_return false;
      const uint16_t status = response_status(*response);
      if (status < 100 || status >= 200 || status == 101) break;
      if (!co_await write(client_, interim_head(*response))) co_return false;
      interim_sent = true;
    }
    if (response_status(*response) == 101) {
      if (plan.websocket && !body_running_) co_await pipe(*response);
      co_return false;
    }

    ResponsePlan answer = plan_response(head, *response, shared_->target, shared_->port);
    answering_ = true;
    // An answer before the request's body was whole (a refusal of a body the
    // client was to send after an interim answer, say) leaves no telling
    // where the next request would begin: the connection ends after it.
    const bool early = body_running_;
    const bool keep = plan.keep_alive && !early && answer.framing.kind != Framing::kUntilClose;
    limit(answer.event_stream ? kForever : options().upstream_timeout);
    const bool chunks = start_token(head, 2) == "HTTP/1.1";
    bool whole = answer.inject ? co_await send_injected(*response, answer, keep, chunks)
                               : co_await send_through(*response, answer, keep);
    stop_watching_client();
    if (early) {
      if (whole) co_await linger();
      co_return false;
    }
    // The next request begins where this one's body ends.
    if (!co_await request_body_done() || !whole) co_return false;
    if (!answer.reusable || !dev_reusable_ || client_.ended) drop_dev();
    co_return keep;
  }

  // ---- While the dev server answers, a client whose request is whole sends
  // nothing (its next request waits for this answer), so all it can do is
  // leave. Its leaving reaches the dev server at once, as it would without
  // the proxy: a page that leaves an event stream or a long poll frees what
  // the dev server keeps for it, and the proxy's connections with it, instead
  // of both waiting for the dev server's next write, which may never come.

  void watch_client() {
    if (watching_ || closed_) return;
    watching_ = true;
    const uint64_t watch = ++watch_count_;
    auto self = shared_from_this();
    asio::co_spawn(
        client_.socket.get_executor(),
        [self, watch]() -> awaitable<void> {
          while (true) {
            error_code ec;
            co_await self->client_.socket.async_wait(tcp::socket::wait_read, with(ec));
            if (self->watch_count_ != watch || self->closed_) co_return;
            char c;
            const ssize_t n =
                ec ? -1
                   : ::recv(self->client_.socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && !ec && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
              continue;
            self->watching_ = false;
            // The next request, read once this answer is out.
            if (n > 0) co_return;
            if (n < 0) {
              self->close_all();
              co_return;
            }
            // The client is done sending; whether that ends the answer is the
            // dev server's to say, as it would be without the proxy.
            self->client_.ended = true;
            self->pass_client_end();
            co_return;
          }
        },
        asio::detached);
  }

  void stop_watching_client() {
    watch_wanted_ = false;
    if (!watching_) return;
    watching_ = false;
    ++watch_count_;
    // Nothing else waits on the client while it is watched.
    error_code ignored;
    client_.socket.cancel(ignored);
  }

  void pass_client_end() {
    error_code ignored;
    if (client_.ended && dev_) dev_->socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // ---- The request body, sent while the answer is awaited: a client that
  // asked to be told to continue sends it only after the interim answer.

  void start_request_body(BodyFollower body) {
    body_running_ = true;
    answering_ = false;
    body_ok_ = false;
    auto self = shared_from_this();
    asio::co_spawn(
        client_.socket.get_executor(),
        [self, body = std::move(body)]() mutable -> awaitable<void> {
          self->body_ok_ = co_await self->copy_body(self->client_, *self->dev_, body);
          self->body_running_ = false;
          // A client that stopped halfway gets no answer. Once the dev server
          // answered, its answer still goes out whole, whatever became of the
          // body (the dev server may have stopped reading it).
          if (!self->body_ok_ && !self->answering_) self->close_all();
          if (self->body_ok_ && self->watch_wanted_) self->watch_client();
          if (!self->closed_ && !self->answering_) self->limit(self->options().upstream_timeout);
          self->side_done_.cancel();
        },
        asio::detached);
  }

  awaitable<bool> request_body_done() {
    while (body_running_ && !closed_) {
      side_done_.expires_at(Clock::time_point::max());
      error_code ec;
      co_await side_done_.async_wait(with(ec));
    }
    co_return !closed_ && body_ok_;
  }

  // ---- Answers

  awaitable<bool> send_through(const std::string& response, const ResponsePlan& answer, bool keep) {
    BodyFollower body(answer.framing);
    bool ok = co_await copy_body(*dev_, client_, body, pass_through_head(response, answer, !keep));
    dev_reusable_ = ok && body.complete() && dev_->buffered.empty();
    co_return ok;
  }

  // `chunks`: the client takes a chunked answer (it speaks HTTP/1.1).
  awaitable<bool> send_injected(const std::string& response, const ResponsePlan& answer, bool keep,
                                bool chunks) {
    BodyFollower body(answer.framing, true);
    // A page that the dev server streams (a server-rendered shell first, the
    // parts that wait for data later) goes on as it comes once its head tag
    // is here, as it would reach the browser without the proxy: held whole,
    // the shell would show only when the slowest part is done, if ever.
    const bool streamable = answer.framing.kind == Framing::kLength || chunks;
    size_t scanned = 0;
    std::optional<size_t> tag_at;
    bool ended = false;
    while (true) {
      dev_->buffered.erase(0, body.take(dev_->buffered));
      if (body.failed() || body.complete() || body.count() > kHtmlLimit) break;
      if (streamable && (tag_at = head_tag_end(body.data(), scanned))) break;
      if (!co_await fill(*dev_, kBodyReadSize)) {
        ended = true;
        break;
      }
    }
    if (closed_) co_return false;
    if (tag_at) co_return co_await stream_injected(response, answer, keep, body, *tag_at);
    std::string page = inject_script(body.data(), answer.nonce);
    if (ended || body.failed()) {
      // The dev server stopped in the middle: the page goes out as far as it
      // came, framed so that the browser sees it cut short, as it would any
      // other answer that broke off.
      std::optional<uint64_t> length;
      if (answer.framing.kind == Framing::kLength)
        length = answer.framing.length + script_tag(answer.nonce).size();
      std::string out = injected_head(response, answer, length, true);
      out.append(length ? page : as_chunk(page));
      co_await write(client_, out);
      co_return false;
    }
    // Cut at the limit, the rest of the dev server's body is never read.
    dev_reusable_ = body.complete() && dev_->buffered.empty();
    std::string out = injected_head(response, answer, page.size(), !keep);
    out.append(page);
    co_return co_await write(client_, out);
  }

  // The page with the tag at `tag_at` of what came so far, then the rest of
  // its body as it comes: with the new length, or in chunks. A dev server
  // that stops in the middle leaves the browser a page it sees cut short.
  awaitable<bool> stream_injected(const std::string& response, const ResponsePlan& answer,
                                  bool keep, BodyFollower& body, size_t tag_at) {
    const std::string tag = script_tag(answer.nonce);
    const bool by_length = answer.framing.kind == Framing::kLength;
    std::optional<uint64_t> length;
    if (by_length) length = answer.framing.length + tag.size();
    std::string page = body.take_data();
    page.insert(tag_at, tag);
    std::string out = injected_head(response, answer, length, !keep);
    out.append(by_length ? page : as_chunk(page));
    if (!co_await write(client_, out)) co_return false;
    while (!body.complete()) {
      if (body.failed() || !co_await fill(*dev_, kBodyReadSize)) co_return false;
      dev_->buffered.erase(0, body.take(dev_->buffered));
      std::string piece = body.take_data();
      if (piece.empty()) continue;
      // Made before the wait: a temporary of a conditional inside a co_await
      // is not kept alive reliably by the compiler.
      if (!by_length) piece = as_chunk(piece);
      if (!co_await write(client_, piece)) co_return false;
    }
    if (!by_length && !co_await write(client_, "0\r\n\r\n")) co_return false;
    dev_reusable_ = dev_->buffered.empty();
    co_return true;
  }

  // ---- A WebSocket: bytes both ways until both ends are done.

  awaitable<void> pipe(const std::string& response) {
    limit(kForever);
    std::string first = response + "\r\n\r\n" + dev_->buffered;
    dev_->buffered.clear();
    if (!co_await write(client_, first)) co_return;
    if (!client_.buffered.empty()) {
      std::string early = std::move(client_.buffered);
      client_.buffered.clear();
      if (!co_await write(*dev_, early)) co_return;
    }
    auto self = shared_from_this();
    body_running_ = true;
    asio::co_spawn(
        client_.socket.get_executor(),
        [self]() -> awaitable<void> {
          co_await self->pipe_one_way(*self->dev_, self->client_);
          self->body_running_ = false;
          self->side_done_.cancel();
        },
        asio::detached);
    co_await pipe_one_way(client_, *dev_);
    while (body_running_ && !closed_) {
      side_done_.expires_at(Clock::time_point::max());
      error_code ec;
      co_await side_done_.async_wait(with(ec));
    }
  }

  // Copies `from` to `to` until `from` ends (then `to` is told no more
  // comes) or either side fails (then both close, which ends the other way).
  awaitable<void> pipe_one_way(Peer& from, Peer& to) {
    char piece[kBodyReadSize];
    while (true) {
      error_code ec;
      size_t n = co_await from.socket.async_read_some(asio::buffer(piece), with(ec));
      if (ec == asio::error::eof || (!ec && n == 0)) {
        to.socket.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      if (ec || !co_await write(to, std::string_view(piece, n))) {
        close_all();
        co_return;
      }
    }
  }

  std::shared_ptr<const Shared> shared_;
  std::shared_ptr<ConnectionSlots::Slot> slot_;
  Peer client_;
  std::optional<Peer> dev_;
  asio::steady_timer watchdog_;
  Duration limit_ = kForever;
  Clock::time_point deadline_ = Clock::time_point::max();
  // Wakes the main task when the other side's task (a request body, or one
  // direction of a pipe) is done.
  asio::steady_timer side_done_;
  bool body_running_ = false;
  bool body_ok_ = true;
  bool dev_reusable_ = false;
  bool closed_ = false;
  // The current limit does not move with progress.
  bool fixed_ = false;
  // The dev server's final answer has begun.
  bool answering_ = false;
  // The client is watched for its leaving while the answer is awaited; each
  // watch has its number, and one whose number is no longer the last ends.
  bool watch_wanted_ = false;
  bool watching_ = false;
  uint64_t watch_count_ = 0;
};

bool out_of_descriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener,
                            std::shared_ptr<const Shared> shared) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  auto sleep = [&pause](Clock::duration d) -> awaitable<void> {
    pause.expires_after(d);
    error_code ignored;
    co_await pause.async_wait(with(ignored));
  };
  ConnectionSlots& slots = *shared->slots;
  Clock::duration backoff{};
  while (listener->is_open()) {
    error_code ec;
    if (slots.full()) {
      // Room is made only for a client that knocks, and only by closing one
      // that waits; with every connection busy, the client waits.
      co_await listener->async_wait(tcp::acceptor::wait_read, with(ec));
      if (!listener->is_open()) break;
      const size_t before = slots.open();
      if (!slots.evict_idle()) {
        co_await sleep(std::chrono::milliseconds(50));
        continue;
      }
      for (int i = 0; i < 200 && slots.open() >= before; ++i)
        co_await sleep(std::chrono::milliseconds(1));
      continue;
    }
    tcp::socket socket = co_await listener->async_accept(with(ec));
    if (!listener->is_open()) break;
    if (ec) {
      // Out of descriptors, the next accept fails the same way at once: wait
      // for some to be given back instead of spinning.
      if (out_of_descriptors(ec)) {
        backoff = std::clamp<Clock::duration>(backoff * 2, std::chrono::milliseconds(10),
                                              std::chrono::seconds(1));
        co_await sleep(backoff);
      }
      continue;
    }
    backoff = {};
    std::make_shared<Connection>(std::move(socket), shared)->start();
  }
}

}  // namespace

void start_accept_loop(std::shared_ptr<tcp::acceptor> listener, std::string target, uint16_t port,
                       ProxyOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->target = std::move(target);
  shared->port = port;
  shared->options = options;
  shared->slots = std::make_shared<ConnectionSlots>(
      options.max_connections ? options.max_connections : default_connection_limit());
  auto executor = listener->get_executor();
  asio::co_spawn(executor, accept_loop(std::move(listener), std::move(shared)), asio::detached);
}

}  // namespace qv
