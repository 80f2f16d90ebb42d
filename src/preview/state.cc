/*
 * Keeps one current preview proxy, its sockets driven by a single io_context thread. start()
 * reuses the current proxy when the normalised target matches; otherwise it drops it, opens a
 * loopback listener, starts the accept loop and stores the new proxy. Dropping a proxy only posts
 * the listener's close to that thread, so stop() may return before the port is closed. mutex_
 * guards the current proxy, io_mutex_ the thread's start and end.
 */
#include "preview/state.h"

#include <boost/asio/post.hpp>

#include "preview/rewrite.h"

namespace qv {

namespace asio = boost::asio;
using asio::ip::tcp;

RunningPreview::RunningPreview(std::string target, uint16_t port,
                               std::shared_ptr<tcp::acceptor> listener)
    : target_(std::move(target)), port_(port), listener_(std::move(listener)) {}

RunningPreview::~RunningPreview() {
  // On the proxy's thread, where its accept loop runs.
  asio::post(listener_->get_executor(), [listener = listener_] {
    boost::system::error_code ignored;
    listener->close(ignored);
  });
}

namespace {

json answer(uint16_t port, const std::string& target) {
  json out = json::object();
  out["url"] = proxy_origin(port);
  out["target"] = "http://" + target;
  return out;
}

}  // namespace

PreviewState::~PreviewState() {
  stop();
  std::lock_guard lock(io_mutex_);
  if (!thread_.joinable()) return;
  // Connections still open (a piped WebSocket, say) end with the process.
  io_.stop();
  thread_.join();
}

asio::io_context::executor_type PreviewState::executor() {
  std::lock_guard lock(io_mutex_);
  if (!thread_.joinable()) {
    // The work guard must exist before the thread runs: with nothing queued, run() would return,
    // and the still joinable thread would not be started again.
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }
  return io_.get_executor();
}

Result<json> PreviewState::start(std::string_view address) {
  Result<std::string> target = normalise_target(address);
  if (!target) return std::move(target).take_error();
  {
    std::lock_guard lock(mutex_);
    if (running_ && running_->target() == *target) return answer(running_->port(), *target);
  }
  stop();

  auto listener = std::make_shared<tcp::acceptor>(executor());
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, which local_endpoint() reads back after the bind.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener->open(loopback.protocol(), ec);
  if (!ec) listener->bind(loopback, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Err(ec.message());
  const tcp::endpoint local = listener->local_endpoint(ec);
  if (ec) return Err(ec.message());
  const uint16_t port = local.port();

  start_accept_loop(listener, *target, port, options_);
  std::unique_ptr<RunningPreview> previous;
  {
    std::lock_guard lock(mutex_);
    // Another start may have stored its proxy meanwhile; the last one wins.
    previous = std::move(running_);
    running_ = std::make_unique<RunningPreview>(*target, port, listener);
  }
  return answer(port, *target);
}

void PreviewState::stop() {
  // Declared before the lock, so the old proxy is destroyed after the mutex is released.
  std::unique_ptr<RunningPreview> previous;
  std::lock_guard lock(mutex_);
  previous = std::move(running_);
}

}  // namespace qv
