// Restores and discards never destroy what no snapshot holds, whatever the
// names, the number of untracked files or the kind of entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "base/text.h"
#include "base/utf8.h"
#include "git/changes.h"
#include "git/checkpoint_fixture.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

namespace fs = std::filesystem;

// A name that is not UTF-8 (Latin-1 "café.txt") and the text the page shows for it.
const std::string kLatin1Name = "caf\xe9.txt";
const std::string kLatin1Shown = "caf\xEF\xBF\xBD.txt";

struct RestoreCase {
  const char* name;
  std::function<void(TestRepo&)> after_checkpoint;  // what the user does next
  const char* refused;  // the path the refusal names; null when the restore goes ahead
  std::vector<std::pair<std::string, std::string>> files_after;   // path, content
  std::vector<std::pair<std::string, std::string>> safety_holds;  // path, content
};

TEST(Restore, NeverDestroysWhatNoSnapshotHolds) {
  const RestoreCase cases[] = {
      {"a folder with an ignored file in place of a checkpointed file",
       [](TestRepo& r) {
         fs::remove(r.path() / "config");
         r.write("config/app.yml", "app\n");
         r.write("config/deploy.key", "secret\n");
       },
       "config/deploy.key",
       {{"config/deploy.key", "secret\n"}, {"config/app.yml", "app\n"}},
       {}},
      {"an untracked file that was ignored and edited later",
       [](TestRepo& r) {
         r.write(".gitignore", "*.key\n.env\n");
         r.write(".env", "TOKEN=new\n");
       },
       ".env",
       {{".env", "TOKEN=new\n"}},
       {}},
      {"untracked files above the snapshot cap",
       [](TestRepo& r) {
         r.write("notes.txt", "newer notes\n");
         for (int i = 0; i < 5001; ++i) r.write("many/" + std::to_string(i), "");
       },
       nullptr,
       {{"notes.txt", "notes\n"}},
       {{"notes.txt", "newer notes\n"}}},
      {"a name that is not UTF-8",
       [](TestRepo& r) {
         r.write(kLatin1Name, "edited\n");
         fs::remove(r.path() / "config");
       },
       nullptr,
       {{kLatin1Name, "latin\n"}, {"config", "tracked\n"}},
       {{kLatin1Name, "edited\n"}}},
  };
  for (const auto& c : cases) {
    GitSandbox sandbox;
    TestRepo repo;
    repo.write(".gitignore", "*.key\n");
    repo.write("config", "tracked\n");
    repo.write(kLatin1Name, "latin\n");
    repo.commit_all("first");
    repo.write("notes.txt", "notes\n");  // untracked
    repo.write(".env", "TOKEN=old\n");   // untracked, not ignored yet
    ASSERT_TRUE(create_checkpoint(repo.path(), "saved")) << c.name;
    const std::string id = newest_id(repo);
    c.after_checkpoint(repo);

    auto r = restore_checkpoint(repo.path(), id);
    if (c.refused) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().find(c.refused), std::string::npos) << c.name << ": " << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    }
    for (const auto& [path, content] : c.files_after)
      EXPECT_EQ(repo.read(path), content) << c.name << ": " << path;
    const std::string safety = list_checkpoints(repo.path())[0].commit;
    for (const auto& [path, content] : c.safety_holds)
      EXPECT_EQ(repo.git({"show", safety + ":" + path}), content) << c.name << ": " << path;
  }
}

TEST(Restore, SaysWhichSubmodulesItLeftAlone) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.add_submodule("sub", "f.txt", "v1\n");
  repo.commit_all("with a submodule");
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  repo.write("a.txt", "two\n");
  repo.write("sub/f.txt", "v2\n");
  repo.commit_in_submodule("sub", "v2");
  auto r = restore_checkpoint(repo.path(), id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Restored 1 files; these submodules were not restored: sub");
  EXPECT_EQ(repo.read("a.txt"), "one\n");
  EXPECT_EQ(repo.read("sub/f.txt"), "v2\n");
}

TEST(Restore, EmptyFoldersComeBackAndEmptiedOnesGo) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("src/b.txt", "b\n");
  repo.commit_all("first");
  const std::vector<std::string> empty = {"logs", "src/cache", "out/" + kLatin1Name + "/x"};
  for (const auto& f : empty) fs::create_directories(repo.path() / f);
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  for (const auto& f : empty) fs::remove_all(repo.path() / fs::path(f).begin()->string());
  fs::create_directories(repo.path() / "src");
  repo.write("src/b.txt", "b\n");
  repo.write("deep/er/new.txt", "new\n");
  ASSERT_TRUE(restore_checkpoint(repo.path(), id));
  EXPECT_FALSE(repo.exists("deep"));
  for (const auto& f : empty) {
    EXPECT_TRUE(fs::is_directory(repo.path() / f)) << f;
    EXPECT_TRUE(fs::is_empty(repo.path() / f)) << f;
  }
}

