#include "preview/proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <utility>

#include "preview/agent_script.h"
#include "preview/rewrite.h"

namespace qv {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

awaitable<std::optional<SplitHead>> read_head(tcp::socket& socket) {
  std::string buffer;
  buffer.reserve(4096);
  char piece[kHeadReadSize];
  while (true) {
    error_code ec;
    size_t n = co_await socket.async_read_some(asio::buffer(piece), with(ec));
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(piece, n);
    if (auto split = split_head(buffer)) co_return split;
    if (buffer.size() > kHeadLimit) co_return std::nullopt;
  }
}

awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), with(ec));
  co_return !ec;
}

void close(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Writes a whole answer of the proxy's own and ends the connection.
awaitable<void> answer_and_close(tcp::socket& client, std::string_view answer) {
  if (co_await write_all(client, answer)) {
    error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
  }
  close(client);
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
    if (!ec && port_number && *port_number <= 65535) {
      tcp::socket socket(executor);
      co_await socket.async_connect(tcp::endpoint(literal, static_cast<uint16_t>(*port_number)),
                                    with(ec));
      if (!ec) co_return std::optional<tcp::socket>(std::move(socket));
      continue;
    }
    auto addresses = co_await resolver.async_resolve(host, port, with(ec));
    if (ec) continue;
    tcp::socket socket(executor);
    co_await asio::async_connect(socket, addresses, with(ec));
    if (!ec) co_return std::optional<tcp::socket>(std::move(socket));
  }
  co_return std::nullopt;
}

// Copies `from` to `to` until `from` ends (then `to` is told no more comes)
// or either side fails (then both close, which ends the other direction).
awaitable<void> pipe_one_way(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  char piece[kBodyReadSize];
  while (true) {
    error_code ec;
    size_t n = co_await from->async_read_some(asio::buffer(piece), with(ec));
    if (ec == asio::error::eof || (!ec && n == 0)) {
      to->shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (ec || !co_await write_all(*to, std::string_view(piece, n))) {
      close(*from);
      close(*to);
      co_return;
    }
  }
}

// Copies up to `framing`'s end of the body from `from` to `to`, starting
// after `already` bytes that were sent. False when a side failed or `from`
// ended before the body did.
awaitable<bool> copy_body(tcp::socket& from, tcp::socket& to, BodyEnd& end, bool until_close) {
  char piece[kBodyReadSize];
  while (!end.complete()) {
    error_code ec;
    size_t n = co_await from.async_read_some(asio::buffer(piece), with(ec));
    if (ec == asio::error::eof || (!ec && n == 0)) co_return until_close;
    if (ec) co_return false;
    if (!co_await write_all(to, std::string_view(piece, n))) co_return false;
    end.add(std::string_view(piece, n));
  }
  co_return true;
}

awaitable<void> respond(tcp::socket& client, tcp::socket& dev, const std::string& request_head,
                        const std::string& target, uint16_t port) {
  std::optional<SplitHead> response = co_await read_head(dev);
  if (!response) co_return;
  ResponsePlan plan = plan_response(request_head, response->head, target, port);
  BodyEnd end(plan.framing);
  end.add(response->rest);

  if (!plan.inject) {
    if (!co_await write_all(client, pass_through_head(response->head, plan) + response->rest))
      co_return;
    // The dev server ending its stream ends the body too: whatever it sent
    // is passed on, as a browser would have seen it directly.
    if (!co_await copy_body(dev, client, end, true)) co_return;
  } else {
    std::string body = std::move(response->rest);
    char piece[kBodyReadSize];
    while (!end.complete() && body.size() <= kHtmlLimit) {
      error_code ec;
      size_t n = co_await dev.async_read_some(asio::buffer(piece), with(ec));
      if (ec == asio::error::eof || (!ec && n == 0)) break;
      if (ec) co_return;
      body.append(piece, n);
      end.add(std::string_view(piece, n));
    }
    if (plan.framing.kind == Framing::kChunked) {
      if (auto decoded = decode_chunked(body)) body = std::move(*decoded);
    }
    body = inject_script(body);
    if (!co_await write_all(client, injected_head(response->head, plan, body.size()) + body))
      co_return;
  }
  error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
}

// The client's socket with the flag that tells the head deadline whether it
// still applies; both live as long as the deadline's handler may run.
struct Client {
  explicit Client(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool head_read = false;
};

awaitable<void> proxy_connection(std::shared_ptr<Client> client, std::string target, uint16_t port,
                                 ProxyOptions options) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, options.head_timeout);
  deadline.async_wait([client](const error_code& ec) {
    if (!ec && !client->head_read) close(client->socket);
  });
  std::optional<SplitHead> request = co_await read_head(client->socket);
  client->head_read = true;
  deadline.cancel();
  if (!request) co_return close(client->socket);

  RequestPlan plan = plan_request(request->head, target, port);
  if (plan.action == RequestAction::kRefuse)
    co_return co_await answer_and_close(client->socket, refusal_answer());
  if (plan.action == RequestAction::kScript)
    co_return co_await answer_and_close(client->socket, script_answer(agent_script()));

  std::optional<tcp::socket> dev = co_await connect_to_dev_server(target);
  if (!dev) co_return co_await answer_and_close(client->socket, fallback_answer());
  if (!co_await write_all(*dev, plan.head + request->rest)) co_return;

  if (plan.upgrade) {
    auto from_client = std::make_shared<tcp::socket>(std::move(client->socket));
    auto from_dev = std::make_shared<tcp::socket>(std::move(*dev));
    asio::co_spawn(executor, pipe_one_way(from_dev, from_client), asio::detached);
    co_return co_await pipe_one_way(from_client, from_dev);
  }

  // The body is streamed in pieces, never held by its declared length.
  BodyEnd body_end(plan.content_length ? BodyFraming{Framing::kLength, *plan.content_length}
                   : plan.chunked      ? BodyFraming{Framing::kChunked, 0}
                                       : BodyFraming{Framing::kLength, 0});
  body_end.add(request->rest);
  if (!co_await copy_body(client->socket, *dev, body_end, false)) co_return close(client->socket);

  co_await respond(client->socket, *dev, request->head, target, port);
  close(client->socket);
  close(*dev);
}

awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener, asio::any_io_executor pool,
                            std::string target, uint16_t port, ProxyOptions options) {
  while (listener->is_open()) {
    error_code ec;
    auto strand = asio::make_strand(pool);
    tcp::socket socket = co_await listener->async_accept(strand, with(ec));
    if (!listener->is_open()) break;
    // An accept error is the client's or the moment's; the next one may work.
    if (ec) continue;
    asio::co_spawn(
        strand,
        proxy_connection(std::make_shared<Client>(std::move(socket)), target, port, options),
        asio::detached);
  }
}

}  // namespace

void start_accept_loop(std::shared_ptr<tcp::acceptor> listener, asio::any_io_executor pool,
                       std::string target, uint16_t port, ProxyOptions options) {
  auto executor = listener->get_executor();
  asio::co_spawn(
      executor, accept_loop(std::move(listener), std::move(pool), std::move(target), port, options),
      asio::detached);
}

}  // namespace qv
