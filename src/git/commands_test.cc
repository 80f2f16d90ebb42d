/*
 * Calls the git commands through the dispatcher, with JSON arguments and answers as the page uses
 * them, on real repositories. The central check is that the status answered by staging, which may
 * draw on things remembered from earlier calls, equals the one a first look at an untouched copy
 * gives. What was really staged is then read from git itself, so a status that is consistent but
 * wrong would still be caught.
 */
#include "git/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>

#include "dispatch_call.h"
#include "framework/dispatch.h"
#include "git_sandbox.h"

namespace qv {
namespace {

// The dispatcher is given the runtime, so the runtime is declared before it and destroyed after
// it.
class GitCommands : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  Runtime runtime{1, 2};
  // The table is filled by reference, so a lambda called on the spot builds it and hands over the
  // finished one. No hooks are passed.
  Dispatcher dispatcher{[] {
                          CommandTable table;
                          add_git_commands(table);
                          return table;
                        }(),
                        runtime};

  Answer call(const std::string& name, json args) {
    return call_command(dispatcher, name, std::move(args));
  }

  // The status of the repository at `top` as a first look at an identical
  // copy gives it: nothing remembered from earlier answers, and no top folder.
  json fresh_status(const std::filesystem::path& top) {
    TempDir copy;
    // Copies .git along with the files, so index, staged changes and history are the same. Only
    // the place and the files' stats differ.
    std::filesystem::copy(top, copy.path(), std::filesystem::copy_options::recursive);
    auto status = json::parse(*call("git_status", {{"root", copy.path().string()}}));
    // The copy lies in another folder, so its top can never match; callers drop the field from
    // their own answer too.
    status.erase("top");
    return status;
  }
};

// A name that is not UTF-8 (Latin-1 from an old archive) reaches the page as
// text with U+FFFD for its bad bytes; what the page sends back with that text
// acts on the file it was shown for: its diff, staging and unstaging.
TEST_F(GitCommands, NamesThatAreNotUtf8) {
  TestRepo repo;
  const std::string root = repo.top();
  const std::string tracked = "caf\xE9.txt", added = "r\xE9sum\xE9.md", untracked = "na\xEFve.txt";
  repo.write(tracked, "a\nb\n");
  repo.commit_all("first");
  repo.write(tracked, "a\nB\n");
  repo.write(added, "new\n");
  repo.git({"add", "--", added});
  repo.write(untracked, "u\n");

  auto status = json::parse(*call("git_status", {{"root", root}}));
  std::map<std::string, std::string> shown;  // kind -> the page's text of the path
  // Untracked files are part of the unstaged list, told apart by their kind. One file of each kind
  // exists, so the kind serves as the key.
  for (const char* list : {"staged", "unstaged"})
    for (const auto& f : status[list]) shown[f["kind"].get<std::string>()] = f["path"];
  ASSERT_EQ(shown.size(), 3u) << status.dump();
  // EF BF BD is U+FFFD in UTF-8: the one bad byte E9 became one replacement character. The real
  // name can't be rebuilt from this text, so the commands have to find the file it was shown for.
  ASSERT_EQ(shown["modified"], "caf\xEF\xBF\xBD.txt");

  // Each kind has its own source: a modified file is compared on disk, a staged new one in the
  // index, and an untracked one has nothing to compare with.
  const std::pair<std::string, std::string> diffs[] = {{shown["modified"], "worktree"},
                                                       {shown["added"], "index"},
                                                       {shown["untracked"], "untracked"}};
  for (const auto& [path, source] : diffs) {
    auto diff = call("git_diff", {{"root", root}, {"path", path}, {"source", source}});
    ASSERT_TRUE(diff) << diff.error();
    auto d = json::parse(*diff);
    // The diff answers under the text the page sent, not the raw name, which would not be valid in
    // JSON.
    EXPECT_EQ(d["path"], path);
    // One line is added in each case: B in place of b, "new", and "u".
    EXPECT_EQ(d["adds"], 1) << source << " " << *diff;
    EXPECT_EQ(d["truncated"], false) << source;
  }

  auto unstaged =
      call("git_stage", {{"root", root}, {"paths", {shown["added"]}}, {"stage", false}});
  ASSERT_TRUE(unstaged) << unstaged.error();
  auto staged =
      call("git_stage", {{"root", root}, {"paths", {shown["modified"]}}, {"stage", true}});
  ASSERT_TRUE(staged) << staged.error();
  // With -z git prints names as raw bytes, each entry ended by NUL; without it they would be
  // quoted. The tracked file is now staged, the new one is back to untracked, and the untracked
  // names follow in byte order.
  std::string want;
  for (const std::string& line : {"M  " + tracked, "?? " + untracked, "?? " + added})
    want += line + '\0';
  EXPECT_EQ(*git::git_bytes(repo.path(), {"status", "--porcelain", "-z"}), want);
}

TEST_F(GitCommands, AnswerThroughTheDispatcher) {
  TestRepo repo;
  std::string root = repo.top();
  repo.write("a.txt", "a\n");
  // A command without a result answers the JSON text null, not an empty string.
  EXPECT_EQ(*call("git_identity", {{"root", root}, {"name", "N"}, {"email", "n@example.com"}}),
            "null");
  EXPECT_EQ(json::parse(*call(
                "git_stage",
                {{"root", root}, {"paths", {"a.txt"}}, {"stage", true}}))["staged"][0]["path"],
            "a.txt");
  auto id = call("git_commit", {{"root", root}, {"message", "first"}, {"all", false}});
  ASSERT_TRUE(id) << id.error();
  // The commit command answers an abbreviated id, unlike the checkpoint command, whose full id is
  // cut to seven characters below for the comparison.
  EXPECT_EQ(json::parse(*id).get<std::string>().size(), 7u);

  repo.write("a.txt", "b\n");
  auto status = json::parse(*call("git_status", {{"root", root}}));
  EXPECT_EQ(status["unstaged"][0]["path"], "a.txt");
  // Saved while a.txt holds "b". The discard then returns it to the committed "a", and the restore
  // brings "b" back, answering 1 for the single file it changed.
  auto checkpoint =
      json::parse(*call("git_checkpoint", {{"root", root}, {"label", "Saved by hand"}}));
  auto list = json::parse(*call("git_checkpoints", {{"root", root}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["commit"], checkpoint.get<std::string>().substr(0, 7));
  EXPECT_EQ(*call("git_discard", {{"root", root}, {"paths", {"a.txt"}}}), "null");
  EXPECT_EQ(repo.read("a.txt"), "a\n");
  EXPECT_EQ(*call("git_restore", {{"root", root}, {"id", list[0]["id"]}}), "1");
  EXPECT_EQ(repo.read("a.txt"), "b\n");
  // A well-formed number without a checkpoint behind it gives a readable message, not one of
  // git's.
  EXPECT_EQ(call("git_restore", {{"root", root}, {"id", "12"}}).error(),
            "That checkpoint no longer exists");

  TempDir plain;
  std::string elsewhere = plain.path().string();
  for (const char* name : {"git_checkpoints", "git_checkpoint", "git_commit", "git_discard",
                           "git_stage", "git_restore"}) {
    // The arguments of all six commands in one object: each picks those it needs and the others do
    // no harm. So the error compared below is about the folder, not about a missing argument.
    json args = {{"root", elsewhere},      {"label", "x"},  {"message", "m"}, {"all", false},
                 {"paths", json::array()}, {"stage", true}, {"id", "1"}};
    EXPECT_EQ(call(name, args).error(), "This folder is not a git repository") << name;
  }
  // The same folder that was just refused becomes usable, as the status that follows shows.
  EXPECT_EQ(*call("git_init", {{"root", elsewhere}}), "null");
  EXPECT_EQ(json::parse(*call("git_status", {{"root", elsewhere}}))["repo"], true);
}

TEST_F(GitCommands, StagingAnswersTheStatusAfterIt) {
  TestRepo repo;
  std::string root = repo.top();
  // Settled files, whose line counts the status remembers and carries from
  // one side to the other.
  auto write = [&](const std::string& rel, const std::string& text) {
    repo.write_settled(rel, text);
  };
  write("moved.md", "a file that moves\nover two lines\n");
  write("edited.ts", "one\ntwo\n");
  write("gone.txt", "soon deleted\n");
  // The length is given because the content starts with a NUL, where a plain C string would end.
  // The NUL also makes git treat the file as binary.
  write("font.bin", std::string("\0\1\2", 3));
  write("sub/deep.js", "let a = 1;\n");
  repo.commit_all("first");
  // From here on there is one change of each sort: an edit, a deletion, a move, a changed binary,
  // a new file and an edit in a subfolder.
  write("edited.ts", "one\n2\nthree\n");
  std::filesystem::remove(repo.path() / "gone.txt");
  std::filesystem::rename(repo.path() / "moved.md", repo.path() / "sub" / "moved.md");
  write("font.bin", std::string("\0\1\2\3", 4));
  write("sub/new.js", "new\n");
  write("sub/deep.js", "let a = 22;\n");

  const std::vector<std::string> everything = {
      "edited.ts", "font.bin", "gone.txt", "moved.md", "sub/deep.js", "sub/moved.md", "sub/new.js"};
  struct Step {
    std::vector<std::string> paths;
    bool stage;
    std::string staged;  // what git then holds staged, by name and letter
  };
  // Each step starts from the index the one before it left. The second leaves out sub/deep.js,
  // which therefore stays staged until the third empties the index; the fourth stages both names
  // of the move and so gets the rename back.
  const Step steps[] = {
      {everything, true,
       "M\tedited.ts\nM\tfont.bin\nD\tgone.txt\nM\tsub/deep.js\nR100\tmoved.md\tsub/"
       "moved.md\nA\tsub/new.js\n"},
      // The page unstages a rename by its new name alone.
      {{"edited.ts", "font.bin", "gone.txt", "sub/moved.md", "sub/new.js"},
       false,
       "M\tsub/deep.js\n"},
      {{"sub/deep.js"}, false, ""},
      {{"gone.txt", "moved.md", "sub/moved.md"},
       true,
       "D\tgone.txt\nR100\tmoved.md\tsub/moved.md\n"},
  };
  // A status first, as the page's poll has one before any action.
  ASSERT_TRUE(call("git_status", {{"root", root}}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.staged);
    auto answer = call("git_stage", {{"root", root}, {"paths", step.paths}, {"stage", step.stage}});
    ASSERT_TRUE(answer) << answer.error();
    // Asked of git and not of the answer: the commands could report a status that agrees with
    // itself while the index is wrong.
    EXPECT_EQ(repo.git({"diff", "--cached", "-M", "--name-status"}), step.staged);
    json status = json::parse(*answer);
    // The top is checked separately, because the fresh status below comes without one.
    EXPECT_EQ(status["top"], root);
    status.erase("top");
    // Lists, kinds, renames and line counts all have to match, so a remembered count put on the
    // wrong side or left out of date fails here.
    EXPECT_EQ(status, fresh_status(repo.path()));
  }

  // A failed stage answers git's message, and nothing changes.
  const std::string before = repo.git({"diff", "--cached", "--name-status"});
  auto failed = call("git_stage", {{"root", root}, {"paths", {"no-such-file"}}, {"stage", true}});
  ASSERT_FALSE(failed);
  // The error has to name the path, so the user can tell which one git refused.
  EXPECT_NE(failed.error().find("no-such-file"), std::string::npos) << failed.error();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), before);
}

// "Stage all" names what the status listed as unstaged or untracked; files
// changed after that status keep their state, as when each listed path is
// staged alone.
TEST_F(GitCommands, StageAllStagesWhatTheListNamed) {
  // The first round has only the listed changes in the work tree, so staging the list and staging
  // everything come to the same. The second adds changes the list did not name, where the two
  // differ.
  for (bool changed_since : {false, true}) {
    SCOPED_TRACE(changed_since ? "files changed since the list" : "nothing changed since");
    TestRepo repo;
    std::string root = repo.top();
    for (const char* name : {"moved.md", "edited.ts", "gone.txt", "with space.txt", "\u00fcber.md",
                             "clean.txt", "staged.txt"})
      repo.write_settled(name, std::string(name) + "\nsecond line\n");
    repo.write_settled(".gitignore", "*.log\n");
    repo.commit_all("first");
    repo.write("edited.ts", "changed\n");
    std::filesystem::remove(repo.path() / "gone.txt");
    std::filesystem::create_directory(repo.path() / "sub");
    std::filesystem::rename(repo.path() / "moved.md", repo.path() / "sub" / "moved.md");
    repo.write("with space.txt", "changed\n");
    repo.write("\u00fcber.md", "changed\n");
    repo.write("new file.txt", "new\n");
    repo.write("debug.log", "ignored\n");
    repo.write("staged.txt", "staged once\n");
    // Already staged and unchanged since, so this file is not in the unstaged list and its path is
    // not sent.
    repo.git({"add", "staged.txt"});

    auto listed = json::parse(*call("git_status", {{"root", root}}));
    std::vector<std::string> paths;
    for (const auto& f : listed["unstaged"]) paths.push_back(f["path"]);
    // The move counts twice, as a missing moved.md and an untracked sub/moved.md. With edited.ts,
    // gone.txt, the two other edited files and "new file.txt" that makes seven; the ignored log
    // and staged.txt are not among them.
    ASSERT_EQ(paths.size(), 7u);
    if (changed_since) {
      repo.write("late.txt", "late\n");
      // A name that breaks the lines of git's report of what it staged.
      repo.write("late\nline.txt", "late\n");
      repo.write("clean.txt", "changed later\n");
      // Now staged.txt differs on disk from what was staged. Taking it in again would stage an
      // edit the user had not seen in the list.
      repo.write("staged.txt", "changed after staging\n");
    }

    auto answer = call("git_stage", {{"root", root}, {"paths", paths}, {"stage", true}});
    ASSERT_TRUE(answer) << answer.error();
    json status = json::parse(*answer);
    status.erase("top");
    EXPECT_EQ(status, fresh_status(repo.path()));
    // The same result is expected in both rounds: the late files must not appear, and staged.txt
    // appears because of its earlier staging.
    EXPECT_EQ(repo.git({"diff", "--cached", "-M", "--name-status"}),
              "M\tedited.ts\nD\tgone.txt\nA\tnew file.txt\nM\tstaged.txt\nR100\tmoved.md\tsub/"
              "moved.md\nM\twith space.txt\nM\t\u00fcber.md\n");
    // The index still holds the text staged first, not the later edit on disk.
    EXPECT_EQ(repo.git({"show", ":staged.txt"}), "staged once\n");
    EXPECT_EQ(repo.git({"diff", "--name-only"}), changed_since ? "clean.txt\nstaged.txt\n" : "");
    // Git quotes the name with the line feed and writes it as \n, so it takes up one line here.
    EXPECT_EQ(repo.git({"ls-files", "--others", "--exclude-standard"}),
              changed_since ? "\"late\\nline.txt\"\nlate.txt\n" : "");
    // Naming paths must not bring in ignored files either.
    EXPECT_EQ(repo.git({"ls-files", "debug.log"}), "");
  }
}

// Renames are paired only once both names are staged; their line counts,
// read apart from the others, are those of a first look at every turn.
TEST_F(GitCommands, StagedRenamesCountAsAFreshStatusDoes) {
  TestRepo repo;
  std::string root = repo.top();
  std::string lines;
  // Twelve lines, so that changing one of them leaves the moved file similar enough for git to
  // pair it as a rename.
  for (int i = 0; i < 12; ++i) lines += "line " + std::to_string(i) + "\n";
  repo.write_settled("pure.md", "pure\n" + lines);
  repo.write_settled("edited.md", lines);
  repo.write_settled("font.bin", std::string("\0\1\2\3", 4));
  repo.write_settled("plain.txt", "plain\n");
  repo.commit_all("first");
  std::filesystem::create_directory(repo.path() / "to");
  std::filesystem::rename(repo.path() / "pure.md", repo.path() / "to" / "pure copy.md");
  std::filesystem::remove(repo.path() / "edited.md");
  repo.write_settled("to/edited.md", "line 0\nchanged\n" + lines.substr(lines.find("line 2")));
  std::filesystem::rename(repo.path() / "font.bin", repo.path() / "to" / "font.bin");
  repo.write_settled("plain.txt", "plain\nmore\n");

  auto listed = json::parse(*call("git_status", {{"root", root}}));
  std::vector<std::string> everything;
  for (const auto& f : listed["unstaged"]) everything.push_back(f["path"]);
  // The second round repeats the staging after a full unstage, when the counts may come from
  // memory rather than from git.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto answer = call("git_stage", {{"root", root}, {"paths", everything}, {"stage", true}});
    ASSERT_TRUE(answer) << answer.error();
    json status = json::parse(*answer);
    status.erase("top");
    EXPECT_EQ(status, fresh_status(repo.path()));
    std::map<std::string, std::string> counts;
    // Puts an entry in one string: the old name or null, added and removed lines, and a mark for
    // binary files.
    for (const auto& f : status["staged"])
      counts[f["path"]] = f["from"].dump() + " " + f["adds"].dump() + "/" + f["dels"].dump() +
                          (f["binary"].get<bool>() ? " binary" : "");
    // Only plain.txt is no rename and has null as its old name. A pure move counts 0/0, and a
    // moved binary keeps its mark although it has no line counts to show.
    EXPECT_EQ(counts, (std::map<std::string, std::string>{
                          {"plain.txt", "null 1/0"},
                          {"to/edited.md", "\"edited.md\" 1/1"},
                          {"to/font.bin", "\"font.bin\" 0/0 binary"},
                          {"to/pure copy.md", "\"pure.md\" 0/0"},
                      }));
    // The next poll reads the remembered counts.
    status = json::parse(*call("git_status", {{"root", root}}));
    status.erase("top");
    EXPECT_EQ(status, fresh_status(repo.path()));

    std::vector<std::string> staged;
    for (const auto& f : status["staged"]) staged.push_back(f["path"]);
    // The staged list gives a rename by its new name alone. The empty staged list expected below
    // shows that the old name is unstaged with it.
    answer = call("git_stage", {{"root", root}, {"paths", staged}, {"stage", false}});
    ASSERT_TRUE(answer) << answer.error();
    status = json::parse(*answer);
    status.erase("top");
    EXPECT_EQ(status, fresh_status(repo.path()));
    EXPECT_EQ(status["staged"], json::array());
    everything.clear();
    // Taken from the answer, so the next round stages what the page would now show, with both
    // names of each move listed again.
    for (const auto& f : status["unstaged"]) everything.push_back(f["path"]);
  }
}

