// Channel messages waiting for the page, one queue per channel, each message
// already in the form it travels in (a frame). Each channel has its own
// budget of queued bytes, so a channel that floods only ever waits for
// itself, and the page takes messages from every channel in turn, so a quiet
// channel's message never waits behind a flood.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv {

class ChannelQueues {
 public:
  explicit ChannelQueues(size_t channel_budget) : budget_(channel_budget) {}

  // A new page has loaded: the previous page's channels are gone with
  // everything they had queued. Answers the new page's number.
  uint64_t new_page();
  // Whether channels made for `page` still reach a page.
  bool holds(uint64_t page) const;
  // Queues a message of a channel made for `page`. With `may_wait` the
  // caller waits while that channel already has its budget queued. False,
  // with nothing queued, when that page has gone or the queues are closed.
  bool push(uint64_t page, uint32_t channel_id, std::string message, bool may_wait);
  // Takes messages, one channel's oldest after another's, until about
  // `max_bytes` are taken, and appends them to `out` as they are. Answers
  // how many were taken.
  size_t take(size_t max_bytes, std::string& out);
  bool empty() const;
  // Drops everything and refuses further envelopes.
  void close();

 private:
  struct Queue {
    std::deque<std::string> items;
    size_t bytes = 0;
  };
  void drop_all_locked();

  const size_t budget_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::unordered_map<uint32_t, Queue> queues_;
  std::deque<uint32_t> turns_;  // channels with something queued, in turn order
  uint64_t page_ = 0;
  bool closed_ = false;
};

}  // namespace qv
