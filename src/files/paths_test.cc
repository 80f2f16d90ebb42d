#include "files/paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "git_sandbox.h"
#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(ResolveProjectPath, Table) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "app";
  dir.write("app/src/main.rs", "fn main() {}");
  dir.write("app-old/secret.txt", "s");
  dir.write("outside/secret.txt", "s");
  fs::create_symlink("../outside", root / "out");
  fs::create_symlink("../app-old", root / "sibling");
  fs::create_symlink("src", root / "inner");
  // The root may be named through a link of its own.
  fs::create_symlink(root, dir.path() / "via-link");

  const std::string outside(kOutsideProject);
  struct Case {
    std::string root;
    std::string rel;
    std::string want;  // a path below root, or the message
    bool ok;
  } cases[] = {
      {root, "src/main.rs", "src/main.rs", true},
      {root, "src\\main.rs", "src/main.rs", true},
      {root, "src/./main.rs", "src/main.rs", true},
      {root, "src//main.rs", "src/main.rs", true},
      {root, "./src/main.rs", "src/main.rs", true},
      {root, "", "", true},
      {root, "notes/new/todo.md", "notes/new/todo.md", true},
      {root, "inner/main.rs", "inner/main.rs", true},
      {(dir.path() / "via-link").string(), "src/main.rs", "src/main.rs", true},
      {root, "src/../main.rs", outside, false},
      {root, "..", outside, false},
      {root, "..\\app-old\\secret.txt", outside, false},
      {root, "/etc/passwd", outside, false},
      {root, "\\etc\\passwd", outside, false},
      {root, "out/secret.txt", outside, false},
      {root, "out", outside, false},
      {root, "out/new/file.txt", outside, false},
      {root, "sibling/secret.txt", outside, false},
      {(dir.path() / "missing").string(), "a.txt", "No such file or directory (os error 2)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " + " + c.rel);
    auto r = resolve_project_path(c.root, c.rel);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.want.empty() ? root : root / c.want);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// A project with ignore files, hidden files, a repository folder, a
// worktree's ".git" file and links.
void write_project(const TempDir& dir, bool repository) {
  if (repository) dir.write("app/.git/HEAD", "ref: refs/heads/main\n");
  dir.write("app/.gitignore", "build/\n*.log\n");
  dir.write("app/.ignore", "secret.txt\n");
  dir.write("app/.env", "KEY=1\n");
  dir.write("app/src/main.rs", "");
  dir.write("app/src/App.tsx", "");
  dir.write("app/src/app-old.ts", "");
  dir.write("app/build/out.js", "");
  dir.write("app/debug.log", "");
  dir.write("app/secret.txt", "");
  dir.write("app/sub/.git", "gitdir: ../.git/worktrees/sub\n");
  dir.write("app/sub/lib.py", "");
  dir.write("app/.GIT/kept", "");
  dir.write("app/notes.draft", "");
  // An ignore file above the root applies too.
  dir.write(".ignore", "*.draft\n");
  fs::create_symlink("src/main.rs", dir.path() / "app/link.rs");
  fs::create_symlink("src", dir.path() / "app/linked");
}

TEST(ListProjectFiles, HonoursIgnoresAndSkipsGitAndLinks) {
  GitSandbox sandbox;  // no global excludes of the machine apply
  using List = std::vector<std::string>;
  struct Case {
    bool repository;
    List want;
  } cases[] = {
      {true,
       {".GIT/kept", ".env", ".gitignore", ".ignore", "src/App.tsx", "src/app-old.ts",
        "src/main.rs", "sub/lib.py"}},
      // Outside a repository git's ignore rules do not apply; .ignore does.
      {false,
       {".GIT/kept", ".env", ".gitignore", ".ignore", "build/out.js", "debug.log", "src/App.tsx",
        "src/app-old.ts", "src/main.rs", "sub/lib.py"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository ? "repository" : "plain folder");
    TempDir dir;
    write_project(dir, c.repository);
    EXPECT_EQ(list_project_files(dir.path() / "app", 20000), c.want);
  }
  TempDir dir;
  EXPECT_EQ(list_project_files(dir.path() / "missing", 20000), List{});
}

TEST(ListProjectFiles, LimitCutsInWalkOrderThenSorts) {
  GitSandbox sandbox;
  TempDir dir;
  write_project(dir, true);
  const auto all = list_project_files(dir.path() / "app", 20000);
  ASSERT_EQ(all.size(), 8u);
  std::vector<std::string> previous;
  for (uint64_t limit = 1; limit < all.size(); ++limit) {
    SCOPED_TRACE(limit);
    auto some = list_project_files(dir.path() / "app", limit);
    ASSERT_EQ(some.size(), limit);
    EXPECT_TRUE(std::is_sorted(some.begin(), some.end()));
    // The walk is cut, not the sorted whole: a larger limit keeps every
    // path of a smaller one.
    EXPECT_TRUE(std::includes(all.begin(), all.end(), some.begin(), some.end()));
    EXPECT_TRUE(std::includes(some.begin(), some.end(), previous.begin(), previous.end()));
    previous = some;
  }
}

}  // namespace
}  // namespace qv
