#include "host/processed_listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// A report reaches the listener of its channel on the page loaded now and
// no other: not a channel that stopped listening, not one of an earlier page
// (even under the same id), and not one an earlier page's channel forgot
// after the new page's took its id.
TEST(ProcessedListeners, ReportsReachOnlyTheLoadedPagesListenerOfTheirChannel) {
  ProcessedListeners listeners;
  std::vector<std::string> heard;
  auto hear = [&heard](std::string who) {
    return [&heard, who](uint64_t total) { heard.push_back(who + ":" + std::to_string(total)); };
  };
  listeners.new_page(1);
  listeners.listen(1, 7, hear("first page 7"));
  listeners.listen(1, 8, hear("first page 8"));
  listeners.report(7, 100);
  listeners.report(9, 5);  // nobody listens
  listeners.forget(1, 8);
  listeners.report(8, 200);
  listeners.new_page(2);
  listeners.report(7, 300);  // the first page's listener went with it
  listeners.listen(2, 7, hear("second page 7"));
  listeners.listen(1, 8, hear("first page again"));  // too late for its page
  listeners.forget(1, 7);  // the first page's channel 7 ends after the new page's took the id
  listeners.report(7, 400);
  listeners.report(8, 500);
  EXPECT_EQ(heard, (std::vector<std::string>{"first page 7:100", "second page 7:400"}));
}

// A listener may stop listening from inside its own call (a session that
// ends as the report comes), and what it holds is let go once it is dropped.
TEST(ProcessedListeners, AListenerMayForgetItselfAndIsLetGo) {
  ProcessedListeners listeners;
  listeners.new_page(1);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  listeners.listen(1, 4, [&listeners, held](uint64_t total) {
    *held += static_cast<int>(total);
    listeners.forget(1, 4);
  });
  held.reset();
  listeners.report(4, 3);
  EXPECT_TRUE(watch.expired());
  listeners.report(4, 3);  // gone: nothing happens
}

}  // namespace
}  // namespace qv
