#include "git/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "base/utf8.h"
#include "git/status.h"
#include "git_sandbox.h"
#include "proc/process.h"
#include "tests_common.h"

namespace qv::git {
namespace {

TEST(GitErrorMessage, FollowsTheLineRules) {
  struct Case {
    const char* err;
    Args args;
    const char* want;
  };
  // The order of stripping shows in the mixed rows: repeated "fatal: " goes first, then "error: ".
  // So "fatal: error: both gone" loses both, while "error: fatal: second kept" keeps its "fatal:
  // ". With no arguments the fallback has an empty name, hence the two spaces in "git  failed".
  const Case cases[] = {
      {"", {"status"}, "git status failed"},
      {"hint: one\nhint: two", {"commit", "-q"}, "git commit failed"},
      {"fatal: bad thing", {"status"}, "bad thing"},
      {"fatal: first\nfatal: second", {"x"}, "first second"},
      {"fatal: error: both gone", {"x"}, "both gone"},
      {"error: fatal: second kept", {"x"}, "fatal: second kept"},
      {"fatal: fatal: repeated", {"x"}, "repeated"},
      {"   hint: indented hint\nreal", {"x"}, "real"},
      {"line one\r\n\r\n  line two  \r\n", {"x"}, "line one line two"},
      {"Hint: capital is kept", {"x"}, "Hint: capital is kept"},
      {"", {}, "git  failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_error_message(c.err, c.args), c.want) << c.err;
}

TEST(GitErrorMessage, IdentityFailuresBecomeOneWord) {
  struct Case {
    const char* message;
    const char* want;
  };
  // Matching is on part of the message and is case-sensitive: "identity unknown" inside a longer
  // line counts, "Identity Unknown" does not and comes back unchanged.
  const Case cases[] = {
      {"Author identity unknown *** Please tell me who you are.", "NO_IDENTITY"},
      {"committing failed: identity unknown here", "NO_IDENTITY"},
      {"empty ident name (for <>) not allowed", "NO_IDENTITY"},
      {"Identity Unknown", "Identity Unknown"},
      {"nothing to commit, working tree clean", "nothing to commit, working tree clean"},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_error(c.message), c.want);
}

TEST(GitVersion, ReadsMajorAndMinor) {
  using V = std::optional<std::pair<int, int>>;
  // Whatever follows the minor number is ignored, but the "git version " prefix is required and
  // the major must be a number; otherwise there is no value rather than 0.0.
  const std::pair<const char*, V> cases[] = {
      {"git version 2.39.5\n", V({2, 39})},
      {"git version 2.38.0.windows.1", V({2, 38})},
      {"git version 2.39.3 (Apple Git-145)", V({2, 39})},
      {"git version 10.1", V({10, 1})},
      {"version 2.39", std::nullopt},
      {"git version two", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_git_version(text), want) << text;
}

TEST(GitText, DecodesAndTrims) {
  // A stray \xff gives one U+FFFD, and the cut-off three-byte sequence \xe2\x82 also gives one,
  // not one per byte. The literals are split because "b" is a hex digit and would otherwise be
  // read as part of the \xff escape.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b\xc3\xa9\xe2\x82"),
            "a\xEF\xBF\xBD"
            "b\xc3\xa9\xEF\xBF\xBD");
  // The em space and the ideographic space at the ends are trimmed like ASCII blanks; the no-break
  // space between "msg" and "x" stays because only the ends are touched.
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 \n msg\xC2\xA0x \r\n\xE3\x80\x80"), "msg\xC2\xA0x");
  EXPECT_EQ(trim_unicode(" \t\n"), "");
}

class GitRunner : public ::testing::Test {
 protected:
  GitSandbox sandbox;
};

TEST_F(GitRunner, KeepsOutputAsGitWroteIt) {
  TestRepo repo;
  repo.write("a.txt", "x\n");
  auto out = run_git(repo.path(), {"ls-files", "--others"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->out, "a.txt\n");

  // A non-zero exit still yields a result, so the run succeeds while `ok` is false. The raw error
  // text keeps "fatal: "; git_text passes it through git_error_message, which removes it.
  auto bad = run_git(repo.path(), {"rev-parse", "--verify", "nope"});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->err, "fatal: Needed a single revision");
  EXPECT_EQ(git_text(repo.path(), {"rev-parse", "--verify", "nope"}).error(),
            "Needed a single revision");
}

TEST_F(GitRunner, ADeadlineEndsARunThatDoesNotFinish) {
  TestRepo repo;
  // An alias starting with "!" is run by git as a shell command, which gives a run that far
  // outlasts the one-second deadline.
  repo.git({"config", "alias.hold", "!sleep 600"});
  auto r = run_git(repo.path(), {"hold"}, {}, std::nullopt, {.deadline = std::chrono::seconds(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "git hold did not finish in 1 s and was stopped");
}

TEST_F(GitRunner, ARunEndsWithGitThoughWhatItStartedHoldsItsPipes) {
  TestRepo repo;
  // git itself ends at once, but a program it started keeps the output open.
  repo.git({"config", "alias.hold", "!sleep 600 & echo $!"});
  // The deadline is shorter than the 600 s sleep, so a runner that waited for the pipes to close
  // would fail here instead of passing late. The script printed the sleeper's id, which is used
  // below to end it.
  auto r = run_git(repo.path(), {"hold"}, {}, std::nullopt, {.deadline = std::chrono::seconds(60)});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->ok);
  ::kill(static_cast<pid_t>(std::stol(r->out)), SIGKILL);
}

TEST_F(GitRunner, LooksUpTheRepository) {
  TestRepo repo;
  repo.write("sub/dir/f.txt", "x");
  auto top = git_top_level(repo.path() / "sub" / "dir");
  ASSERT_TRUE(top);
  // git reports the top with links resolved, so the expected path is made canonical before
  // comparing.
  EXPECT_EQ(std::filesystem::path(*top), std::filesystem::canonical(repo.path()));
  EXPECT_FALSE(head_commit(repo.path()));  // no commit yet
  repo.commit_all("first");
  auto head = head_commit(repo.path());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 40u);
  auto merge_head = git_path(repo.path(), "MERGE_HEAD");
  ASSERT_TRUE(merge_head);
  EXPECT_EQ(*merge_head,
            repo.path() / ".git/MERGE_HEAD");  // git answers relative; joined to the folder
  // git_path only names a place in the git folder; the file need not exist, and here no merge is
  // in progress.
  EXPECT_FALSE(path_exists(*merge_head));

  TempDir plain;
  EXPECT_FALSE(git_top_level(plain.path()));
  EXPECT_EQ(repository_top(plain.path()).error(), "This folder is not a git repository");
}

TEST_F(GitRunner, EmptyPathListRunsNothing) {
  TempDir plain;  // not a repository: any git run there would fail
  EXPECT_TRUE(git_with_pathspecs(plain.path(), {"add", "-A"}, {}));
  // The same call with one path does start git and fails, which proves the empty list above
  // succeeded only because nothing ran.
  EXPECT_NE(
      git_with_pathspecs(plain.path(), {"add", "-A"}, {"x"}).error().find("not a git repository"),
      std::string::npos);
}

TEST_F(GitRunner, LinkExcludesOnlyWhatGitDoesNotIgnore) {
  TestRepo repo;
  repo.write(".gitignore", "node_modules/\n");
  // The trailing slash in "node_modules/" matches folders only, so the folder has to exist for git
  // to call it ignored.
  std::filesystem::create_directories(repo.path() / "node_modules");
  EXPECT_EQ(link_excludes(repo.path(), {"node_modules", ".venv"}),
            std::vector<std::string>{":!.venv"});
}

// A folder with only the given programs on the search path.
class FakePath {
 public:
  // Replaces the whole search path, so the real git is no longer found. Repositories must be
  // created before this object.
  explicit FakePath(GitSandbox& sandbox) { sandbox.env().set("PATH", bin_.path().string()); }
  void add_script(const std::string& name, const std::string& body) {
    auto p = bin_.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }

 private:
  TempDir bin_;
};

TEST_F(GitRunner, MissingGit) {
  TestRepo repo;  // made while git is still found
  FakePath path(sandbox);
  EXPECT_EQ(run_git(repo.path(), {"status"}).error(), "Git is not installed");
  EXPECT_EQ(repository_top(repo.path()).error(), "Git is not installed");
  EXPECT_EQ(repository_top(repo.path()).kind(), ErrorKind::kNotInstalled);
  EXPECT_FALSE(git_top_level(repo.path()));
  // For the status a missing git is an answer, not an error: the default GitStatus is returned,
  // with `git` false and `identity` left true.
  auto status = repository_status(repo.path());
  ASSERT_TRUE(status);
  EXPECT_EQ(
      to_json(*status).dump(),
      R"({"git":false,"repo":false,"top":null,"branch":null,"head":null,"upstream":null,"ahead":0,)"
      R"("behind":0,"merging":false,"identity":true,"staged":[],"unstaged":[],"conflicts":[]})");
  // Links of a worktree are all excluded when git cannot say they are ignored.
  EXPECT_EQ(link_excludes(repo.path(), {"a", "b"}), (std::vector<std::string>{":!a", ":!b"}));
}

TEST_F(GitRunner, TooOldGitIsRefusedByName) {
  TestRepo repo;
  FakePath path(sandbox);
  // Prints the version whatever the arguments; 2.30 is below the minimum of 2.38, and the patch
  // number is left out of the message.
  path.add_script("git", "echo 'git version 2.30.1'\n");
  const char* want = "Git 2.30 is too old. Quorvallen needs git 2.38 or later";
  EXPECT_EQ(run_git(repo.path(), {"status"}).error(), want);
  EXPECT_EQ(repository_top(repo.path()).error(), want);
  EXPECT_EQ(repository_status(repo.path()).error(), want);
}

// The test below starts this binary again as an application that runs git:
// such a process writes its id, runs git in the folder named and ends before
// any test is registered or run.
const bool kRanAsGitCaller = [] {
  const char* dir = std::getenv("QV_GIT_CALLER_DIR");
  if (!dir) return false;
  // The stream is a temporary, closed at the end of this statement, so the id is on disk before
  // run_git blocks.
  std::ofstream(std::filesystem::path(dir) / "caller") << ::getpid() << "\n";
  (void)run_git(dir, {"commit"}, {}, std::nullopt, {.user_hooks = true});
  std::exit(0);
}();

// The user's commit runs the repository's hooks, which may run anything for
// as long as they like: it ends with the application, even when the
// application is killed outright.
TEST_F(GitRunner, ACommitWithHooksEndsWithTheApplicationHoweverItEnds) {
  // SIGKILL cannot be caught, so no cleanup code in the application can be what ends git in that
  // round.
  for (int signal : {SIGKILL, SIGTERM}) {
    TempDir dir;
    FakePath path(sandbox);
    // The version question is answered so that the run goes on to the commit. There `exec` keeps
    // the recorded id valid for the sleep, which is named by full path because the search path
    // holds only this script.
    path.add_script("git",
                    "case \"$*\" in *--version*) echo 'git version 2.45.0';;\n"
                    "*) echo $$ > \"$QV_GIT_CALLER_DIR/git\"; exec /bin/sleep 300;; esac\n");
    // proc::run blocks until the child ends, so it gets its own thread while this one finds the
    // ids and sends the signal.
    std::thread caller([&] {
      proc::Spec c;
      c.program = "/proc/self/exe";
      c.use_enriched_path = false;
      // Switches the child into the caller role at start-up, and is also where the scripted git
      // reads the folder for its id.
      c.env_set = {{"QV_GIT_CALLER_DIR", dir.path().string()}};
      c.deadline = std::chrono::seconds(60);
      auto r = proc::run(c);
      EXPECT_TRUE(r.ok() && !r->timed_out) << "the caller was not killed";
    });
    auto pid_in = [&](const char* name) -> pid_t {
      // Waits up to 10 s (1000 tries of 10 ms). A file that is missing or still empty yields no
      // number and is tried again; 0 means it never came.
      for (int i = 0; i < 1000; ++i) {
        std::ifstream text(dir.path() / name);
        pid_t pid = 0;
        if (text >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return 0;
    };
    pid_t git = pid_in("git");
    pid_t app = pid_in("caller");
    ASSERT_GT(git, 0);
    ASSERT_GT(app, 0);
    ::kill(app, signal);
    caller.join();
    EXPECT_TRUE(process_gone(git)) << strsignal(signal) << ": git outlived the application";
  }
}

}  // namespace
}  // namespace qv::git
