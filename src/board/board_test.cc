/*
 * Runs saves and loads against real folders and checks both the answers and what is left on disk:
 * names, modes, bytes and the number of files. Expected paths come from board_file_path and
 * project_key, so the tests follow the naming rule instead of repeating hashes or literals.
 * Several tests count the entries of the boards folder, so an extra file written there by a save
 * makes them fail. One test forks a child and kills it to leave a write unfinished.
 */
#include "board/board.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/appdata.h"
#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A load of an unknown project succeeds with the empty board and must not create the folder as a
// side effect; only a save does that.
TEST(Board, MissingBoardLoadsEmptyAndCreatesNothing) {
  TempDir data;
  auto board = load_board(data.path(), "/work/app");
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ(to_text(*board), R"({"tasks":[]})");
  EXPECT_FALSE(fs::exists(data.path() / "boards"));
}

TEST(Board, SaveWritesThePageBoardVerbatimAndPrivately) {
  TempDir data;
  // Keys in the page's order, a second top-level key after "tasks", text
  // outside ASCII and a control character, empty containers.
  json board = json::parse(R"({"tasks": [{"id": "t1", "title": "Fix é \u0001", "worktree": null,
      "created": 1700000000000, "conflicts": [], "extra": {}}], "zeta": 1})");
  ASSERT_TRUE(save_board(data.path(), "/work/app", board).ok());

  const fs::path file = board_file_path(data.path(), "/work/app");
  EXPECT_EQ(file, data.path() / "boards" / (project_key("/work/app") + ".json"));
  // The control character is escaped while é stays as raw UTF-8, empty containers stay on one
  // line, and no line feed ends the file.
  const std::string expected =
      "{\n  \"tasks\": [\n    {\n      \"id\": \"t1\",\n      \"title\": \"Fix é \\u0001\",\n"
      "      \"worktree\": null,\n      \"created\": 1700000000000,\n      \"conflicts\": [],\n"
      "      \"extra\": {}\n    }\n  ],\n  \"zeta\": 1\n}";
  EXPECT_EQ(slurp(file), expected);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = load_board(data.path(), "/work/app");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, board);
  EXPECT_EQ(back->begin().key(), "tasks");

  // A second save of the same board is byte-identical; a trailing slash
  // names the same project; any JSON value is stored as it is.
  ASSERT_TRUE(save_board(data.path(), "/work/app/", board).ok());
  EXPECT_EQ(slurp(file), expected);
  // An array is no task board, yet it is stored and read back: the store puts no demands on the
  // shape of the value.
  ASSERT_TRUE(save_board(data.path(), "/work/other", json::array({1, 2})).ok());
  EXPECT_EQ(to_text(*load_board(data.path(), "/work/other")), "[1,2]");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data.path() / "boards")) ++files;
  // Both spellings of /work/app share one file and /work/other has the second, so a third entry
  // would be a leftover.
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST(Board, DamagedFileIsReportedAndKeptAsideBeforeASave) {
  struct Case {
    const char* content;
    const char* message;
  } cases[] = {
      {"",
       "Board file is damaged: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 1"},
      {"{\n  \"tasks\": [",
       "Board file is damaged: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal at line 2 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir data;
    const fs::path file = board_file_path(data.path(), "/work/app");
    // The folder is made by hand because no save has run yet that would create it.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.content;

    auto r = load_board(data.path(), "/work/app");
    // A file that can be read but not parsed is an error, unlike a missing one, so damage is not
    // mistaken for an empty board.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(slurp(file), c.content) << "a load leaves the file as it is";

    json board = {{"tasks", json::array()}};
    // The save succeeds in spite of the damage: it first writes the old bytes to a new name, then
    // replaces the board.
    ASSERT_TRUE(save_board(data.path(), "/work/app", board).ok());
    EXPECT_EQ(*load_board(data.path(), "/work/app"), board);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path() != file) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // Searching from position 0 alone makes rfind a prefix test. The rest of the name holds the
    // time in milliseconds and can't be predicted.
    EXPECT_EQ(aside[0].filename().string().rfind(project_key("/work/app") + ".damaged-", 0), 0u);
    EXPECT_EQ(slurp(aside[0]), c.content);

    // Once the board parses again, later saves keep nothing more aside.
    ASSERT_TRUE(save_board(data.path(), "/work/app", board).ok());
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++n;
    // Still the board and the one copy from the first save.
    EXPECT_EQ(n, 2u);
  }
}

