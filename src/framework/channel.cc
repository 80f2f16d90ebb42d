#include "framework/channel.h"

namespace qv {

Channel::Channel(std::shared_ptr<ChannelSink> sink, uint32_t id)
    : sink_(std::move(sink)), id_(id) {}

Channel::~Channel() {
  std::lock_guard lock(mu_);
  sink_->post(id_, "{\"end\":true,\"index\":" + std::to_string(next_) + "}");
}

void Channel::send(const json& message) { send_text(to_text(message)); }

void Channel::send_text(std::string_view message_json) {
  std::string envelope;
  envelope.reserve(message_json.size() + 32);
  // The index is taken and the envelope posted under one lock, so the sink
  // sees envelopes in index order even when several threads send.
  std::lock_guard lock(mu_);
  envelope.append("{\"index\":").append(std::to_string(next_)).append(",\"message\":");
  envelope.append(message_json).push_back('}');
  ++next_;
  sink_->post(id_, std::move(envelope));
}

uint64_t Channel::sent() const {
  std::lock_guard lock(mu_);
  return next_;
}

}  // namespace qv
