/*
 * Runs whole scans over temporary folders and repositories and checks what no single step decides:
 * the score, the order of entries, the stacks, the numbering of operations, the git state and the
 * undo flag. Each test writes its files, calls scan_project and compares the result, in places
 * through scan_to_json. Expected ids depend on the order of the steps, so moving a step or adding
 * an operation changes them.
 */
#include "organizer/scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git_sandbox.h"
#include "organizer/apply.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ids_of(const std::vector<Op>& ops) {
  std::vector<std::string> out;
  for (const Op& op : ops) out.push_back(op.id);
  return out;
}

// Marks directories with a trailing "/", so one comparison checks both order and type.
std::vector<std::string> names_of(const std::vector<RootEntry>& entries) {
  std::vector<std::string> out;
  for (const RootEntry& e : entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
  return out;
}

TEST(OrganizerScan, EmptyFolderScoresSixtySeven) {
  GitSandbox sandbox;
  TempDir dir;
  auto scan = scan_project(dir.path().string());
  ASSERT_TRUE(scan) << scan.error();
  json j = scan_to_json(*scan);
  // 100 less 15 for the missing .gitignore, 8 for the README and 10 for the missing repository.
  EXPECT_EQ(j["score"], 67);
  EXPECT_EQ(j["entries"], json::array());
  EXPECT_EQ(j["stacks"], json::array());
  EXPECT_EQ(j["git"], false);
  EXPECT_EQ(j["canUndo"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // Compared as a list, so the order of the keys is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "entries", "findings", "ops", "git", "canUndo",
                                            "stacks"}));
  ASSERT_EQ(j["findings"].size(), 3u);
  EXPECT_EQ(j["findings"][0]["id"], "gitignore");
  EXPECT_EQ(j["findings"][0]["title"], "No .gitignore");
  EXPECT_EQ(j["findings"][0]["weight"], 15);
  EXPECT_EQ(j["findings"][0]["ops"], json({"gitignore-1"}));
  EXPECT_EQ(j["findings"][1]["id"], "readme");
  EXPECT_EQ(j["findings"][1]["ops"], json({"create-2"}));
  EXPECT_EQ(j["findings"][2],
            json({{"id", "nogit"},
                  {"severity", "warn"},
                  {"title", "Not a git repository"},
                  {"detail", "No history, no undo for agent changes. Run: git init"},
                  {"weight", 10},
                  {"ops", json::array()},
                  {"optIn", false}}));
  // Three findings but two operations: "nogit" only gives advice and has nothing to apply.
  ASSERT_EQ(j["ops"].size(), 2u);
  EXPECT_EQ(j["ops"][0]["type"], "create");
  EXPECT_EQ(j["ops"][0]["path"], ".gitignore");
  EXPECT_EQ(j["ops"][1]["path"], "README.md");
}

TEST(OrganizerScan, RootThatIsNoFolderFails) {
  TempDir dir;
  auto file = dir.write("plain.txt", "x");
  // The two ways the root check fails: stat succeeds on something that is no folder, or stat
  // itself fails.
  for (const fs::path& root : {file, dir.path() / "missing"}) {
    auto scan = scan_project(root.string());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), root.string() + " is not a folder");
  }
}

TEST(OrganizerScan, EntriesDirectoriesFirstThenByLowerCaseName) {
  GitSandbox sandbox;
  TestRepo repo;
  fs::create_directories(repo.path() / "src");
  fs::create_directories(repo.path() / "Docs");
  fs::create_directories(repo.path() / "Ångström");
  fs::create_directories(repo.path() / "zeta");
  repo.write("b.md", "b");
  repo.write("A.txt", "a");
  // A link to a folder is listed as a file.
  fs::create_directory_symlink(repo.path() / "src", repo.path() / "link");
  auto scan = scan_project(repo.top());
  ASSERT_TRUE(scan) << scan.error();
  // The listing leaves no name out, so the repository's own ".git" is expected among the
  // directories.
  EXPECT_TRUE(scan->git);
  // "å" lowers to itself and sorts after "z" as UTF-8 bytes; "Å" would not.
  EXPECT_EQ(names_of(scan->entries),
            (std::vector<std::string>{".git/", "Docs/", "src/", "zeta/", "Ångström/", "A.txt",
                                      "b.md", "link"}));
}

