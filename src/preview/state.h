// The one running preview proxy, if any: started for a dev server's address,
// kept while previews of that address are asked for, replaced for another.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

class PreviewState {
 public:
  explicit PreviewState(ProxyOptions options = {}) : options_(options) {}

  // Answers {url, target}: the preview address and the dev server's. The
  // proxy runs its sockets on `executor`.
  Result<json> start(const boost::asio::any_io_executor& executor, std::string_view address);
  void stop();

 private:
  ProxyOptions options_;
  std::mutex mutex_;
  std::unique_ptr<RunningPreview> running_;
};

}  // namespace qv
