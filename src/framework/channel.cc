/*
 * Wraps each message in an envelope and hands it to the sink while holding the channel's mutex, so
 * that counter and posts stay in step. Both ways of sending first ask the sink whether the page
 * still holds the channel, and a refused send uses up no index. The destructor stops the page's
 * reports if a listener was set, then posts the final count.
 */
#include "framework/channel.h"

namespace qv {

namespace {

std::string envelope_of(uint64_t index, std::string_view message_json) {
  std::string envelope;
  envelope.reserve(message_json.size() + 32);
  envelope.append("{\"index\":").append(std::to_string(index)).append(",\"message\":");
  envelope.append(message_json).push_back('}');
  return envelope;
}

}  // namespace

void ChannelSink::post_data(uint32_t channel_id, uint64_t index, std::string_view text) {
  std::string message;
  // An estimate: the text, an eighth more for escapes, and the wrapper. Text with more escapes
  // still fits, as the string grows.
  message.reserve(text.size() + text.size() / 8 + 32);
  message.append("{\"type\":\"data\",\"data\":\"");
  append_json_escaped(message, text);
  message.append("\"}");
  post(channel_id, envelope_of(index, message));
}

Channel::Channel(std::shared_ptr<ChannelSink> sink, uint32_t id)
    : sink_(std::move(sink)), id_(id) {}

Channel::~Channel() {
  std::lock_guard lock(mu_);
  if (heard_) sink_->forget_processed(id_);
  sink_->post(id_, "{\"end\":true,\"index\":" + std::to_string(next_) + "}");
}

bool Channel::send(const json& message) { return send_text(to_text(message)); }

bool Channel::send_text(std::string_view message_json) {
  if (!sink_->holds(id_)) return false;
  // The index is taken and the envelope posted under one lock, so the sink
  // sees envelopes in index order even when several threads send.
  std::lock_guard lock(mu_);
  // The first message gets 0, so next_ also equals the number of messages sent, which sent() and
  // the end envelope report.
  sink_->post(id_, envelope_of(next_++, message_json));
  return true;
}

bool Channel::send_data(std::string_view text) {
  if (!sink_->holds(id_)) return false;
  std::lock_guard lock(mu_);
  sink_->post_data(id_, next_++, text);
  return true;
}

void Channel::on_processed(std::function<void(uint64_t total)> fn) {
  std::lock_guard lock(mu_);
  heard_ = true;
  sink_->on_processed(id_, std::move(fn));
}

uint64_t Channel::sent() const {
  std::lock_guard lock(mu_);
  return next_;
}

}  // namespace qv
