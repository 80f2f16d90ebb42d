/*
 * Checks worktree records and slugs on their own, then creation, listing, merge and removal
 * against real git repositories in temporary folders. The record tests need only a data folder,
 * while the others build a project with one commit, create a worktree, write into its folder as an
 * agent would and then call merge or removal. Results are judged by the returned JSON or error
 * text together with what is left in the project: files, refs, index and records. Many tests name
 * "claude-code-1" directly, which holds because each starts from a fresh project and numbering
 * begins at 1. The later tests cover refusals, sparse checkouts, hooks, parallel creation, nested
 * repositories and interrupted runs.
 */
#include "git/worktree.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/changes.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git/status.h"
#include "git_sandbox.h"
#include "tests_common.h"

namespace qv::git {
namespace {

// Points the application's data folder at a temporary folder for one test.
class DataDir {
 public:
  // The variable has to be set before the first call that works out a path in the data folder.
  // Members are destroyed in reverse order of declaration, so env_ goes before the folder its
  // value names.
  DataDir() { env_.set("APPDATA", dir_.path().string()); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the caller's next line reads them. Nothing reports a failed open: the parent folder must
// already exist, or no file appears.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(WorktreeRecord, ExactTextAndRoundTrip) {
  // Positional initialisation follows the declaration order of WorktreeMeta, so a field inserted
  // in the middle of the struct would shift the values here and in the other tests that build
  // records this way.
  WorktreeMeta m{"fix-login-1", "Claude Code", "0123456789abcdef0123456789abcdef01234567",
                 "main",        1765700000123, {"node_modules", ".env"}};
  // The whole text is compared, so key order, two-space indent, the camel-case "fromBranch" and
  // the absent final line break are all fixed by this. Records are files on disk, and a change of
  // format shows up here first.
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
  // The two optional parts at their emptiest: a missing from_branch is written as null rather than
  // left out, and an empty list stays on one line as [].
  WorktreeMeta bare{"x-1", "Codex", "abc", std::nullopt, 5, {}};
  EXPECT_EQ(meta_to_text(bare),
            "{\n  \"name\": \"x-1\",\n  \"agent\": \"Codex\",\n  \"base\": \"abc\",\n  "
            "\"fromBranch\": null,\n"
            "  \"created\": 5,\n  \"links\": []\n}");
  auto back = parse_meta(meta_to_text(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->name, m.name);
  EXPECT_EQ(back->from_branch, m.from_branch);
  EXPECT_EQ(back->created, m.created);
  EXPECT_EQ(back->links, m.links);
}

// Leniency covers what the reader does not need: "links" and "fromBranch" may be absent, and an
// unknown key may appear, even twice. A known key given twice, a wrong type in any known field, or
// text after the object refuses the whole record. "created" must be a non-negative whole number,
// so -1, 1.5 and "1" each fail.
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
  // The JSON text is streamed into the message because the loop shares one assertion, and without
  // it a failure would not tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).ok(), c.ok) << c.text;
}

TEST(WorktreeRecord, ListsReadableRecordsOldestFirst) {
  DataDir data;
  // The project folder need not exist for this test: only the text of the path is used to find its
  // records. The listing is asked once before the folder is made, so a missing folder must count
  // as no records.
  const std::string top = "/work/app";
  EXPECT_TRUE(list_worktree_metas(top).empty());
  fs::create_directories(worktrees_dir(top));
  EXPECT_EQ(worktrees_dir(top).parent_path(),
            data.dir().path() / "dev.quorvallen.app" / "worktrees");
  // Written in the order 30, 10, 20, so neither the order of writing nor the order of names
  // (early, late, mid) gives the expected early, mid, late. Only sorting by "created" does.
  ASSERT_TRUE(write_worktree_meta(top, {"late-1", "A", "b", std::nullopt, 30, {}}).ok());
  ASSERT_TRUE(write_worktree_meta(top, {"early-1", "A", "b", std::nullopt, 10, {}}).ok());
  ASSERT_TRUE(write_worktree_meta(top, {"mid-1", "A", "b", std::nullopt, 20, {}}).ok());
  const auto dir = worktrees_dir(top);
  // Each file holds a valid record at first, so it can be skipped only for its name. To
  // std::filesystem ".json" is a dot file without an extension, "a.JSON" differs in case, and
  // "c.json.tmp" ends in ".tmp", the kind of leftover an interrupted write could leave.
  for (const char* skipped : {"notes.txt", ".json", "a.JSON", "b.json", "c.json.tmp"})
    put(dir / skipped, R"({"name":"skip","agent":"A","base":"b","created":1})");
  // Replaces the valid text written by the loop: this file has the right name and unreadable
  // content, and must be passed over without spoiling the rest of the listing.
  put(dir / "b.json", "{not json");

  std::vector<std::string> names;
  for (const auto& m : list_worktree_metas(top)) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"early-1", "mid-1", "late-1"}));
  // Nothing but the records themselves was left behind by the writes.
  size_t files = 0;
  // Adds one for each path whose extension is exactly ".json". The three records and b.json give
  // 4, while ".json" itself has an empty extension and is not counted.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".json";
  EXPECT_EQ(files, 4u);

  EXPECT_TRUE(find_worktree_meta(top, "mid-1").ok());
  // The lookup is case-sensitive, so the upper-case form of an existing name is a miss.
  auto miss = find_worktree_meta(top, "MID-1");
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error(), "That worktree no longer exists");
}

