// Who hears the page's reports of how much of a channel's output it has
// processed. The reports come on the page's own stream, so they name a
// channel of the page that is loaded now; a listener of an earlier page
// never hears one, even under a channel id the new page happens to reuse.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace qv {

class ProcessedListeners {
 public:
  using Listener = std::function<void(uint64_t total)>;

  // A new page has loaded: every listener of the previous one is dropped.
  void new_page(uint64_t page);
  // `fn` hears `page`'s reports for `channel` (none once another page has
  // loaded). A listener already there is replaced.
  void listen(uint64_t page, uint32_t channel, Listener fn);
  // Ends the listening of `page`'s `channel`; another page's is left alone.
  void forget(uint64_t page, uint32_t channel);
  // Hands `total` to the current page's listener of `channel`, if any,
  // outside the lock (a listener may take locks of its own).
  void report(uint32_t channel, uint64_t total);

 private:
  std::mutex mu_;
  uint64_t page_ = 0;
  std::unordered_map<uint32_t, Listener> listeners_;
};

}  // namespace qv
