// A channel carries a stream of messages from the core to one page callback.
// Every message travels in an envelope with its index, counting from 0; when
// the core lets go of the channel (the last reference is dropped) an end
// envelope with the number of messages sent follows.
#pragma once

#include <cstdint>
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
};

class Channel {
 public:
  Channel(std::shared_ptr<ChannelSink> sink, uint32_t id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t id() const { return id_; }
  // Sends one message; thread-safe. Messages are indexed in call order.
  void send(const json& message);
  // Sends a message that is already JSON text.
  void send_text(std::string_view message_json);
  uint64_t sent() const;

 private:
  std::shared_ptr<ChannelSink> sink_;
  uint32_t id_;
  mutable std::mutex mu_;
  uint64_t next_ = 0;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace qv