struct DiscardCase {
  const char* name;
  std::function<void(TestRepo&)> change;
  std::vector<std::string> paths;  // as the page sends them
  const char* failed;              // the path the answer reports; null when all went
  std::vector<std::pair<std::string, std::optional<std::string>>> after;  // none: gone
};

TEST(Discard, EachPathOnItsOwnTermsAndNothingUnsaved) {
  const DiscardCase cases[] = {
      {"a deleted tracked file whose name is now a folder with an ignored file",
       [](TestRepo& r) {
         fs::remove(r.path() / "config");
         r.write("config/app.yml", "app\n");
         r.write("config/deploy.key", "secret\n");
         r.write("other.txt", "edited\n");
       },
       {"config", "other.txt"},
       "config",
       {{"config/deploy.key", "secret\n"}, {"other.txt", "other\n"}}},
      {"a file only announced with add -N",
       [](TestRepo& r) {
         r.write("announced.txt", "draft\n");
         r.git({"add", "-N", "announced.txt"});
       },
       {"announced.txt"},
       nullptr,
       {{"announced.txt", std::nullopt}}},
      {"a name that is not UTF-8, as the page shows it",
       [](TestRepo& r) { r.write(kLatin1Name, "edited\n"); },
       {kLatin1Shown},
       nullptr,
       {{kLatin1Name, "latin\n"}}},
      {"a conflicted file beside an edited one",
       [](TestRepo& r) {
         r.git({"checkout", "-q", "-b", "side"});
         r.write("other.txt", "side\n");
         r.commit_all("side");
         r.git({"checkout", "-q", "main"});
         r.write("other.txt", "main\n");
         r.commit_all("main");
         (void)git_text(r.path(), {"merge", "-q", "side"});
         r.write("other.txt", "half resolved\n");
         r.write(kLatin1Name, "edited\n");
       },
       {"other.txt", kLatin1Shown},
       nullptr,
       {{kLatin1Name, "latin\n"}}},
  };
  for (const auto& c : cases) {
    GitSandbox sandbox;
    TestRepo repo;
    repo.git({"config", "user.name", "U"});
    repo.git({"config", "user.email", "u@example.com"});
    repo.write(".gitignore", "*.key\n");
    repo.write("config", "tracked\n");
    repo.write("other.txt", "other\n");
    repo.write(kLatin1Name, "latin\n");
    repo.commit_all("first");
    c.change(repo);
    auto r = discard_paths(repo.path(), c.paths);
    if (c.failed) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_TRUE(r.error().starts_with(std::string("Could not discard ") + c.failed))
          << c.name << ": " << r.error();
    } else {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    }
    for (const auto& [path, content] : c.after) {
      if (content)
        EXPECT_EQ(repo.read(path), *content) << c.name << ": " << path;
      else
        EXPECT_FALSE(repo.exists(path)) << c.name << ": " << path;
    }
    EXPECT_EQ(repo.git({"ls-files", "--", "announced.txt"}), "") << c.name;
  }
}

// A file that the discard or the restore cannot delete (here one marked
// immutable, as one of another user's would be) is named in a failure; the
// answer is no success.
TEST(Discard, AndRestoreNameAFileTheyCouldNotDelete) {
  struct Immutable {
    fs::path path;
    bool set = false;
    bool mark(const fs::path& p) {
      path = p;
      set = std::system(("chattr +i '" + p.string() + "' 2>/dev/null").c_str()) == 0;
      return set;
    }
    ~Immutable() {
      if (set) (void)std::system(("chattr -i '" + path.string() + "'").c_str());
    }
  };
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "discard");
    GitSandbox sandbox;
    TestRepo repo;
    repo.write("tracked.txt", "committed\n");
    repo.commit_all("first");
    std::string id;
    if (restore) {
      repo.write("tracked.txt", "saved\n");
      ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
      id = newest_id(repo);
    }
    repo.write("tracked.txt", "edited\n");
    repo.write("stuck.txt", "cannot go\n");
    Immutable stuck;
    if (!stuck.mark(repo.path() / "stuck.txt")) GTEST_SKIP() << "no immutable files here";

    if (restore) {
      auto r = restore_checkpoint(repo.path(), id);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                "Restored 2 files; these files could not be deleted: stuck.txt (Operation not "
                "permitted)");
      EXPECT_EQ(repo.read("tracked.txt"), "saved\n");
    } else {
      auto r = discard_paths(repo.path(), {"stuck.txt", "tracked.txt"});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Could not discard stuck.txt (Operation not permitted)");
      EXPECT_EQ(repo.read("tracked.txt"), "committed\n");
    }
    EXPECT_EQ(repo.read("stuck.txt"), "cannot go\n");
  }
}

}  // namespace
}  // namespace qv::git
