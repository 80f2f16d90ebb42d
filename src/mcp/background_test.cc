/*
 * Exercises the queue with real threads: calls run in posting order without overlap, and stop()
 * ends the running call while waiting or later ones are dropped.
 */
#include "mcp/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace qv {
namespace {
using namespace std::chrono_literals;

TEST(BackgroundCalls, RunInOrderOneAtATime) {
  BackgroundCalls calls;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  std::promise<void> done;
  for (int i = 0; i < 5; ++i)
    calls.post([&, i](const proc::Stopper&) {
      // ++running counts this call too, so two calls side by side would raise most to 2.
      most = std::max(most.load(), ++running);
      std::this_thread::sleep_for(5ms);
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      --running;
      if (i == 4) done.set_value();
    });
  // The last call completes done after its own push, so order can be read below without taking m.
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most.load(), 1);
}

TEST(BackgroundCalls, StopEndsTheRunningCallAndDropsTheRest) {
  BackgroundCalls calls;
  std::promise<void> started;
  std::atomic<bool> saw_stop{false}, later_ran{false};
  calls.post([&](const proc::Stopper& stop) {
    started.set_value();
    while (!stop.stopped()) std::this_thread::sleep_for(1ms);
    saw_stop = true;
  });
  calls.post([&](const proc::Stopper&) { later_ran = true; });
  // Without this wait, stop() could clear the queue before the first call began, and saw_stop
  // would stay false.
  started.get_future().wait();
  calls.stop();
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(later_ran);
  calls.post([&](const proc::Stopper&) { later_ran = true; });
  calls.stop();
  EXPECT_FALSE(later_ran) << "nothing runs once stopped";
}

}  // namespace
}  // namespace qv