TEST(OrganizerScan, Stacks) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> want;
  } cases[] = {
      {{"package.json"}, {"node"}},
      {{"Cargo.toml"}, {"rust"}},
      {{"crates/Cargo.toml"}, {"rust"}},
      {{"crates/core/Cargo.toml"}, {}},
      {{"tool.py"}, {"python"}},
      {{"TOOL.PY"}, {}},
      {{"setup.py"}, {"python"}},
      {{"requirements.txt", "package.json", "Cargo.toml"}, {"node", "rust", "python"}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that files of one cannot add a stack to the next.
    TempDir dir;
    // The content does not matter to the stacks: they are told from names and places alone.
    for (const auto& f : c.files) dir.write(f, "{}");
    auto scan = scan_project(dir.path().string());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->stacks, c.want) << c.files.front();
  }
}

TEST(OrganizerScan, ScoreNeverGoesBelowZero) {
  GitSandbox sandbox;
  TestRepo repo;
  // "x" holds no PEM block, so a.pem counts as a secret by its name, and it assigns no variable,
  // so .env leads to no ".env.example" operation.
  for (const char* f : {".env", "a.pem", "b.p12", "id_rsa", "README.md"}) repo.write(f, "x\n");
  repo.commit_all("secrets");
  // Holds the five entries required without any stack, so only a.pem, b.p12 and id_rsa still need
  // lines of their own.
  repo.write(".gitignore", ".env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n");
  auto scan = scan_project(repo.top());
  ASSERT_TRUE(scan);
  // Four secrets and the ignore lines for the three that no rule covers.
  EXPECT_EQ(scan->findings.size(), 5u);
  // Four secrets at 30 and three ignore lines at 3 make 129, more than the 100 there is to lose.
  EXPECT_EQ(scan->score, 0u);
  EXPECT_EQ(ids_of(scan->ops), (std::vector<std::string>{"untrack-1", "untrack-2", "untrack-3",
                                                         "untrack-4", "gitignore-5"}));
}

TEST(OrganizerScan, OperationIdsCountAcrossSteps) {
  GitSandbox sandbox;
  TestRepo repo;
  // A real assignment this time: its key gives the ".env.example" that takes number 2, between the
  // untracking and the .gitignore.
  repo.write(".env", "KEY=1\n");
  repo.write("debug.log", "x");
  repo.write("notes.md", "n");
  repo.commit_all("first");
  auto scan = scan_project(repo.top());
  ASSERT_TRUE(scan);
  // The order follows the steps: secrets, ignore rules, README, then the log and the note.
  EXPECT_EQ(ids_of(scan->ops), (std::vector<std::string>{"untrack-1", "create-2", "gitignore-3",
                                                         "create-4", "bin-5", "move-6"}));
}

TEST(OrganizerScan, AnswerFalseFromGitMeansNoRepository) {
  GitSandbox sandbox;
  TestRepo repo;
  // Inside the .git folder git answers "false" to the work-tree question.
  auto scan = scan_project((repo.path() / ".git").string());
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->git);
  // find_no_git runs last, so its finding is at the back whatever the other steps add.
  EXPECT_EQ(scan->findings.back().id, "nogit");
}

TEST(OrganizerScan, CanUndoFollowsTheRuns) {
  GitSandbox sandbox;
  TempDir dir;
  const std::string root = dir.path().string();
  EXPECT_FALSE(scan_project(root)->can_undo);
  Op op;
  op.kind = OpKind::kCreate;
  op.id = "create-1";
  op.path = "a.txt";
  op.content = "a";
  // The operation is made by hand, so the flag is shown to depend on a recorded run and not on
  // what a scan proposed.
  ASSERT_EQ(apply_ops(root, {op})->applied, 1u);
  EXPECT_TRUE(scan_project(root)->can_undo);
  // Undoing the only run leaves none to go back to, so the next scan answers false again.
  ASSERT_TRUE(undo_latest(root));
  EXPECT_FALSE(scan_project(root)->can_undo);
}

TEST(OrganizerScan, RepeatedScansAgree) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("package.json", R"({"name":"x"})");
  repo.write("Screenshot 1.png", "png");
  repo.write("a.log", "l");
  repo.commit_all("first");
  auto a = scan_project(repo.top());
  // The counter lives in the ScanData of one scan, so numbering starts at 1 again, and since a
  // scan only reads, the second finds the same folder.
  auto b = scan_project(repo.top());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(scan_to_json(*a), scan_to_json(*b));
}

}  // namespace
}  // namespace qv::organizer
