// Calls of the MCP server that run off its request loop: a `check` can take
// minutes, and the other tools keep answering meanwhile. One thread runs the
// posted calls one after another (checks never run side by side); each call
// writes its own answer when it is done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "proc/process.h"

namespace qv {

class BackgroundCalls {
 public:
  // A call gets the stopper that ends its processes once the calls stop.
  using Call = std::function<void(const proc::Stopper&)>;

  BackgroundCalls() = default;
  ~BackgroundCalls();
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;

  // Runs `call` after the calls posted before it; ignored once stopped.
  void post(Call call);
  // Stops the running call's processes, drops the calls still waiting and
  // waits for the thread to end.
  void stop();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> queue_;
  bool stopping_ = false;
  proc::Stopper stopper_;
  std::thread thread_;  // started by the first call
};

}  // namespace qv
