/*
 * One worker thread takes calls from a queue guarded by mutex_ and runs each outside the lock, so
 * more can be posted while one is running.
 */
#include "mcp/background.h"

namespace qv {

BackgroundCalls::~BackgroundCalls() { stop(); }

void BackgroundCalls::post(Call call) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(call));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  wake_.notify_one();
}

void BackgroundCalls::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    wake_.notify_one();
  }
  // stopping_ is already set here, so when the stopper ends the running call, the loop returns
  // instead of waiting for another, and the join can finish.
  stopper_.stop();
  if (thread_.joinable()) thread_.join();
}

void BackgroundCalls::loop() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    call(stopper_);
  }
}

}  // namespace qv
