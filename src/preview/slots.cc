/*
 * Counts open connections and lists the idle ones for eviction. take() counts a slot without
 * checking the limit, and only the slot's destructor counts it down, so an evicted connection
 * stays counted until its last reference goes. One mutex guards all of this, and the owner must
 * outlive its slots.
 */
#include "preview/slots.h"

#include <sys/resource.h>

#include <algorithm>

namespace qv {

size_t connections_for_descriptor_limit(size_t limit) {
  return std::clamp<size_t>(limit / 4, 16, 1024);
}

size_t default_connection_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return connections_for_descriptor_limit(1024);
  return connections_for_descriptor_limit(static_cast<size_t>(limit.rlim_cur));
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::take(std::function<void()> close) {
  std::lock_guard lock(mutex_);
  ++open_;
  return std::make_shared<Slot>(*this, std::move(close));
}

bool ConnectionSlots::full() const {
  std::lock_guard lock(mutex_);
  return open_ >= max_;
}

size_t ConnectionSlots::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool ConnectionSlots::evict_idle() {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return false;
    Slot* slot = idle_.front();
    idle_.pop_front();
    // Tells the destructor and set_idle() that place_ no longer points into the list.
    slot->idle_ = false;
    close = slot->close_;
  }
  // Runs unlocked, since a slot destroyed by it would lock the same mutex.
  close();
  return true;
}

ConnectionSlots::Slot::~Slot() {
  std::lock_guard lock(owner_.mutex_);
  if (idle_) owner_.idle_.erase(place_);
  --owner_.open_;
}

void ConnectionSlots::Slot::set_idle(bool idle) {
  std::lock_guard lock(owner_.mutex_);
  if (idle == idle_) return;
  idle_ = idle;
  if (idle)
    place_ = owner_.idle_.insert(owner_.idle_.end(), this);
  else
    owner_.idle_.erase(place_);
}

}  // namespace qv
