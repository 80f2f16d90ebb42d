// The one running preview proxy, if any: started for a dev server's address,
// kept while previews of that address are asked for, replaced for another.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/result.h"
#include "preview/proxy.h"

namespace qv {

// A proxy that runs: its target (host:port), its port, and the listener,
// whose closing stops the accept loop. Discarding it stops the loop too;
// connections already accepted run on to their own end.
class RunningPreview {
 public:
  RunningPreview(std::string target, uint16_t port,
                 std::shared_ptr<boost::asio::ip::tcp::acceptor> listener);
  ~RunningPreview();
  RunningPreview(const RunningPreview&) = delete;
  RunningPreview& operator=(const RunningPreview&) = delete;

  const std::string& target() const { return target_; }
  uint16_t port() const { return port_; }

 private:
  std::string target_;
  uint16_t port_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> listener_;
};

// The proxy's sockets run on one thread of their own, started with the
// first preview: a request then passes through the proxy without being
// handed from thread to thread, and on a busy machine each such hand-over
// is a wait for a processor.
class PreviewState {
 public:
  explicit PreviewState(ProxyOptions options = {}) : options_(options) {}
  ~PreviewState();
  PreviewState(const PreviewState&) = delete;
  PreviewState& operator=(const PreviewState&) = delete;

  // Answers {url, target}: the preview address and the dev server's.
  Result<json> start(std::string_view address);
  void stop();

 private:
  boost::asio::io_context::executor_type executor();

  ProxyOptions options_;
  std::mutex mutex_;
  std::unique_ptr<RunningPreview> running_;
  std::mutex io_mutex_;
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace qv
