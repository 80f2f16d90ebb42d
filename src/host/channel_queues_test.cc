/*
 * Checks fairness, per-channel budgets and page changes. Blocking pushes run on a second thread
 * and are released from the test thread, so a push that never woke would hang the test rather than
 * fail it.
 */
#include "host/channel_queues.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace qv {
namespace {

std::string take_all(ChannelQueues& q, size_t max_bytes) {
  std::string out;
  q.take(max_bytes, out);
  return out;
}

TEST(ChannelQueues, QuietChannelIsServedBeforeAFloodsBacklog) {
  ChannelQueues q(1 << 20);
  uint64_t page = q.new_page();
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(q.push(page, 7, "flood" + std::to_string(i) + ";", false));
  // Turns now stand at 7, 9. A limit of 10 takes "flood0;" (7 bytes, still below) and then "echo;"
  // (12 in all).
  ASSERT_TRUE(q.push(page, 9, "echo;", false));
  // The first small batch already carries the quiet channel's message.
  EXPECT_EQ(take_all(q, 10), "flood0;echo;");
  // Each channel keeps its own order.
  EXPECT_EQ(take_all(q, 1), "flood1;");
}

TEST(ChannelQueues, AFullChannelWaitsForItselfOnly) {
  ChannelQueues q(8);
  uint64_t page = q.new_page();
  ASSERT_TRUE(q.push(page, 1, "12345678", true));
  // The 8 queued bytes meet the budget of 8, so this push cannot finish until the first message is
  // taken.
  auto blocked = std::async(std::launch::async, [&] { return q.push(page, 1, "next", true); });
  // Another channel is not held up by the full one.
  EXPECT_TRUE(q.push(page, 2, "other", true));
  std::vector<std::string> taken;
  auto take_one = [&] {
    std::string part;
    if (q.take(1, part) > 0) taken.push_back(part);
  };
  while (blocked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) take_one();
  EXPECT_TRUE(blocked.get());
  while (!q.empty()) take_one();
  EXPECT_EQ(taken, (std::vector<std::string>{"12345678", "other", "next"}));
}

TEST(ChannelQueues, ANewPageDropsTheOldPagesChannels) {
  ChannelQueues q(8);
  uint64_t old_page = q.new_page();
  ASSERT_TRUE(q.push(old_page, 1, "12345678", true));
  auto waiting = std::async(std::launch::async, [&] { return q.push(old_page, 1, "x", true); });
  // Whether the other push is already asleep or has yet to start, it finds a page number other
  // than its own and returns false.
  uint64_t page = q.new_page();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(q.holds(old_page));
  EXPECT_TRUE(q.holds(page));
  EXPECT_FALSE(q.push(old_page, 1, "late", false));
  EXPECT_TRUE(q.empty());
  ASSERT_TRUE(q.push(page, 1, "new", false));
  EXPECT_EQ(take_all(q, 100), "new");
  q.close();
  EXPECT_FALSE(q.holds(page));
  EXPECT_FALSE(q.push(page, 1, "after close", true));
}

}  // namespace
}  // namespace qv