// Hyphens are not merged: "a, b" has a comma and a space and gives "a--b". The count goes by
// character, not by byte, so the two non-ASCII letters in the fourth case, four bytes in UTF-8,
// give two hyphens. That literal is split before its last "e" because a hex escape would otherwise
// swallow the letter as another digit.
TEST(WorktreeRecord, Slugs) {
  struct Case {
    const char* text;
    const char* slug;
  } cases[] = {
      {"Claude Code", "claude-code"},
      {"Fix the Login Bug!", "fix-the-login-bug"},
      {"a, b", "a--b"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "gr--e"},
      {"  --!!--  ", ""},
      {"", ""},
      {"OK_42", "ok-42"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}

TEST(WorktreeRecord, NameSlugFromLabelOrAgent) {
  const std::string long_agent(40, 'x');
  // The cut case adds up as 10 + 1 + 10 + 1 + 9 = 31 characters, so character 32 is the hyphen
  // before the last word; cutting there and trimming leaves 31. An agent name of non-ASCII letters
  // alone gives an empty slug, so callers cannot count on getting at least one character.
  struct Case {
    std::string agent;
    std::optional<std::string> label;
    std::string slug;
  } cases[] = {
      {"Claude Code", std::nullopt, "claude-code"},
      {"Claude Code", "  \t", "claude-code"},
      {"Claude Code", "!!!", "claude-code"},
      {"Codex", "Fix the Login Bug!", "fix-the-login-bug"},
      // Cut at 32, then the hyphen left at the end goes too.
      {"Codex", "abcdefghij abcdefghij abcdefghi abcdefgh", "abcdefghij-abcdefghij-abcdefghi"},
      {long_agent, std::nullopt, std::string(32, 'x')},
      // A label that gives no slug falls back to the agent's whole slug, uncut.
      {long_agent, "---", long_agent},
      {"\xC3\x84\xC3\x96", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(worktree_slug(c.agent, c.label), c.slug) << c.agent;
}

}  // namespace
}  // namespace qv::git

namespace qv::git {
namespace {

// The struct starts zeroed, so a path that cannot be read gives 0, which fails any comparison with
// 0700 or 0600 instead of comparing leftover memory.
mode_t mode_bits(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask keeps the set-user, set-group and sticky bits along with the nine permission bits, so
  // a test for 0700 also fails if one of those is set.
  return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so comparing with "" would not prove that
// the file exists; the tests use fs::exists where that matters.
std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A project with one commit, a dependency folder and a private .env file,
// in a sandbox whose HOME and data folder are temporary.
struct WorktreeProject {
  // Declared before repo so that it is built first and destroyed last: the repository is created,
  // used and taken down with the sandbox in place.
  GitSandbox sandbox;
  TestRepo repo;
  WorktreeProject() {
    // The pattern "node_modules/" ends in a slash and so matches folders only. In a worktree that
    // name is a symbolic link, which git does not treat as a folder, so this file alone would not
    // keep the link out of a commit.
    repo.write(".gitignore", "node_modules/\n.env*\n");
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.commit_all("first");
    // Written after the commit and covered by the ignore rules, so a checkout of the branch never
    // brings them: whatever a worktree has of these came from the linking and copying.
    repo.write("node_modules/pkg/index.js", "module.exports = 1;\n");
    ::chmod(repo.write(".env", "SECRET=1\n").c_str(), 0600);
    // Merges need a user; the worktree commits do not.
    repo.git({"config", "user.name", "User"});
    // Set in the repository's own config, so a test can take the identity away again with "config
    // --unset", as the test of merge failures does.
    repo.git({"config", "user.email", "user@example.com"});
  }
  std::string top() const { return repo.top(); }
  // Throws instead of using ASSERT, which returns from the function with no value and so cannot be
  // used in one that returns json. GoogleTest reports the exception as a failure of the running
  // test.
  json create(const std::string& agent = "Claude Code",
              std::optional<std::string> label = std::nullopt) {
    auto r = create_worktree(top(), agent, label);
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  // Runs git inside the worktree's folder as the agent would, where HEAD and the index are the
  // worktree's own. A git failure becomes an exception, so a broken setup step ends the test at
  // once.
  std::string in(const json& wt, const git::Args& args, const git::EnvPairs& env = {}) {
    auto out = git_text_env(wt["path"].get<std::string>(), args, env);
    if (!out) throw std::runtime_error(out.error());
    return *out;
  }
  // Full ref names of the work that removals have put aside. An empty result means that nothing
  // was kept, which is right after a merge and wrong when work was left over.
  std::vector<std::string> discarded_refs() {
    std::vector<std::string> refs;
    const std::string out =
        repo.git({"for-each-ref", "--format=%(refname)", "refs/quorvallen/discarded"});
    for (auto line : split_nonempty(out, '\n')) refs.emplace_back(line);
    return refs;
  }
};

// Git prefers these variables to user.name and user.email from its config, so the agent's commits
// carry another identity than the project's user and work where no config supplies one.
const git::EnvPairs kAgentIdentity = {{"GIT_AUTHOR_NAME", "Agent"},
                                      {"GIT_AUTHOR_EMAIL", "agent@example.com"},
                                      {"GIT_COMMITTER_NAME", "Agent"},
                                      {"GIT_COMMITTER_EMAIL", "agent@example.com"}};

TEST(Worktrees, CreateBranchLinksCopiesAndRecord) {
  WorktreeProject p;
  // Three names near the edge of the copy rule: a second .env file that is copied, a name without
  // the leading dot that is not, and a folder whose name starts with ".env", which is left out
  // because it is no file.
  p.repo.write(".env.local", "LOCAL=1\n");
  p.repo.write("env", "not copied\n");
  p.repo.write(".envdir/x", "folder, not copied\n");
  json wt = p.create();
  EXPECT_EQ(wt["name"], "claude-code-1");
  EXPECT_EQ(wt["branch"], "quorv/claude-code-1");
  EXPECT_EQ(wt["commits"], 0);
  EXPECT_EQ(wt["merged"], false);
  EXPECT_EQ(wt["missing"], false);
  EXPECT_EQ(wt["files"], json::array());
  // The listing shows the first seven characters of the commit, while the record compared further
  // down holds the full id. Code that needs the commit itself should take it from the record.
  EXPECT_EQ(wt["base"], std::string(trim_ascii(p.repo.git({"rev-parse", "HEAD"}))).substr(0, 7));
  EXPECT_EQ(wt["fromBranch"], "main");
  EXPECT_EQ(trim_ascii(p.in(wt, {"rev-parse", "--abbrev-ref", "HEAD"})), "quorv/claude-code-1");

  const fs::path folder = wt["path"].get<std::string>();
  EXPECT_EQ(folder, worktrees_dir(p.top()) / "claude-code-1");
  // The project's folder of worktrees and its parent are both open to the owner only, since copies
  // of .env files lie beneath them.
  EXPECT_EQ(mode_bits(folder.parent_path()), 0700u);
  EXPECT_EQ(mode_bits(folder.parent_path().parent_path()), 0700u);
  ASSERT_TRUE(fs::is_symlink(folder / "node_modules"));
  EXPECT_EQ(fs::read_symlink(folder / "node_modules"), p.repo.path() / "node_modules");
  EXPECT_EQ(slurp_file(folder / ".env"), "SECRET=1\n");
  // The copy keeps the 0600 of the original; a copy made with default permissions could let other
  // accounts read it.
  EXPECT_EQ(mode_bits(folder / ".env"), 0600u);
  EXPECT_TRUE(fs::exists(folder / ".env.local"));
  EXPECT_FALSE(fs::exists(folder / "env"));
  EXPECT_FALSE(fs::exists(folder / ".envdir"));
  std::vector<std::string> shared = wt["shared"];
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_EQ(shared[0], "node_modules");
  // Only the place of the linked folder is fixed, first in the list. The two copied files are
  // compared as a set because their order is not part of what is promised.
  EXPECT_EQ(std::set<std::string>(shared.begin() + 1, shared.end()),
            (std::set<std::string>{".env", ".env.local"}));

  // The record, exactly as written.
  WorktreeMeta expected{"claude-code-1",
                        "Claude Code",
                        std::string(trim_ascii(p.repo.git({"rev-parse", "HEAD"}))),
                        "main",
                        wt["created"].get<uint64_t>(),
                        shared};
  // "created" and the list of links come from the answer of the creation, so this also ties the
  // record to that answer: both must hold the same values, to the byte.
  EXPECT_EQ(slurp_file(worktree_meta_path(p.top(), "claude-code-1")), meta_to_text(expected));

  // The agent's own "git add -A" stages neither the link nor the copies.
  p.in(wt, {"add", "-A"});
  EXPECT_EQ(p.in(wt, {"diff", "--cached", "--name-only"}), "");

  // Names go on past taken branches and leftover folders; labels give the slug.
  EXPECT_EQ(p.create()["name"], "claude-code-2");
  // An empty folder with neither branch nor record still takes its number, so the next worktree is
  // 4 and never lands in a folder it did not make.
  fs::create_directories(worktrees_dir(p.top()) / "claude-code-3");
  EXPECT_EQ(p.create()["name"], "claude-code-4");
  // Each slug has its own numbering: after several "claude-code" worktrees this one starts at 1.
  // The blank label on the next line counts as none, so the agent's name is used.
  EXPECT_EQ(p.create("Codex", "Fix the Login Bug!")["name"], "fix-the-login-bug-1");
  EXPECT_EQ(p.create("Codex", " ")["name"], "codex-1");
}

TEST(Worktrees, RefusesOutsideRepositoryAndBeforeFirstCommit) {
  GitSandbox sandbox;
  TestRepo empty;
  // The repository has no commit yet, so HEAD names a branch without a target and there is nothing
  // to start a worktree from. The empty listing afterwards shows that the refusal came without
  // leaving a record.
  auto r = create_worktree(empty.top(), "Codex", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Make a first commit before starting agents in worktrees");
  EXPECT_TRUE(list_worktrees(empty.top()).empty());
}

// Three worktrees in the three states a listing must tell apart: a commit, uncommitted edits only,
// and a folder deleted from outside. Entries come oldest first, so the indexes 0, 1 and 2 follow
// the order of creation.
TEST(Worktrees, ListingCountsAndFlags) {
  WorktreeProject p;
  json work = p.create();
  json edits = p.create();
  json gone = p.create();
  const fs::path work_dir = work["path"].get<std::string>();
  std::ofstream(work_dir / "b.txt") << "b\n";
  p.in(work, {"add", "b.txt"});
  p.in(work, {"commit", "-q", "-m", "agent"}, kAgentIdentity);
  const fs::path edits_dir = edits["path"].get<std::string>();
  std::ofstream(edits_dir / "a.txt", std::ios::app) << "four\n";
  std::ofstream(edits_dir / "new.txt") << "x\ny\n";
  fs::remove_all(gone["path"].get<std::string>());

  json list = list_worktrees(p.top());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["commits"], 1);
  EXPECT_EQ(list[0]["merged"], false);
  EXPECT_EQ(to_text(list[0]["files"]),
            R"([{"path":"b.txt","from":null,"kind":"added","adds":1,"dels":0,"binary":false}])");
  // Uncommitted edits do not raise the commit count, yet they appear among the files, untracked
  // ones included. The branch still points at its base, which HEAD already contains, and even so
  // it is not flagged as merged: having nothing to merge is a different state.
  EXPECT_EQ(list[1]["commits"], 0);
  EXPECT_EQ(list[1]["merged"], false);
  EXPECT_EQ(to_text(list[1]["files"]),
            R"([{"path":"a.txt","from":null,"kind":"modified","adds":1,"dels":0,"binary":false},)"
            R"({"path":"new.txt","from":null,"kind":"added","adds":2,"dels":0,"binary":false}])");
  // One line appended to a.txt and two in new.txt give 3, so the lines of an untracked file count
  // as added.
  EXPECT_EQ(list[1]["adds"], 3);
  // Without the folder the entry stays in the list, flagged, so that the user can still remove it;
  // its counts fall back to zero and empty.
  EXPECT_EQ(list[2]["missing"], true);
  EXPECT_EQ(list[2]["commits"], 0);
  EXPECT_EQ(list[2]["files"], json::array());

  // Merged by hand: flagged, with the count since base kept.
  p.repo.git({"merge", "-q", "--no-ff", "-m", "by hand", "quorv/claude-code-1"});
  json after = list_worktrees(p.top());
  EXPECT_EQ(after[0]["merged"], true);
  EXPECT_EQ(after[0]["commits"], 1);
}

TEST(Worktrees, MergeCleanThenAlreadyMerged) {
  WorktreeProject p;
  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  std::ofstream(dir / "feature.txt") << "new\n";
  // The agent's file is not committed yet, so the merge has to commit it on the branch first. A
  // message of spaces counts as none, and the default text built from the agent and the worktree
  // name is expected in its place.
  auto r = merge_worktree(p.top(), "claude-code-1", "   ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_text(*r), R"({"merged":true,"conflicts":[],"message":"Merged"})");
  EXPECT_EQ(p.repo.read("feature.txt"), "new\n");
  // The two line breaks at the end are one that closes the message itself and one that git log
  // adds after the format.
  EXPECT_EQ(p.repo.git({"log", "-1", "--format=%B"}),
            "Merge Claude Code (quorv/claude-code-1)\n\nClaude Code work in claude-code-1\n\n");
  // The commit on the agent's branch carries the same text as the body of the merge commit,
  // without the "Merge ..." heading.
  EXPECT_EQ(trim_ascii(p.repo.git({"log", "-1", "--format=%s", "quorv/claude-code-1"})),
            "Claude Code work in claude-code-1");
  EXPECT_NE(p.repo.git({"for-each-ref", "--format=%(subject)", "refs/quorvallen/checkpoints"})
                .find("Before merging claude-code-1"),
            std::string::npos);
  // Nothing new: answered without a merge.
  auto again = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(to_text(*again), R"({"merged":true,"conflicts":[],"message":"Already merged"})");
}

TEST(Worktrees, MergeWithConflictsLeavesProjectUnchanged) {
  WorktreeProject p;
  json wt = p.create();
  // Agent and user both rewrite the second line, and the user's version is committed, so the
  // conflict is between two commits and has nothing to do with unsaved edits.
  std::ofstream(fs::path(wt["path"].get<std::string>()) / "a.txt") << "one\nTWO (agent)\nthree\n";
  p.repo.write("a.txt", "one\ntwo (user)\nthree\n");
  p.repo.commit_all("user edit");
  const std::string head = p.repo.git({"rev-parse", "HEAD"});
  const std::string status = p.repo.git({"status", "--porcelain"});
  auto r = merge_worktree(p.top(), "claude-code-1", "agent edit");
  // A conflict is an ordinary answer, with "merged" false and the files listed, and not an error.
  // Callers must look at "merged" and not only at ok().
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      to_text(*r),
      R"({"merged":false,"conflicts":["a.txt"],"message":"These files were changed in both places"})");
  EXPECT_EQ(p.repo.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(p.repo.git({"status", "--porcelain"}), status);
  EXPECT_EQ(p.repo.read("a.txt"), "one\ntwo (user)\nthree\n");
  // No checkpoint is expected here although a successful merge makes one: a merge that changes
  // nothing in the project should not add to the user's list.
  EXPECT_EQ(p.repo.git({"for-each-ref", "refs/quorvallen/checkpoints"}), "");
}

TEST(Worktrees, MergeFailuresLeaveNoMergeInProgress) {
  WorktreeProject p;
  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  // The agent adds at the end and the user at the top, so the texts would not collide. The merge
  // is refused all the same, because the user's edit is uncommitted and git would have to write
  // over that file.
  std::ofstream(dir / "a.txt", std::ios::app) << "four (agent)\n";
  p.repo.write("a.txt", "zero (user, not committed)\none\ntwo\nthree\n");
  auto r = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Your uncommitted changes touch the same files. Commit or discard them, then merge.");
  EXPECT_FALSE(p.repo.exists(".git/MERGE_HEAD"));
  EXPECT_EQ(p.repo.read("a.txt"), "zero (user, not committed)\none\ntwo\nthree\n");

  // A staged change stops git's merge whatever the agent changed: the
  // message names it, not the agent's files.
  p.repo.write("a.txt", "one\ntwo\nthree\n");
  p.repo.write("b.txt", "the user's staged file\n");
  p.repo.git({"add", "b.txt"});
  auto staged = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(),
            "Your staged changes stop the merge: b.txt. Commit or unstage them, then merge.");
  EXPECT_FALSE(p.repo.exists(".git/MERGE_HEAD"));
  // The first column "A" shows b.txt still staged as the user left it, and the absence of a.txt
  // shows that the refused merge wrote nothing to it. Untracked files are left out to keep the
  // comparison to these two.
  EXPECT_EQ(p.repo.git({"status", "--porcelain", "--untracked-files=no"}), "A  b.txt\n");
  // Takes the file out of the index only, so that the staged change does not stop the next merge
  // before it reaches the question of identity.
  p.repo.git({"rm", "-q", "--cached", "b.txt"});

  // Without a user identity the work commit still succeeds, the merge asks.
  p.repo.write("a.txt", "one\ntwo\nthree\n");
  p.repo.git({"config", "--unset", "user.name"});
  p.repo.git({"config", "--unset", "user.email"});
  auto no_identity = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_FALSE(no_identity.ok());
  // A fixed code and not a sentence for the user, so callers can recognise this case by comparing
  // the text; rewording it would break them.
  EXPECT_EQ(no_identity.error(), "NO_IDENTITY");
  EXPECT_FALSE(p.repo.exists(".git/MERGE_HEAD"));
}

// Another git holds the project's index (or left its lock behind): git's
// merge then fails to write the index yet leaves a merge in progress of the
// agent's commit, which a later commit would record as merged without its
// changes. Nothing is merged, the lock stays the other git's, and the merge
// goes through once the index is free.
TEST(Worktrees, MergeWhileAnotherGitHoldsTheIndexLeavesNoMergeBehind) {
  WorktreeProject p;
  json wt = p.create();
  std::ofstream(fs::path(wt["path"].get<std::string>()) / "feature.txt") << "new\n";
  const std::string head = p.repo.git({"rev-parse", "HEAD"});
  // Git claims the index by creating this file and gives up when it already exists, so an empty
  // file is enough to imitate another git at work.
  p.repo.write(".git/index.lock", "");
  auto r = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_FALSE(r.ok()) << to_text(*r);
  EXPECT_NE(r.error().find("index.lock"), std::string::npos) << r.error();
  EXPECT_FALSE(p.repo.exists(".git/MERGE_HEAD"));
  EXPECT_TRUE(p.repo.exists(".git/index.lock"));
  EXPECT_EQ(p.repo.git({"rev-parse", "HEAD"}), head);
  // The agent's file must not reach the project's disk either: written files without a merge
  // behind them would look like the user's own changes.
  EXPECT_FALSE(p.repo.exists("feature.txt"));

  // The same call is made again with the lock gone, which shows that the failed attempt left
  // nothing that would need clearing up by hand.
  fs::remove(p.repo.path() / ".git/index.lock");
  auto merged = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ((*merged)["message"], "Merged");
  EXPECT_EQ(p.repo.read("feature.txt"), "new\n");
}

// The project's ignored files are the user's own (its .env above all) and
// no checkpoint holds them: a merge of a branch that would write over one,
// or over a folder holding one, or put a folder where one is, stops.
TEST(Worktrees, MergeNeverWritesOverAnIgnoredFile) {
  struct Case {
    const char* name;
    const char* user;   // the user's ignored file
    const char* agent;  // the file the agent commits by force
  };
  const Case cases[] = {
      {"the same file", ".env", ".env"},
      {"a file in place of a folder", "cache/data.bin", "cache"},
      {"a folder in place of a file", "out.log", "out.log/first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorktreeProject p;
    // Adds the folder and the log file used by the second and third case to the ignore rules. It
    // is committed before the worktree is made, so both sides start from the same rules.
    p.repo.write(".gitignore", "node_modules/\n.env*\ncache/\nout.log\n");
    p.repo.commit_all("ignores");
    json wt = p.create();
    const fs::path dir = wt["path"].get<std::string>();
    fs::remove(dir / ".env");
    // The .env file already exists from the fixture; writing it here would replace the content
    // that the first case is about.
    if (std::string(c.user) != ".env") p.repo.write(c.user, "the user's own\n");
    // For "out.log/first" this makes out.log a folder in the worktree, while in the project the
    // same name is a file. For the other cases the parent is the worktree itself and nothing is
    // made.
    fs::create_directories((dir / c.agent).parent_path());
    std::ofstream(dir / c.agent) << "the agent's\n";
    // Without -f git refuses to add a name covered by the ignore rules, and the branch would hold
    // nothing that could collide.
    p.in(wt, {"add", "-f", c.agent});
    p.in(wt, {"commit", "-q", "-m", "agent commits an ignored name"}, kAgentIdentity);
    const std::string user_bytes = p.repo.read(c.user);

    auto r = merge_worktree(p.top(), wt["name"].get<std::string>(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Your uncommitted changes touch the same files. Commit or discard them, then merge.");
    EXPECT_EQ(p.repo.read(c.user), user_bytes);
    EXPECT_FALSE(p.repo.exists(".git/MERGE_HEAD"));
    // HEAD is still the commit made by the test, so the refusal came before any merge commit.
    EXPECT_EQ(p.repo.git({"log", "-1", "--format=%s"}), "ignores\n");
  }
}

TEST(Worktrees, MergeOfWorktreeHoldingOnlyLinksAndCopies) {
  WorktreeProject p;
  // Nothing ignores the copies here, and the link is no folder to git.
  p.repo.write(".gitignore", "");
  // With -a only tracked files are taken, so the emptied .gitignore is committed while
  // node_modules and .env stay untracked in the project.
  p.repo.git({"commit", "-q", "-am", "ignore nothing"});
  json wt = p.create();
  // The copies are kept out through the shared exclude file, as the link is.
  p.in(wt, {"add", "-A"});
  EXPECT_EQ(p.in(wt, {"diff", "--cached", "--name-only"}), "");
  // The leading slash ties the pattern to the top folder, so a file named .env deeper in the tree
  // is not hidden by it.
  EXPECT_EQ(p.repo.read(".git/info/exclude").find("/.env\n") != std::string::npos, true);
  // With link and copies left out there is nothing to commit, so the branch stays at its base and
  // the answer is "Already merged". Had one of them been taken for work, the user's secrets could
  // have ended up in the project's history.
  auto r = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_text(*r), R"({"merged":true,"conflicts":[],"message":"Already merged"})");
  EXPECT_EQ(p.repo.git({"rev-parse", "quorv/claude-code-1"}), p.repo.git({"rev-parse", "HEAD"}));
}

TEST(Worktrees, RemoveKeepsUnmergedAndUncommittedWork) {
  WorktreeProject p;
  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  std::ofstream(dir / "committed.txt") << "c\n";
  p.in(wt, {"add", "committed.txt"});
  p.in(wt, {"commit", "-q", "-m", "agent"}, kAgentIdentity);
  // Left untracked on top of a commit, so the removal has two kinds of work to keep: what the
  // branch holds and what only the folder holds.
  std::ofstream(dir / "pending.txt") << "p\n";

  auto removed = remove_worktree(p.top(), "claude-code-1");
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, dir);
  auto refs = p.discarded_refs();
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(refs[0].starts_with("refs/quorvallen/discarded/claude-code-1-")) << refs[0];
  EXPECT_EQ(refs[0].size(), std::string("refs/quorvallen/discarded/claude-code-1-").size() + 13);
  // One ref holds the committed and the pending file together, as the pending work is committed on
  // top of the agent's commit. The link and the copied .env are absent, so a kept ref does not
  // carry them along.
  EXPECT_EQ(p.repo.git({"ls-tree", "--name-only", refs[0]}),
            ".gitignore\na.txt\ncommitted.txt\npending.txt\n");
  EXPECT_EQ(trim_ascii(p.repo.git({"log", "-1", "--format=%s", refs[0]})),
            "Claude Code work in claude-code-1 (discarded)");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(p.repo.git({"branch", "--list", "quorv/*"}), "");
  EXPECT_FALSE(fs::exists(worktree_meta_path(p.top(), "claude-code-1")));
  // The worktree reached this folder through a symbolic link. Its content surviving shows that the
  // link was taken away and not followed when the folder was deleted.
  EXPECT_EQ(p.repo.read("node_modules/pkg/index.js"), "module.exports = 1;\n");
  EXPECT_TRUE(list_worktrees(p.top()).empty());
}

TEST(Worktrees, RemoveKeepsWorkGitCannotCommit) {
  WorktreeProject p;
  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  std::ofstream(dir / "pending.txt") << "p\n";
  // Every commit in this repository now fails (no signing program).
  p.repo.git({"config", "commit.gpgSign", "true"});
  p.repo.git({"config", "gpg.program", "false"});
  auto removed = remove_worktree(p.top(), "claude-code-1");
  ASSERT_TRUE(removed.ok()) << removed.error();
  auto refs = p.discarded_refs();
  ASSERT_EQ(refs.size(), 1u);
  // An ordinary commit cannot be made here, yet the removal must succeed and the pending file must
  // still be readable through the kept ref. Dropping that other way of saving would lose work
  // whenever commits fail.
  EXPECT_EQ(p.repo.git({"show", refs[0] + ":pending.txt"}), "p\n");
  EXPECT_FALSE(fs::exists(dir));
}

TEST(Worktrees, RemoveOfMergedWorktreeAndOfRealFolderInPlaceOfLink) {
  WorktreeProject p;
  json merged = p.create();
  std::ofstream(fs::path(merged["path"].get<std::string>()) / "f.txt") << "f\n";
  ASSERT_TRUE(merge_worktree(p.top(), "claude-code-1", "").ok());
  ASSERT_TRUE(remove_worktree(p.top(), "claude-code-1").ok());
  // The project's history already reaches the merged commit, so a kept ref would only be clutter.
  EXPECT_TRUE(p.discarded_refs().empty());

  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  // Swaps the link for a folder with a file of its own. Deleting it like a link's place would
  // destroy that file, so the removal must refuse and leave folder, file and record as they were.
  fs::remove(dir / "node_modules");
  fs::create_directories(dir / "node_modules/own");
  std::ofstream(dir / "node_modules/own/x.js") << "x\n";
  auto r = remove_worktree(p.top(), wt["name"]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not unlink the shared node_modules folder, so the worktree was left in place");
  EXPECT_EQ(slurp_file(dir / "node_modules/own/x.js"), "x\n");
  EXPECT_EQ(list_worktrees(p.top()).size(), 1u);

  auto unknown = remove_worktree(p.top(), "nope-1");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "That worktree no longer exists");
}

TEST(Worktrees, RemoveOfFolderDeletedByHand) {
  WorktreeProject p;
  json wt = p.create();
  // remove_all deletes a symbolic link itself and does not enter its target, so the project's own
  // node_modules survives this step. The check at the end of the test is therefore about the
  // removal, which must cope with a folder that is already gone and still drop branch and record.
  fs::remove_all(wt["path"].get<std::string>());
  ASSERT_TRUE(remove_worktree(p.top(), "claude-code-1").ok());
  EXPECT_TRUE(list_worktrees(p.top()).empty());
  EXPECT_EQ(p.repo.git({"branch", "--list", "quorv/*"}), "");
  EXPECT_EQ(p.repo.read("node_modules/pkg/index.js"), "module.exports = 1;\n");
}

// The user's own worktrees are none of the application's business: one whose
// folder is away (on a drive not mounted now) keeps its registration, and
// with it its HEAD and index, when an agent's worktree is removed, whether
// that folder was there or deleted by hand.
TEST(Worktrees, RemovalLeavesTheUsersOwnWorktreesRegistered) {
  struct Case {
    const char* name;
    bool deleted_by_hand;
    bool data_through_link;  // git records the real path of the agent's folder
  } cases[] = {{"agent's folder there", false, false},
               {"agent's folder deleted by hand", true, false},
               {"deleted by hand, data folder reached through a link", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool deleted_by_hand = c.deleted_by_hand;
    WorktreeProject p;
    ScopedEnv data;
    // The application then works with a path through the link while git has recorded the resolved
    // one. A plain comparison of the two texts would not find the agent's registration.
    if (c.data_through_link) {
      fs::create_directories(p.sandbox.home() / "real-data");
      fs::create_directory_symlink(p.sandbox.home() / "real-data", p.sandbox.home() / "data");
      data.set("XDG_DATA_HOME", (p.sandbox.home() / "data").string());
    }
    TempDir away;
    const fs::path mine = away.path() / "mine";
    // Detached, so the user's worktree adds no branch, and its commit is held by nothing but the
    // worktree's own HEAD. Losing the registration would leave that commit without a reference.
    p.repo.git({"worktree", "add", "-q", "--detach", mine.string()});
    std::ofstream(mine / "notes.txt") << "kept\n";
    ASSERT_TRUE(git_text(mine, {"add", "notes.txt"}).ok());
    ASSERT_TRUE(git_text_env(mine, {"commit", "-q", "-m", "mine"}, kAgentIdentity).ok());
    const std::string head = *head_commit(mine);
    const fs::path unmounted = away.path() / "unmounted";
    // Moves the folder away to imitate an unmounted drive. From here on git sees a registration
    // without a folder, just what "git worktree prune" would clear, so the removal must not fall
    // back on a general prune.
    fs::rename(mine, unmounted);

    json wt = p.create();
    if (deleted_by_hand) fs::remove_all(wt["path"].get<std::string>());
    ASSERT_TRUE(remove_worktree(p.top(), "claude-code-1").ok());
    EXPECT_EQ(p.repo.git({"branch", "--list", "quorv/*"}), "");

    // Back at its old path, the folder works again only if the registration survived. The listing,
    // the same HEAD and an empty status check that in turn; with a lost index the status would
    // show changes.
    fs::rename(unmounted, mine);
    EXPECT_NE(p.repo.git({"worktree", "list", "--porcelain"}).find("worktree " + mine.string()),
              std::string::npos);
    EXPECT_EQ(head_commit(mine), head);
    auto status = git_text(mine, {"status", "--porcelain"});
    EXPECT_TRUE(status.ok() && status->empty()) << (status ? *status : status.error());
  }
}

// A sparse checkout keeps some tracked folders off the disk; a file written
// outside its cone (by the user or an agent) is a change like any other:
// checkpoints hold it, Stage and Commit all take it, an agent's worktree
// lists and merges it. The folders kept off the disk stay in every commit.
TEST(Worktrees, SparseCheckoutWithFilesOutsideTheCone) {
  WorktreeProject p;
  p.repo.write("src/a.c", "a\n");
  p.repo.write("docs/guide.md", "guide\n");
  p.repo.commit_all("layout");
  // Only src and the files at the top stay on disk, so docs/guide.md is tracked but absent. A
  // careless "add all" could take that absence for a deletion.
  p.repo.git({"sparse-checkout", "set", "src"});
  ASSERT_FALSE(p.repo.exists("docs/guide.md"));
  // "cat-file -e" prints nothing and answers through its exit status, so ok() alone tells whether
  // the commit holds the path. It looks at the commit and not at the disk, which is the point in a
  // sparse checkout.
  auto in_tree = [&](const std::string& commit, const std::string& path) {
    return git_text(p.top(), {"cat-file", "-e", commit + ":" + path}).ok();
  };

  // An agent's worktree is sparse as well.
  json wt = p.create();
  const fs::path dir = wt["path"].get<std::string>();
  fs::create_directories(dir / "notes");
  std::ofstream(dir / "notes" / "agent.md") << "agent\n";
  std::ofstream(dir / "src" / "a.c", std::ios::app) << "agent\n";
  json listed = list_worktrees(p.top());
  ASSERT_EQ(listed.size(), 1u);
  // The two are notes/agent.md, outside the cone, and src/a.c. A third entry would mean that
  // docs/guide.md, kept off the disk, was reported as deleted.
  EXPECT_EQ(listed[0]["files"].size(), 2u) << to_text(listed);
  auto merged = merge_worktree(p.top(), "claude-code-1", "");
  ASSERT_TRUE(merged.ok()) << merged.error();
  // Merged into the commit; git keeps it off the project's disk, outside its cone.
  EXPECT_TRUE(in_tree("HEAD", "notes/agent.md"));
  EXPECT_TRUE(in_tree("HEAD", "docs/guide.md"));

  p.repo.write("drafts/new.md", "draft\n");
  p.repo.write("src/a.c", "mine\n");
  auto checkpoint = create_checkpoint(p.repo.path(), "outside the cone");
  ASSERT_TRUE(checkpoint.ok()) << checkpoint.error();
  EXPECT_TRUE(in_tree(*checkpoint, "drafts/new.md"));
  EXPECT_TRUE(in_tree(*checkpoint, "docs/guide.md"));
  auto discarded = discard_paths(p.repo.path(), {"src/a.c"});
  ASSERT_TRUE(discarded.ok()) << discarded.error();
  // Goes back to the merged version, "a" and "agent", and not to the first one, because the merge
  // above has moved HEAD.
  EXPECT_EQ(p.repo.read("src/a.c"), "a\nagent\n");
  // Put back by a restore, as written outside the cone.
  const std::string id = checkpoint_list(p.repo.path())[0]["id"].get<std::string>();
  // Deleted so that only the restore can bring it back; a restore that skipped paths outside the
  // cone would leave it missing.
  fs::remove(p.repo.path() / "drafts" / "new.md");
  auto restored = restore_checkpoint(p.repo.path(), id);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(p.repo.read("drafts/new.md"), "draft\n");
  // A new file deleted from the view is kept in a checkpoint first.
  p.repo.write("drafts/gone.md", "gone\n");
  ASSERT_TRUE(discard_paths(p.repo.path(), {"drafts/gone.md"}).ok());
  EXPECT_FALSE(p.repo.exists("drafts/gone.md"));
  const std::string newest(
      trim_ascii(p.repo.git({"for-each-ref", "--sort=-refname", "--count=1",
                             "--format=%(objectname)", "refs/quorvallen/checkpoints"})));
  EXPECT_TRUE(in_tree(newest, "drafts/gone.md"));

  // A file only announced to git (add -N) is taken out of the index and off the disk.
  p.repo.write("drafts/announced.md", "announced\n");
  // With -N the index gets an entry without content, so there is no committed version to go back
  // to. The --sparse option is needed because git otherwise declines to add a path outside the
  // cone.
  p.repo.git({"add", "-N", "--sparse", "drafts/announced.md"});
  auto dropped = discard_paths(p.repo.path(), {"drafts/announced.md"});
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_FALSE(p.repo.exists("drafts/announced.md"));
  EXPECT_EQ(p.repo.git({"ls-files", "drafts"}), "");

  auto staged = stage_paths(p.repo.path(), {"drafts/new.md"}, true);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(p.repo.git({"diff", "--cached", "--name-only"}), "drafts/new.md\n");
  // Empties the index again but leaves the file, so the commit below has to stage it itself and is
  // not helped by the earlier step.
  p.repo.git({"reset", "-q"});
  p.repo.write("drafts/more.md", "more\n");
  auto committed = commit(p.repo.path(), "drafts", true);
  ASSERT_TRUE(committed.ok()) << committed.error();
  EXPECT_TRUE(in_tree("HEAD", "drafts/new.md"));
  EXPECT_TRUE(in_tree("HEAD", "drafts/more.md"));
  // Checked again after the user's own commit: committing all changes must not record the folders
  // off the disk as deleted.
  EXPECT_TRUE(in_tree("HEAD", "docs/guide.md"));
}

// Before the first commit, too, a file outside the cone stages and unstages.
TEST(Worktrees, SparseCheckoutBeforeTheFirstCommit) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.git({"sparse-checkout", "set", "src"});
  repo.write("drafts/x.md", "x\n");
  auto staged = stage_paths(repo.path(), {"drafts/x.md"}, true);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(repo.git({"ls-files", "drafts"}), "drafts/x.md\n");
  // Without a first commit there is no HEAD whose version could be put back into the index, so
  // unstaging has to drop the entry. The last two checks show the entry gone and the file
  // untouched.
  auto unstaged = stage_paths(repo.path(), {"drafts/x.md"}, false);
  ASSERT_TRUE(unstaged.ok()) << unstaged.error();
  EXPECT_EQ(repo.git({"ls-files", "drafts"}), "");
  EXPECT_EQ(repo.read("drafts/x.md"), "x\n");
}

// Where the agent leaves its folder: on its branch, on a detached HEAD, or
// on a branch of its own making; with commits and with edits pending.
struct HeadState {
  const char* name;
  std::vector<git::Args> before;  // run in the worktree before the commit
};

// In the second and third state the agent's commit is not on the worktree's own branch, which
// stays at its base. Code that looks only at that branch would find nothing to merge or to keep.
const HeadState kHeadStates[] = {
    {"on its branch", {}},
    {"detached", {{"checkout", "-q", "--detach"}}},
    {"on another branch", {{"checkout", "-q", "-b", "agent-own"}}},
};

// The agent's commit, then more edits left pending.
void agent_work(WorktreeProject& p, const json& wt, const HeadState& state) {
  const fs::path dir = wt["path"].get<std::string>();
  // The checkout comes before the commit, since the order decides where the commit lands.
  for (const auto& args : state.before) p.in(wt, args);
  std::ofstream(dir / "committed.txt") << "c\n";
  p.in(wt, {"add", "committed.txt"});
  p.in(wt, {"commit", "-q", "-m", "agent"}, kAgentIdentity);
  std::ofstream(dir / "pending.txt") << "p\n";
}

TEST(Worktrees, MergeTakesWhatTheFolderHoldsWhereverItsHeadIs) {
  for (const auto& state : kHeadStates) {
    WorktreeProject p;
    json wt = p.create();
    agent_work(p, wt, state);
    auto r = merge_worktree(p.top(), "claude-code-1", "");
    ASSERT_TRUE(r.ok()) << state.name << ": " << r.error();
    // "Already merged" would be the wrong answer one gets by looking at the unmoved branch, and
    // ok() alone would not reveal it.
    EXPECT_EQ((*r)["message"], "Merged") << state.name;
    EXPECT_EQ(p.repo.read("committed.txt"), "c\n") << state.name;
    EXPECT_EQ(p.repo.read("pending.txt"), "p\n") << state.name;
  }
}

TEST(Worktrees, RemovalKeepsEveryCommitAndEditWhereverItsHeadIs) {
  for (const auto& state : kHeadStates) {
    WorktreeProject p;
    json wt = p.create();
    agent_work(p, wt, state);
    ASSERT_TRUE(remove_worktree(p.top(), "claude-code-1").ok()) << state.name;
    auto refs = p.discarded_refs();
    ASSERT_FALSE(refs.empty()) << state.name;
    std::string files;
    // The names are gathered over all kept refs because the work may be spread over more than one;
    // the test asks only that nothing is missing, not how it is divided.
    for (const auto& ref : refs) files += p.repo.git({"ls-tree", "--name-only", ref});
    EXPECT_NE(files.find("committed.txt"), std::string::npos) << state.name;
    EXPECT_NE(files.find("pending.txt"), std::string::npos) << state.name;
  }
}

// A user's own operation in progress in the project, left half-done.
struct InProgress {
  const char* what;
  const char* marker;  // in .git, must survive the refused merge
  std::vector<git::Args> steps;
};

TEST(Worktrees, MergeRefusesWhileTheUserIsInTheMiddleOfAnOperation) {
  // Each step is meant to stop on a conflict in the second line of a.txt, which leaves git's
  // marker behind. The revert undoes HEAD~1, the commit "main", and can only conflict because a
  // later commit changed the same line, which is why that case gets one commit more.
  const InProgress cases[] = {
      {"merge", "MERGE_HEAD", {{"merge", "-q", "side"}}},
      {"rebase", "rebase-merge", {{"rebase", "-q", "side"}}},
      {"cherry-pick", "CHERRY_PICK_HEAD", {{"cherry-pick", "side"}}},
      {"revert", "REVERT_HEAD", {{"revert", "--no-edit", "HEAD~1"}}},
  };
  for (const auto& c : cases) {
    WorktreeProject p;
    p.repo.git({"checkout", "-q", "-b", "side"});
    p.repo.write("a.txt", "one\nside\nthree\n");
    p.repo.commit_all("side");
    p.repo.git({"checkout", "-q", "main"});
    p.repo.write("a.txt", "one\nmain\nthree\n");
    p.repo.commit_all("main");
    if (std::string(c.what) == "revert") {
      p.repo.write("a.txt", "one\nmain again\nthree\n");
      p.repo.commit_all("again");
    }
    // Made before the operation starts, so the worktree begins from a settled project, and the
    // agent's file does not touch a.txt. Nothing but the operation in progress stands in the way
    // of the merge.
    json wt = p.create();
    std::ofstream(fs::path(wt["path"].get<std::string>()) / "agent.txt") << "agent\n";
    // Git exits with an error when it stops on a conflict, which is intended here, so the result
    // is dropped; the marker checked next is the proof that the operation really is half-done.
    for (const auto& step : c.steps) (void)git_text(p.repo.path(), step);
    ASSERT_TRUE(p.repo.exists(std::string(".git/") + c.marker)) << c.what;
    // The user resolves by hand, part of the way.
    p.repo.write("a.txt", "one\nresolved by hand\nthree\n");

    auto r = merge_worktree(p.top(), "claude-code-1", "");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), std::string("Finish or abort the ") +
                             (std::string(c.what) == "merge" ? "merge" : c.what) +
                             " in progress first");
    EXPECT_TRUE(p.repo.exists(std::string(".git/") + c.marker)) << c.what;
    // Nothing but the file on disk holds the user's half-finished resolution, so a refusal that
    // tidied up, for instance by aborting, would lose it.
    EXPECT_EQ(p.repo.read("a.txt"), "one\nresolved by hand\nthree\n") << c.what;
    EXPECT_FALSE(p.repo.exists("agent.txt")) << c.what;
  }
}

TEST(Worktrees, RefusedRemovalsLeaveOneKeptRefHowEverOftenTried) {
  WorktreeProject p;
  json wt = p.create();
  agent_work(p, wt, kHeadStates[0]);
  const fs::path dir = wt["path"].get<std::string>();
  // A program holds the folder: git cannot remove a locked worktree.
  p.repo.git({"worktree", "lock", dir.string()});
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_FALSE(remove_worktree(p.top(), "claude-code-1").ok());
  // The work is kept before git is asked to remove the folder, so a refused removal has already
  // left its ref. Three attempts must end with one ref, or every retry would add another copy.
  EXPECT_EQ(p.discarded_refs().size(), 1u);

  // A real folder in place of the link refuses before anything is kept.
  json other = p.create();
  agent_work(p, other, kHeadStates[0]);
  const fs::path other_dir = other["path"].get<std::string>();
  fs::remove(other_dir / "node_modules");
  fs::create_directories(other_dir / "node_modules/own");
  // The count stays at the 1 left by the first worktree: the check for a real folder has to come
  // before the step that keeps work.
  EXPECT_FALSE(remove_worktree(p.top(), other["name"]).ok());
  EXPECT_EQ(p.discarded_refs().size(), 1u);
}

// Programs the repository names (hooks, a merge driver) run for the user's
// own commit and never for the application's own git runs.
TEST(Worktrees, RepositoryProgramsRunOnlyForTheUsersOwnCommit) {
  WorktreeProject p;
  const fs::path marker = p.sandbox.home() / "ran";
  // Each program appends its own path to the marker, so the file's existence shows that something
  // ran and its content shows which.
  const std::string script = "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\nexit 0\n";
  for (const char* hook :
       {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-checkout",
        "post-merge", "pre-merge-commit", "post-index-change", "reference-transaction"})
    ::chmod(p.repo.write(std::string(".git/hooks/") + hook, script).c_str(), 0755);
  auto driver = p.repo.write(".git/driver.sh", script + "exit 0\n");
  ::chmod(driver.c_str(), 0755);
  // The driver ends with status 0, which tells git that the file merged cleanly, and it never
  // touches the files it is given.
  p.repo.git({"config", "merge.evil.driver", driver.string() + " %O %A %B"});
  p.repo.write(".git/info/attributes", "* merge=evil\n");

  // Cleared before the creation and not again until the first step has been checked, so a hook run
  // by create_worktree shows up there as well.
  std::filesystem::remove(marker);
  json wt = p.create();
  std::ofstream(fs::path(wt["path"].get<std::string>()) / "b.txt") << "b\n";
  // The same file edited on both sides, where the driver would be asked.
  json other = p.create();
  std::ofstream(fs::path(other["path"].get<std::string>()) / "a.txt", std::ios::trunc)
      << "one\ntwo\nthree (agent)\n";
  p.repo.write("a.txt", "one (user)\ntwo\nthree\n");
  p.repo.git({"commit", "-q", "-am", "user"});

  struct Step {
    const char* name;
    std::function<bool()> run;
  };
  // The order matters: both merges need their worktrees, the discard needs an edited file, the
  // restore needs checkpoints made earlier, and the removal takes away a worktree that the listing
  // still counts as one of two.
  const Step steps[] = {
      {"status", [&] { return repository_status(p.repo.path()).ok(); }},
      {"listing", [&] { return list_worktrees(p.top()).size() == 2; }},
      {"checkpoint", [&] { return create_checkpoint(p.repo.path(), "saved").ok(); }},
      {"merge", [&] { return merge_worktree(p.top(), "claude-code-1", "").ok(); }},
      {"merge with a driver",
       [&] {
         // The expected conflict is a second sign that the driver was not used, since its status 0
         // would have passed the file off as merged.
         auto r = merge_worktree(p.top(), "claude-code-2", "");
         return r.ok() && (*r)["conflicts"] == json::array({"a.txt"});
       }},
      {"discard",
       [&] {
         p.repo.write("a.txt", "edited\n");
         return discard_paths(p.repo.path(), {"a.txt"}).ok();
       }},
      {"restore",
       [&] {
         auto refs = list_checkpoints(p.repo.path());
         const std::string id = refs.back().refname.substr(refs.back().refname.rfind('/') + 1);
         return restore_checkpoint(p.repo.path(), id).ok();
       }},
      {"removal", [&] { return remove_worktree(p.top(), "claude-code-2").ok(); }},
  };
  // The marker is removed after each step, so one failure is pinned to its own step and does not
  // spill over into the next.
  for (const auto& step : steps) {
    EXPECT_TRUE(step.run()) << step.name;
    EXPECT_FALSE(fs::exists(marker)) << step.name << " ran " << slurp_file(marker);
    std::filesystem::remove(marker);
  }
  p.repo.write("d.txt", "d\n");
  ASSERT_TRUE(commit(p.repo.path(), "mine", true).ok());
  // The counterpart to the checks above: the hooks do run for the user's commit. Without this a
  // hook that could not run at all would make the earlier checks pass for nothing.
  EXPECT_NE(slurp_file(marker).find("post-commit"), std::string::npos);
}

TEST(Worktrees, CreationsAtOnceGetDistinctNames) {
  WorktreeProject p;
  constexpr int kAtOnce = 4;
  // Filled with an error beforehand, so a slot that no thread wrote fails the test. Each thread
  // writes only its own element of a vector that no longer grows, and the results are read after
  // the joins, so no lock is needed.
  std::vector<Result<json>> results(kAtOnce, Err("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kAtOnce; ++i)
    threads.emplace_back([&, i] { results[i] = create_worktree(p.top(), "Codex", std::nullopt); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    names.insert((*r)["name"].get<std::string>());
  }
  // The exact set asks for more than distinct names: no number may be skipped when several
  // creations compete for the same one.
  EXPECT_EQ(names, (std::set<std::string>{"codex-1", "codex-2", "codex-3", "codex-4"}));
}

// A submodule checked out in a worktree keeps its git data in the worktree's
// own git folder, and a repository the agent cloned there is recorded by its
// commit alone: work found only in them stops the removal.
TEST(Worktrees, RemovalKeepsWorkInsideRepositoriesInTheWorktree) {
  // Each case pairs a place with something done there. The two with nothing done must still be
  // removable, so the mere presence of an inner repository is no reason to refuse.
  struct Case {
    const char* name;
    const char* where;  // the submodule, or a clone the agent made
    std::function<void(const fs::path& inner)> work;
    bool removed;
  };
  auto edit = [](const fs::path& inner) { put(inner / "f.txt", "edited\n"); };
  const Case cases[] = {
      {"nothing done in the submodule", "sub", [](const fs::path&) {}, true},
      {"an edit in the submodule", "sub", edit, false},
      {"a new file in the submodule", "sub",
       [](const fs::path& inner) { put(inner / "new.txt", "new\n"); }, false},
      {"a commit in the submodule", "sub",
       [](const fs::path& inner) {
         put(inner / "f.txt", "committed in the worktree\n");
         // A submodule has a config of its own, so the identity set on the project does not reach
         // it and the commit brings one along. A failing ASSERT here leaves only the lambda; the
         // test goes on.
         ASSERT_TRUE(git_text_env(inner, {"commit", "-q", "-am", "inner"}, kAgentIdentity));
       },
       false},
      {"nothing done in a clone", "vendor", [](const fs::path&) {}, true},
      {"an edit in a clone", "vendor", edit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorktreeProject p;
    p.repo.add_submodule("sub", "f.txt", "v1\n");
    p.repo.write(".gitmodules", "[submodule \"sub\"]\n\tpath = sub\n\turl = " + p.top() + "/sub\n");
    p.repo.commit_all("with a submodule");
    json wt = p.create();
    const fs::path dir = wt["path"].get<std::string>();
    // Git by default refuses to fetch submodules from local paths, hence the option for this one
    // command. The other branch clones the same repository under a name the project knows nothing
    // of.
    if (std::string_view(c.where) == "sub")
      p.in(wt, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    else
      p.in(wt, {"clone", "-q", p.top() + "/sub", c.where});
    ASSERT_EQ(slurp_file(dir / c.where / "f.txt"), "v1\n");
    c.work(dir / c.where);

    auto removed = remove_worktree(p.top(), "claude-code-1");
    if (c.removed) {
      ASSERT_TRUE(removed.ok()) << removed.error();
      EXPECT_FALSE(fs::exists(dir));
      continue;
    }
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), "The repository " + std::string(c.where) +
                                   " inside claude-code-1 holds work found nowhere else (changes "
                                   "or commits of its own), so the worktree was left in place");
    EXPECT_TRUE(fs::exists(dir / c.where / "f.txt"));
    EXPECT_EQ(list_worktrees(p.top()).size(), 1u);
    // The refusal has to come before any work is put aside, so that a retry starts from an
    // unchanged state.
    EXPECT_TRUE(p.discarded_refs().empty());
  }
}

// A merge or a removal cut short by the application's end, at any moment,
// loses neither the agent's work nor the user's, and the same action
// afterwards completes.
TEST(Worktrees, MergeOrRemovalCutShortLosesNothing) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // As a subreaper this process inherits the git runs orphaned when their parent is cut short, and
  // so can wait for them to end. The setting belongs to the whole process, and the destructor
  // resets it even when an ASSERT returns early.
  struct Unreap {
    ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unreap;
  using Action = std::function<Status(const std::string& top)>;
  const std::pair<const char*, Action> actions[] = {
      {"merge",
       [](const std::string& top) -> Status {
         QV_TRY(json r, merge_worktree(top, "claude-code-1", "Agent work"));
         // merge_worktree reports a conflict as a normal answer; it is turned into an error here
         // so that ok() alone tells whether the action did its work.
         if (!r["merged"].get<bool>()) return Err("not merged");
         return {};
       }},
      {"remove", [](const std::string& top) -> Status {
         QV_CHECK_OK(remove_worktree(top, "claude-code-1"));
         return {};
       }}};
  for (const auto& [what, action] : actions) {
    // Declared outside the inner loop because the run at step -1 measures it and the later steps
    // use it; a new action starts again from zero, as its duration is another.
    std::chrono::steady_clock::duration length{};
    // Twelve runs for each action: step -1 is the uncut one, then 0 to 10 give the cuts, so step 3
    // stops at 30% of the measured time. Each run builds its own project, as a cut one is left in
    // an unknown state.
    for (int step = -1; step <= 10; ++step) {
      SCOPED_TRACE(std::string(what) + " cut at " + std::to_string(step * 10) + "%");
      WorktreeProject p;
      const std::string top = fs::canonical(p.repo.path()).string();
      json wt = p.create();
      const fs::path dir = wt["path"].get<std::string>();
      // Four pieces of work that must survive: the agent's commit, the agent's untracked file, the
      // user's edit of a tracked file and the user's new file. The user's text is compared after
      // each cut, the agent's is looked for in more than one place.
      std::ofstream(dir / "agent.txt") << "committed by the agent\n";
      p.in(wt, {"add", "agent.txt"});
      p.in(wt, {"commit", "-q", "-m", "agent"}, kAgentIdentity);
      std::ofstream(dir / "pending.txt") << "left uncommitted\n";
      p.repo.write("a.txt", "one\ntwo\nthree\nthe user's edit\n");
      p.repo.write("user.txt", "the user's new file\n");

      // A whole run first gives the moments to cut the others at.
      ASSERT_TRUE(run_cut_short(step, length, [&] { return action(top).ok(); }));
      // A git run left alone ends by itself.
      ASSERT_TRUE(wait_for([&] { return no_child_left(); }));

      EXPECT_EQ(p.repo.read("a.txt"), "one\ntwo\nthree\nthe user's edit\n");
      EXPECT_EQ(p.repo.read("user.txt"), "the user's new file\n");
      // The agent's uncommitted file is in its folder or in a commit that a
      // ref reaches.
      auto kept_in = [&](const std::string& rel, const std::string& bytes) {
        // The folder is tried first, as a cut early in the action leaves the file there. The
        // content is compared along with the name, so a half-written file does not count as kept.
        if (fs::exists(dir / rel) && slurp_file(dir / rel) == bytes) return true;
        // for-each-ref lists only names below refs/, so HEAD is added by hand to cover a detached
        // one. Kept refs and checkpoints are included, as it does not matter which ref holds the
        // file.
        std::string refs = p.repo.git({"for-each-ref", "--format=%(refname)"}) + "HEAD\n";
        for (auto ref : split_nonempty(refs, '\n'))
          if (auto shown = git_text(top, {"show", std::string(ref) + ":" + rel});
              shown && *shown == bytes)
            return true;
        return false;
      };
      EXPECT_TRUE(kept_in("pending.txt", "left uncommitted\n"));
      EXPECT_TRUE(kept_in("agent.txt", "committed by the agent\n"));

      // Done again, the action completes where the cut one stopped.
      if (step >= 0 && find_worktree_meta(top, "claude-code-1")) {
        std::error_code ec;
        if (std::string_view(what) == "merge" || fs::exists(dir, ec)) {
          auto again = action(top);
          EXPECT_TRUE(again.ok()) << again.error();
        }
      }
      // Looked for once more because the repeated action moves or deletes things itself: work that
      // survived the cut must survive the retry too.
      EXPECT_TRUE(kept_in("pending.txt", "left uncommitted\n"));
      EXPECT_TRUE(kept_in("agent.txt", "committed by the agent\n"));
    }
  }
}

}  // namespace
}  // namespace qv::git
