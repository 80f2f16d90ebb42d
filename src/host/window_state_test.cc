/*
 * Saves and loads window states in a temporary folder, checking the layout of the text, what a
 * killed save leaves behind and which contents are refused. The saving tests use a "cfg" folder
 * they do not make themselves, so the save has to create it.
 */
#include "host/window_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/json.h"
#include "tests_common.h"

namespace qv {
namespace {

TEST(WindowState, RoundTripsWithFieldsInOrder) {
  TempDir dir;
  auto file = dir.path() / "cfg" / ".window-state.json";
  WindowState s;
  s.width = 1200;
  s.height = 700;
  // A negative place must come back negative, so x has to stay signed both ways.
  s.x = -20;
  s.y = 40;
  s.prev_x = 5;
  s.prev_y = 6;
  s.maximized = true;
  ASSERT_TRUE(save_window_state(file, s));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  json doc = json::parse(text);
  std::vector<std::string> keys;
  // The keys are gathered as a list, so a change in their order fails the comparison as well as a
  // missing one.
  for (auto& [k, v] : doc["main"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y",
                                            "maximized", "visible", "decorated", "fullscreen"}));
  // Parsing hides the indentation, so it is checked on the raw text.
  EXPECT_NE(text.find("\n  \"main\": {\n    \"width\": 1200"), std::string::npos);
  auto back = load_window_state(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1200u);
  EXPECT_EQ(back->x, -20);
  EXPECT_TRUE(back->maximized);
}

// A save ended by SIGKILL in the middle (the application killed as the
// window settles) leaves the last state whole; the next save leaves nothing
// else in the folder.
TEST(WindowState, ASaveKilledInTheMiddleLosesNothing) {
  TempDir dir;
  const auto file = dir.path() / "cfg" / ".window-state.json";
  WindowState before;
  before.width = 1000;
  ASSERT_TRUE(save_window_state(file, before));
  WindowState next;
  next.width = 1200;
  ASSERT_TRUE(kill_inside_write(
      file.parent_path(), [](const std::string& name) { return name.ends_with(".tmp"); },
      [&] { (void)save_window_state(file, next); }));
  auto back = load_window_state(file);
  ASSERT_TRUE(back) << "the saved state is whole";
  // Either width is right: 1000 if the kill came before the new file took the old one's place,
  // 1200 if after.
  EXPECT_TRUE(back->width == 1000u || back->width == 1200u);

  ASSERT_TRUE(save_window_state(file, next));
  // A count of one means the state file is alone in its folder, with nothing remaining from the
  // killed save either.
  EXPECT_EQ(entry_count(file.parent_path()), 1u) << "a temporary file is left beside it";
}

TEST(WindowState, UnreadableFilesGiveNoState) {
  TempDir dir;
  // The object holding only a width is refused at its missing height, where at throws; "{}" and a
  // "main" of 3 are refused earlier, by the shape checks.
  for (const char* content :
       {"", "not json", "{}", R"({"main": {"width": -1}})", R"({"main": 3})"}) {
    auto file = dir.write("s.json", content);
    EXPECT_FALSE(load_window_state(file)) << content;
  }
  EXPECT_FALSE(load_window_state(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace qv
