// Calls a command through a dispatcher, as the page does, and waits for its
// one answer.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "framework/dispatch.h"

namespace qv {

inline Answer call_command(Dispatcher& dispatcher, const std::string& name,
                           json args = json::object(),
                           std::shared_ptr<ChannelSink> channels = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.channels = std::move(channels);
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  EXPECT_TRUE(dispatcher.dispatch(std::move(c))) << name;
  return promise->get_future().get();
}

}  // namespace qv
