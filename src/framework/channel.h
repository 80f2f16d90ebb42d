// A channel carries a stream of messages from the core to one page callback.
// Every message travels in an envelope with its index, counting from 0; when
// the core lets go of the channel (the last reference is dropped) an end
// envelope with the number of messages sent follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qv {

// Where envelopes go: the host of the web view that made the call, or a fake
// in tests. post() may be called from any thread and must keep the order of
// calls per channel.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void post(uint32_t channel_id, std::string envelope) = 0;
  // Posts the message {"type":"data","data":text} with index `index`; `text`
  // is valid UTF-8. A sink that can carry the text as it is overrides this;
  // by default it goes as an envelope like any other message.
  virtual void post_data(uint32_t channel_id, uint64_t index, std::string_view text);
  // False once the page no longer holds the channel (it was reloaded, say):
  // nothing sent on it can arrive any more.
  virtual bool holds(uint32_t channel_id) const { return true; }
  // The page may report how much of a channel's output it has processed, as
  // running totals (a terminal's flow control); `fn` hears each report, on
  // any thread, until forget_processed. A sink without such reports keeps
  // nothing.
  virtual void on_processed(uint32_t channel_id, std::function<void(uint64_t total)> fn) {}
  virtual void forget_processed(uint32_t channel_id) {}
};

class Channel {
 public:
  Channel(std::shared_ptr<ChannelSink> sink, uint32_t id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t id() const { return id_; }
  // Sends one message; thread-safe. Messages are indexed in call order.
  // Answers false, sending nothing, once the page has dropped the channel.
  bool send(const json& message);
  // Sends a message that is already JSON text.
  bool send_text(std::string_view message_json);
  // Sends the message {"type":"data","data":text}; `text` must be valid UTF-8.
  bool send_data(std::string_view text);
  uint64_t sent() const;
  // Whether the page still holds the channel.
  bool held() const { return sink_->holds(id_); }
  // `fn` hears the page's reports of how much of this channel's output it
  // has processed, until the channel is let go.
  void on_processed(std::function<void(uint64_t total)> fn);

 private:
  std::shared_ptr<ChannelSink> sink_;
  uint32_t id_;
  mutable std::mutex mu_;
  uint64_t next_ = 0;
  bool heard_ = false;  // under mu_
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace qv
