/*
 * Keeps the queues and the turn list in step under one mutex. A channel stands in turns_ once
 * while it has messages: push adds it when its queue was empty, and take removes it, putting it at
 * the back if messages remain. Producers may sleep in push until take, new_page or close wakes
 * them.
 */
#include "host/channel_queues.h"

namespace qv {

uint64_t ChannelQueues::new_page() {
  std::lock_guard lock(mu_);
  drop_all_locked();
  return ++page_;
}

bool ChannelQueues::holds(uint64_t page) const {
  std::lock_guard lock(mu_);
  return !closed_ && page == page_;
}

bool ChannelQueues::push(uint64_t page, uint32_t channel_id, std::string message, bool may_wait) {
  std::unique_lock lock(mu_);
  if (may_wait)
    room_.wait(lock, [&] {
      if (closed_ || page != page_) return true;
      auto it = queues_.find(channel_id);
      // Room is judged before the message is added, so one larger than the whole budget still gets
      // in: with budget 8 and 7 bytes queued, 100 more are accepted.
      return it == queues_.end() || it->second.bytes < budget_;
    });
  if (closed_ || page != page_) return false;
  Queue& q = queues_[channel_id];
  if (q.items.empty()) turns_.push_back(channel_id);
  q.bytes += message.size();
  q.items.push_back(std::move(message));
  return true;
}

size_t ChannelQueues::take(size_t max_bytes, std::string& out) {
  std::lock_guard lock(mu_);
  size_t taken = 0, bytes = 0;
  while (!turns_.empty() && bytes < max_bytes) {
    uint32_t id = turns_.front();
    turns_.pop_front();
    Queue& q = queues_[id];
    const std::string& message = q.items.front();
    out.append(message);
    bytes += message.size();
    // message refers into the queue, so its size must be used before pop_front destroys it.
    q.bytes -= message.size();
    q.items.pop_front();
    ++taken;
    if (q.items.empty())
      queues_.erase(id);
    else
      turns_.push_back(id);
  }
  if (taken > 0) room_.notify_all();
  return taken;
}

bool ChannelQueues::empty() const {
  std::lock_guard lock(mu_);
  return turns_.empty();
}

void ChannelQueues::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  drop_all_locked();
}

void ChannelQueues::drop_all_locked() {
  queues_.clear();
  turns_.clear();
  room_.notify_all();
}

}  // namespace qv