// The application killed outright while it writes a board keeps every task
// of the last whole save, and what the kill left half written does not pile
// up beside the board: the next save clears it.
TEST(Board, KillInTheMiddleOfASaveKeepsTheBoardAndLeavesNoTemporary) {
  TempDir data;
  json board = json{{"tasks", json::array()}};
  // The size matters: with 20000 tasks a write lasts long enough for the parent to see it under
  // way.
  for (int i = 0; i < 20000; ++i)
    board["tasks"].push_back({{"id", "t" + std::to_string(i)},
                              {"title", "Task number " + std::to_string(i)},
                              {"status", "todo"},
                              {"worktree", nullptr}});
  ASSERT_TRUE(save_board(data.path(), "/work/app", board).ok());
  const fs::path folder = data.path() / "boards";
  // A write in progress is recognised by a .tmp file in the board's own folder, so this test
  // depends on that extension and place.
  const auto temporaries = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".tmp") ++n;
    return n;
  };

  bool caught_in_the_middle = false;
  for (int attempt = 0; attempt < 20 && !caught_in_the_middle; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves without end and leaves only by the signal, so it never returns into the
      // test runner.
      for (;;) (void)save_board(data.path(), "/work/app", board);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!caught_in_the_middle && std::chrono::steady_clock::now() < give_up) {
      // The child may rename or remove the temporary between the listing and the size query. With
      // an error code that is no exception, but file_size then returns its largest value, which is
      // why the condition also needs !ec.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".tmp" && fs::file_size(e.path(), ec) > 0 && !ec)
          caught_in_the_middle = true;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure that the child is gone and writes nothing more before the folder is
    // examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(caught_in_the_middle) << "the kill never fell inside a write";
  ASSERT_GE(temporaries(), 1u);

  auto back = load_board(data.path(), "/work/app");
  ASSERT_TRUE(back.ok()) << back.error();
  // The child saved the same board each time, so whichever whole save came last, the content must
  // equal it.
  EXPECT_EQ(*back, board);

  ASSERT_TRUE(save_board(data.path(), "/work/app", board).ok());
  EXPECT_EQ(temporaries(), 0u);
}

TEST(Board, TheProjectOpenedByAnotherPathFindsItsBoard) {
  TempDir data, project, elsewhere;
  const fs::path link = elsewhere.path() / "link";
  fs::create_directory_symlink(project.path(), link);
  const std::string root = project.path().string();
  const std::string name = project.path().filename().string();
  // The spellings are a trailing slash, a symbolic link, the link with a slash, a detour through
  // the parent folder, and a final dot. Each must resolve to the same project.
  const std::string others[] = {root + "/", link.string(), link.string() + "/",
                                root + "/../" + name, root + "/."};
  for (const std::string& other : others) {
    // Each spelling is tried both ways round, as the one that saves and as the one that reads.
    for (auto [saved_by, read_by] : {std::pair{root, other}, std::pair{other, root}}) {
      // The id names the pair of paths, so a board left from an earlier round can't pass for this
      // one.
      const json board = {{"tasks", json::array({{{"id", saved_by + " " + read_by}}})}};
      ASSERT_TRUE(save_board(data.path(), saved_by, board).ok());
      auto back = load_board(data.path(), read_by);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, board) << saved_by << " then " << read_by;
      EXPECT_EQ(board_file_path(data.path(), saved_by), board_file_path(data.path(), read_by));
    }
  }
}

TEST(Board, ABoardFiledUnderTheRootAsGivenIsMovedOnceAndKept) {
  // Earlier versions filed the board under the key of the root's text: a
  // project always opened by a link kept it there.
  TempDir data, project, elsewhere;
  const fs::path link = elsewhere.path() / "link";
  fs::create_directory_symlink(project.path(), link);
  // This name comes from the link's own text, without resolving it, whereas board_file_path
  // resolves the root first.
  const fs::path as_given = data.path() / "boards" / (project_key(link.string()) + ".json");
  const fs::path file = board_file_path(data.path(), link.string());
  // If the two names were equal there would be nothing to move, and the rest would prove nothing.
  ASSERT_NE(as_given, file);
  ASSERT_EQ(file, board_file_path(data.path(), project.path().string()));
  fs::create_directories(as_given.parent_path());
  const std::string kept = R"({"tasks": [{"id": "kept"}]})";
  std::ofstream(as_given, std::ios::binary) << kept;

  // Read by either path, it moves to the one file later saves replace.
  for (const std::string& root : {link.string(), project.path().string()}) {
    SCOPED_TRACE(root);
    auto back = load_board(data.path(), root);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, json::parse(kept));
    EXPECT_FALSE(fs::exists(as_given));
    // The spacing of this text differs from what save_board writes, so equal bytes show that the
    // file was moved and not written anew.
    EXPECT_EQ(slurp(file), kept);
  }
  const json board = {{"tasks", json::array({{{"id", "kept"}}, {{"id", "new"}}})}};
  ASSERT_TRUE(save_board(data.path(), link.string(), board).ok());
  EXPECT_EQ(*load_board(data.path(), link.string()), board);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(as_given.parent_path())) ++files;
  EXPECT_EQ(files, 1u);

  // A save by the link before any load moves it too, rather than leaving it behind.
  fs::remove(file);
  // With the resolved name free again, the old file can take it.
  std::ofstream(as_given, std::ios::binary) << kept;
  ASSERT_TRUE(save_board(data.path(), link.string(), board).ok());
  EXPECT_FALSE(fs::exists(as_given));
  // The moved board was replaced in the same save, so the new content is read, not the old.
  EXPECT_EQ(*load_board(data.path(), project.path().string()), board);

  // A project opened by both paths had two boards: neither is lost.
  std::ofstream(as_given, std::ios::binary) << kept;
  // The resolved name is taken, so the move is refused: the load reads the resolved board and the
  // other file stays untouched.
  EXPECT_EQ(*load_board(data.path(), link.string()), board);
  EXPECT_EQ(slurp(as_given), kept);
}

TEST(Board, SaveFailureIsTheSystemText) {
  TempDir data;
  // A plain file in the folder's place makes creating the folder fail, even for a user whom
  // permission bits would not stop.
  data.write("boards", "a file where the folder belongs");
  auto r = save_board(data.path(), "/work/app", json{{"tasks", json::array()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qv
