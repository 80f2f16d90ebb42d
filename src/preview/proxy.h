// The preview proxy's sockets: the accept loop and one task a connection, on
// the listener's executor, which runs on a single thread. A connection carries requests one after
// another, each checked on its own: the page script, the 403 for a stranger, the fallback page when
// the dev server is down, a forwarded request whose answer is rewritten, or a WebSocket handshake
// that turns the connection into a pipe. Each client connection keeps one connection to the dev
// server open for its next request.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

struct ProxyOptions {
  // A client that has not sent a whole request head by then, after it
  // connected or after its last answer, is dropped.
  std::chrono::milliseconds head_timeout{30000};
  // A request body that pauses this long is given up, with its connection.
  std::chrono::milliseconds body_timeout{30000};
  // The dev server's answer: its head, and each pause in its body (except a
  // stream of events, which may pause as long as it likes).
  std::chrono::milliseconds upstream_timeout{120000};
  // Client connections held at once; 0 takes a share of the descriptor limit.
  size_t max_connections = 0;
};

// Serves connections on `listener` until it is closed, all of them on the
// listener's executor, which must run on one thread only.
void start_accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> listener, std::string target,
                       uint16_t port, ProxyOptions options);

}  // namespace qv
