#include "git/worktree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests_common.h"

namespace qv::git {
namespace {

// Points the application's data folder at a temporary folder for one test.
class DataDir {
 public:
  DataDir() {
    const char* old = std::getenv("APPDATA");
    if (old) old_ = old;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  ~DataDir() {
    if (old_) ::setenv("APPDATA", old_->c_str(), 1);
    else ::unsetenv("APPDATA");
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(WorktreeRecord, ExactTextAndRoundTrip) {
  WorktreeMeta m{"fix-login-1", "Claude Code", "0123456789abcdef0123456789abcdef01234567", "main", 1765700000123,
                 {"node_modules", ".env"}};
  EXPECT_EQ(meta_to_text(m),
            "{\n"
            "  \"name\": \"fix-login-1\",\n"
            "  \"agent\": \"Claude Code\",\n"
            "  \"base\": \"0123456789abcdef0123456789abcdef01234567\",\n"
            "  \"fromBranch\": \"main\",\n"
            "  \"created\": 1765700000123,\n"
            "  \"links\": [\n"
            "    \"node_modules\",\n"
            "    \".env\"\n"
            "  ]\n"
            "}");
  WorktreeMeta bare{"x-1", "Codex", "abc", std::nullopt, 5, {}};
  EXPECT_EQ(meta_to_text(bare),
            "{\n  \"name\": \"x-1\",\n  \"agent\": \"Codex\",\n  \"base\": \"abc\",\n  \"fromBranch\": null,\n"
            "  \"created\": 5,\n  \"links\": []\n}");
  auto back = parse_meta(meta_to_text(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->name, m.name);
  EXPECT_EQ(back->from_branch, m.from_branch);
  EXPECT_EQ(back->created, m.created);
  EXPECT_EQ(back->links, m.links);
}

TEST(WorktreeRecord, ReadsLenientlyWhereAllowedAndStrictlyElsewhere) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"name":"a-1","agent":"A","base":"b","created":1})", true},
      {R"({"name":"a-1","agent":"A","base":"b","created":1,"fromBranch":null,"extra":[1]})", true},
      {R"({"name":"a-1","agent":"A","base":"b","created":1,"extra":1,"extra":2})", true},
      {R"({"name":"a-1","agent":"A","base":"b"})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":-1})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":1.5})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":"1"})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":1,"fromBranch":7})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":1,"links":["x",1]})", false},
      {R"({"name":"a-1","name":"a-2","agent":"A","base":"b","created":1})", false},
      {R"({"name":"a-1","agent":"A","base":"b","created":1} x)", false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).ok(), c.ok) << c.text;
}

TEST(WorktreeRecord, ListsReadableRecordsOldestFirst) {
  DataDir data;
  const std::string top = "/work/app";
  EXPECT_TRUE(list_worktree_metas(top).empty());
  fs::create_directories(worktrees_dir(top));
  EXPECT_EQ(worktrees_dir(top).parent_path(), data.dir().path() / "dev.quorvallen.app" / "worktrees");
  ASSERT_TRUE(write_worktree_meta(top, {"late-1", "A", "b", std::nullopt, 30, {}}).ok());
  ASSERT_TRUE(write_worktree_meta(top, {"early-1", "A", "b", std::nullopt, 10, {}}).ok());
  ASSERT_TRUE(write_worktree_meta(top, {"mid-1", "A", "b", std::nullopt, 20, {}}).ok());
  const auto dir = worktrees_dir(top);
  for (const char* skipped : {"notes.txt", ".json", "a.JSON", "b.json", "c.json.tmp"})
    put(dir / skipped, R"({"name":"skip","agent":"A","base":"b","created":1})");
  put(dir / "b.json", "{not json");

  std::vector<std::string> names;
  for (const auto& m : list_worktree_metas(top)) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"early-1", "mid-1", "late-1"}));
  // Nothing but the records themselves was left behind by the writes.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".json";
  EXPECT_EQ(files, 4u);

  EXPECT_TRUE(find_worktree_meta(top, "mid-1").ok());
  auto miss = find_worktree_meta(top, "MID-1");
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error(), "That worktree no longer exists");
}

TEST(WorktreeRecord, Slugs) {
  struct Case {
    const char* text;
    const char* slug;
  } cases[] = {
      {"Claude Code", "claude-code"},
      {"Fix the Login Bug!", "fix-the-login-bug"},
      {"a, b", "a--b"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "gr--e"},
      {"  --!!--  ", ""},
      {"", ""},
      {"OK_42", "ok-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}

}  // namespace
}  // namespace qv::git
