/*
 * Keeps one callback per channel for the page loaded now, with the page number and the map guarded
 * by one mutex. A page's number must be set by new_page before its listen calls, which otherwise
 * do nothing.
 */
#include "host/processed_listeners.h"

#include <utility>

namespace qv {

void ProcessedListeners::new_page(uint64_t page) {
  std::unordered_map<uint32_t, Listener> dropped;
  {
    std::lock_guard lock(mu_);
    page_ = page;
    dropped.swap(listeners_);
  }
  // What the listeners hold is let go outside the lock.
}

void ProcessedListeners::listen(uint64_t page, uint32_t channel, Listener fn) {
  std::lock_guard lock(mu_);
  if (page != page_) return;
  listeners_[channel] = std::move(fn);
}

void ProcessedListeners::forget(uint64_t page, uint32_t channel) {
  // Declared before the lock, so it is destroyed after the unlock: what the listener holds may run
  // code of its own.
  Listener dropped;
  std::lock_guard lock(mu_);
  if (page != page_) return;
  auto it = listeners_.find(channel);
  if (it == listeners_.end()) return;
  dropped = std::move(it->second);
  listeners_.erase(it);
}

void ProcessedListeners::report(uint32_t channel, uint64_t total) {
  Listener fn;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(channel);
    if (it == listeners_.end()) return;
    // The copy keeps the function alive if it forgets itself while running.
    fn = it->second;
  }
  fn(total);
}

}  // namespace qv