// What was staged earlier can be what git pairs with a file staged now,
// rather than the file staged with it.
TEST_F(GitCommands, StagingAllPairsRenamesAsGitDoes) {
  // old.md has this text, while same.md and the later "m new.md" have one line more. So "m new.md"
  // equals same.md exactly and only resembles old.md.
  const std::string text = "one\ntwo\nthree\nfour\n";
  struct Case {
    const char* name;
    std::function<void(TestRepo&)> earlier;  // what was staged before
    std::string staged;                      // what git holds staged after Stage all
  };
  // An exact match beats a similar one. With an earlier staged copy of old.md, the deletion of
  // old.md pairs with that copy and "m new.md" stays an addition. With same.md deleted earlier, "m
  // new.md" pairs with it and old.md stays a deletion. The copy is tried with a name sorting
  // before and one sorting after "m new.md", so the order of names can't decide it.
  const Case cases[] = {
      {"a new file, named before", [&](TestRepo& r) { r.write_settled("a copy.md", text); },
       "R100\told.md\ta copy.md\nA\tm new.md\n"},
      {"a new file, named after", [&](TestRepo& r) { r.write_settled("z copy.md", text); },
       "A\tm new.md\nR100\told.md\tz copy.md\n"},
      {"a deletion", [&](TestRepo& r) { std::filesystem::remove(r.path() / "same.md"); },
       "R100\tsame.md\tm new.md\nD\told.md\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    std::string root = repo.top();
    repo.write_settled("old.md", text);
    repo.write_settled("same.md", text + "five\n");
    repo.commit_all("first");
    c.earlier(repo);
    // Puts the earlier change in the index before the status is read, so the list sent below does
    // not name it.
    repo.git({"add", "-A"});
    // What is left for the list is this deletion and the new file, which taken alone would look
    // like one edited rename.
    std::filesystem::remove(repo.path() / "old.md");
    repo.write_settled("m new.md", text + "five\n");

    auto listed = json::parse(*call("git_status", {{"root", root}}));
    std::vector<std::string> paths;
    for (const auto& f : listed["unstaged"]) paths.push_back(f["path"]);
    auto answer = call("git_stage", {{"root", root}, {"paths", paths}, {"stage", true}});
    ASSERT_TRUE(answer) << answer.error();
    json status = json::parse(*answer);
    status.erase("top");
    // Pairing only the paths just sent would give a different answer from the fresh status, which
    // sees the whole index.
    EXPECT_EQ(status, fresh_status(repo.path()));
    EXPECT_EQ(repo.git({"diff", "--cached", "-M", "--name-status"}), c.staged);
  }
}

// Staging one row of many stages that row alone.
TEST_F(GitCommands, StagingOneRowLeavesTheOthers) {
  TestRepo repo;
  std::string root = repo.top();
  repo.write_settled("a.txt", "a\n");
  repo.commit_all("first");
  repo.write("a.txt", "b\n");
  repo.write("new.txt", "new\n");
  // A status is read first, so the staging that follows has an earlier answer to start from, as it
  // would with the page.
  ASSERT_TRUE(call("git_status", {{"root", root}}));
  auto answer = call("git_stage", {{"root", root}, {"paths", {"new.txt"}}, {"stage", true}});
  ASSERT_TRUE(answer) << answer.error();
  json status = json::parse(*answer);
  status.erase("top");
  EXPECT_EQ(status, fresh_status(repo.path()));
  // The first column is the index and the second the work tree: a.txt is still changed only on
  // disk, and new.txt alone is staged.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\nA  new.txt\n");
}

}  // namespace
}  // namespace qv
