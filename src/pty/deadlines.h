// Actions that run at a deadline, on one thread of their own, so that waiting
// for a deadline holds no caller's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  Deadlines() = default;
  // Actions still waiting run at once, in deadline order.
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Runs `action` once `when` has come. The thread starts with the first
  // action; throws std::system_error when it cannot.
  void at(Clock::time_point when, std::function<void()> action);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qv
