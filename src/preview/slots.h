// How many client connections the preview proxy holds at once. Every
// connection costs descriptors (its own and the dev server's), and the
// process shares one table of them with everything else the app does, so
// the proxy takes at most a part of it. When all slots are taken, a new
// client gets the slot of the connection that has waited longest for a
// request (a kept connection between requests, or a client that never
// finished its head); busy connections are not cut.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace qv {

// The number of connections to allow with a descriptor limit of `limit`:
// a quarter of it (each connection may hold two), within sane bounds.
size_t connections_for_descriptor_limit(size_t limit);
// The same for this process's own soft limit.
size_t default_connection_limit();

class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t max) : max_(max) {}
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  class Slot;
  // Takes a slot for a connection; `close` ends that connection (from any
  // thread) when its slot is given to another.
  std::shared_ptr<Slot> take(std::function<void()> close);

  bool full() const;
  size_t open() const;
  // Ends the connection idle for longest; false when none is idle.
  bool evict_idle();

 private:
  friend class Slot;
  size_t max_;
  mutable std::mutex mutex_;
  size_t open_ = 0;
  // Idle slots, longest idle first.
  std::list<Slot*> idle_;
};

class ConnectionSlots::Slot {
 public:
  Slot(ConnectionSlots& owner, std::function<void()> close)
      : owner_(owner), close_(std::move(close)) {}
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // Waiting for a request (idle) or serving one.
  void set_idle(bool idle);

 private:
  friend class ConnectionSlots;
  ConnectionSlots& owner_;
  std::function<void()> close_;
  bool idle_ = false;
  std::list<Slot*>::iterator place_;
};

}  // namespace qv
