// The preview proxy's sockets: the accept loop and one task a connection, on
// the caller's executor. Each connection carries one request: the page
// script, the 403 for a stranger, the fallback page when the dev server is
// down, a piped upgrade, or a forwarded request whose answer is rewritten.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

struct ProxyOptions {
  // A client that has not sent its whole request head by then is dropped.
  std::chrono::milliseconds head_timeout{30000};
};

// Serves connections on `listener` until it is closed. The listener must
// run on a strand of its own; each connection gets its own strand of `pool`.
void start_accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener,
                       boost::asio::any_io_executor pool, std::string target, uint16_t port,
                       ProxyOptions options);

}  // namespace qv
