#include "preview/slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(PreviewSlots, ADescriptorLimitLeavesMostDescriptorsToTheRestOfTheApp) {
  EXPECT_EQ(connections_for_descriptor_limit(1024), 256u);
  EXPECT_EQ(connections_for_descriptor_limit(20), 16u);
  EXPECT_EQ(connections_for_descriptor_limit(1 << 20), 1024u);
}

// A full proxy makes room by closing the connection that has waited for a
// request the longest; connections in the middle of a request are kept.
TEST(PreviewSlots, EvictsTheLongestIdleConnectionOnly) {
  ConnectionSlots slots(3);
  std::vector<std::string> closed;
  auto slot = [&](std::string name) {
    return slots.take([&closed, name] { closed.push_back(name); });
  };
  auto a = slot("a"), b = slot("b"), c = slot("c");
  EXPECT_TRUE(slots.full());
  EXPECT_FALSE(slots.evict_idle());
  b->set_idle(true);
  a->set_idle(true);
  c->set_idle(true);
  c->set_idle(false);  // busy again
  EXPECT_TRUE(slots.evict_idle());
  EXPECT_TRUE(slots.evict_idle());
  EXPECT_FALSE(slots.evict_idle());
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "a"}));
  // A slot is given back when its connection ends, idle or not.
  a.reset();
  EXPECT_EQ(slots.open(), 2u);
  EXPECT_FALSE(slots.full());
  c->set_idle(true);
  c.reset();
  EXPECT_EQ(slots.open(), 1u);
  EXPECT_FALSE(slots.evict_idle());
}

}  // namespace
}  // namespace qv
