/*
 * Keeps actions in a map sorted by deadline and runs them one after another on a single thread,
 * which sleeps until the earliest is due.
 */
#include "pty/deadlines.h"

namespace qv {

Deadlines::~Deadlines() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Deadlines::at(Clock::time_point when, std::function<void()> action) {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  due_.emplace(when, std::move(action));
  // Wakes the thread even from a timed wait, since the new action may be due before the one it
  // waits for.
  changed_.notify_all();
}

void Deadlines::run() {
  std::unique_lock lock(mu_);
  while (true) {
    if (due_.empty()) {
      if (stopping_) return;
      changed_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (!stopping_ && Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> action = std::move(first->second);
    due_.erase(first);
    // Released while the action runs, so a slow action does not block callers of at().
    lock.unlock();
    action();
    lock.lock();
  }
}

}  // namespace qv
