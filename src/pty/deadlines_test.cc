/*
 * Checks that deadlines, not the order of the calls, decide which action runs first, and that
 * destruction runs an action still an hour away.
 */
#include "pty/deadlines.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(Deadlines, RunsActionsInDeadlineOrderWithoutHoldingTheCaller) {
  std::mutex mu;
  std::vector<int> ran;
  std::promise<void> both;
  {
    Deadlines d;
    auto now = Deadlines::Clock::now();
    auto record = [&](int n) {
      return [&, n] {
        std::lock_guard lock(mu);
        ran.push_back(n);
        if (ran.size() == 2) both.set_value();
      };
    };
    // at() returns at once; the later deadline is set first.
    d.at(now + 40ms, record(2));
    d.at(now + 20ms, record(1));
    // Waits inside the scope: leaving it earlier would let the destructor run both actions ahead
    // of their deadlines.
    both.get_future().wait();
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Deadlines, ActionsStillWaitingRunWhenDestroyed) {
  bool ran = false;
  {
    Deadlines d;
    d.at(Deadlines::Clock::now() + 1h, [&] { ran = true; });
  }
  // The destructor has joined the thread by now, so this plain bool is read without a lock.
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv
