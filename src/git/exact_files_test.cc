// Checkpoints give back the bytes that were on disk, whatever git would
// convert on the way in or out, and a restore that is cut short loses
// nothing.
#include "git/exact_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "base/text.h"
#include "git/checkpoint_fixture.h"
#include "git/checkpoints.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

namespace fs = std::filesystem;

// One row of the parameterised test below. The setup runs before the first commit, so attributes
// it writes belong to that commit and settings it makes already apply when git first stores the
// file.
struct ExactCase {
  const char* name;
  std::function<void(TestRepo&)> setup;  // attributes or settings, committed
  std::string path;
  std::string bytes;  // on disk when the checkpoint is made
};

// Each case on its own, so that the test runner can spread them.
class ExactFilesRestore : public ::testing::TestWithParam<ExactCase> {};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct as raw bytes instead of the case's name.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// The path holds three contents in turn: the committed one, the case's bytes when the checkpoint
// is made, and a later edit. Only a restore that writes the middle one unconverted passes.
TEST_P(ExactFilesRestore, GivesBackTheBytesThatWereOnDisk) {
  const ExactCase& c = GetParam();
  GitSandbox sandbox;
  TestRepo repo;
  c.setup(repo);
  repo.write(c.path, "committed\n");
  repo.commit_all("first");
  repo.write(c.path, c.bytes);
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  repo.write(c.path, "changed since\n");

  auto restored = restore_checkpoint(repo.path(), id);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Only the case's own path changed after the checkpoint, so the attributes file must not be
  // counted as restored.
  EXPECT_EQ(*restored, 1u);
  EXPECT_EQ(repo.read(c.path), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    ExactFiles, ExactFilesRestore,
    ::testing::Values(
        ExactCase{"CRLF under text=auto eol=lf",
                  [](TestRepo& r) { r.write(".gitattributes", "* text=auto eol=lf\n"); },
                  "README.md", "# Title\r\n\r\nSome text.\r\n"},
        ExactCase{"CRLF with core.autocrlf=input",
                  [](TestRepo& r) {
                    // No attributes file here: this case goes through the every_file branch, where
                    // each regular file of the index counts as converting without asking
                    // check-attr.
                    r.git({"config", "core.autocrlf", "input"});
                  },
                  "notes.txt", "one\r\ntwo\r\n"},
        ExactCase{"lone line feeds under text eol=crlf",
                  [](TestRepo& r) { r.write(".gitattributes", "*.txt text eol=crlf\n"); },
                  "mixed.txt", "crlf\r\nlone lf\nend\r\n"},
        ExactCase{"an expanded ident",
                  [](TestRepo& r) { r.write(".gitattributes", "*.c ident\n"); }, "main.c",
                  "/* $Id: 0123456789abcdef $ */\nint main;\n"},
        ExactCase{"a filter driver's clean",
                  [](TestRepo& r) {
                    r.write(".gitattributes", "*.dat filter=upper\n");
                    // Only a clean command is set, with no smudge to undo it. Git itself would
                    // store "LOWER CASE" and could never give the lower-case bytes back.
                    r.git({"config", "filter.upper.clean", "tr a-z A-Z"});
                  },
                  "data.dat", "lower case\n"},
        ExactCase{"a working-tree encoding",
                  [](TestRepo& r) {
                    // Git would store the six bytes on disk as the three UTF-8 bytes of "hi" and a
                    // line feed. The bytes need an explicit length, since the literal holds NULs.
                    // The other contents the test writes have an even number of bytes (10 and 14),
                    // so they too split into whole UTF-16 units.
                    r.write(".gitattributes", "*.u16 working-tree-encoding=UTF-16LE\n");
                  },
                  "wide.u16", std::string("h\0i\0\n\0", 6)},
        ExactCase{"attributes in a subfolder only",
                  [](TestRepo& r) { r.write("docs/.gitattributes", "*.md text eol=lf\n"); },
                  "docs/guide.md", "a\r\nb\r\n"}),
    [](const ::testing::TestParamInfo<ExactCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, and names must stay distinct
      // after the replacement. "CRLF under text=auto eol=lf" becomes
      // "CRLF_under_text_auto_eol_lf".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(ExactFiles, WorktreeSnapshotsKeepGitsOwnForm) {
  // Agents' worktrees are compared with commits, which hold git's form.
  GitSandbox sandbox;
  TestRepo repo;
  repo.write(".gitattributes", "* text=auto eol=lf\n");
  repo.write("a.txt", "x\n");
  repo.commit_all("first");
  // Differs from the commit only by the carriage return that eol=lf strips on the way in, so git's
  // form of the file is still the committed blob.
  repo.write("a.txt", "x\r\n");
  auto plain = snapshot_tree(repo.path(), {});
  auto exact = checkpoint_tree(repo.path());
  ASSERT_TRUE(plain && exact);
  EXPECT_EQ(repo.git({"show", plain->tree + ":a.txt"}), "x\n");
  EXPECT_EQ(repo.git({"show", exact->tree + ":a.txt"}), "x\r\n");
  // In git's eyes nothing changed.
  EXPECT_EQ(plain->tree, repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, plain->tree.size()));
}

TEST(ExactFiles, ExecutableBitsComeBackWhereGitPassesOverThem) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("made.sh", "committed\n");
  repo.write("unmade.sh", "committed\n");
  fs::permissions(repo.path() / "unmade.sh", fs::perms::owner_exec, fs::perm_options::add);
  repo.commit_all("first");
  // Set after the commit, so the index holds 100644 for made.sh and 100755 for unmade.sh. From
  // here git ignores the bits on disk, and the next two lines turn both files the other way round.
  repo.git({"config", "core.fileMode", "false"});
  fs::permissions(repo.path() / "made.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::permissions(repo.path() / "unmade.sh", fs::perms::owner_exec, fs::perm_options::remove);
  repo.write("made.sh", "edited\n");
  repo.write("unmade.sh", "edited\n");
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  repo.write("made.sh", "changed since\n");
  repo.write("unmade.sh", "changed since\n");

  auto restored = restore_checkpoint(repo.path(), id);
  ASSERT_TRUE(restored.ok()) << restored.error();
  auto executable = [&](const char* rel) {
    return (fs::status(repo.path() / rel).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_EQ(repo.read("made.sh"), "edited\n");
  EXPECT_TRUE(executable("made.sh"));
  EXPECT_EQ(repo.read("unmade.sh"), "edited\n");
  EXPECT_FALSE(executable("unmade.sh"));
}

// A git mode tells only whether a file is executable, so 0600, 0640 and 0700 cannot come from the
// tree. kept_permissions takes them from the file being replaced: 0640 under mode 100644 stays
// 0640, and 0700 under 100755 stays 0700.
TEST(ExactFiles, ARestoredFileKeepsWhoMayReadIt) {
  GitSandbox sandbox;
  TestRepo repo;
  const std::pair<const char*, fs::perms> files[] = {
      {"private.ini", fs::perms::owner_read | fs::perms::owner_write},
      {"group.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"tool.sh", fs::perms::owner_all}};
  for (const auto& [rel, perms] : files) repo.write(rel, "committed\n");
  repo.commit_all("first");
  for (const auto& [rel, perms] : files) {
    repo.write(rel, "saved\n");
    fs::permissions(repo.path() / rel, perms);
  }
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  for (const auto& [rel, perms] : files) repo.write(rel, "changed since\n");

  auto restored = restore_checkpoint(repo.path(), id);
  ASSERT_TRUE(restored.ok()) << restored.error();
  for (const auto& [rel, perms] : files) {
    EXPECT_EQ(repo.read(rel), "saved\n") << rel;
    // Compared for equality, so a file recreated with default bits such as 0644 fails even though
    // its content is right.
    EXPECT_EQ(fs::status(repo.path() / rel).permissions(), perms) << rel;
  }
}

TEST(ExactFiles, ARestoreCutShortLosesNothing) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write(".gitattributes", "* text=auto eol=lf\n");
  const std::vector<std::string> names = {"a.txt", "b.txt", "c/d.txt", "e.txt"};
  for (const auto& n : names) repo.write(n, "committed " + n + "\n");
  repo.commit_all("first");
  for (const auto& n : names) repo.write(n, "saved " + n + "\r\n");
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  const std::string id = newest_id(repo);
  for (const auto& n : names) repo.write(n, "before the restore " + n + "\r\n");

  // The restore runs in a child so that it can die midway while this process keeps the repository
  // and inspects what is left.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process ends abruptly once two files are back.
    (void)restore_checkpoint(repo.path(), id, [](size_t n) {
      // _exit runs no destructors, so the child neither tidies up after the restore nor removes
      // the repository it shares with the parent. Status 0 means the second file was reached; a
      // restore that returns earlier or runs to its end gives 1.
      if (n == 2) ::_exit(0);
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Each file is whole: the restored or the earlier bytes, and nothing else
  // appeared in the work tree.
  size_t restored = 0;
  for (const auto& n : names) {
    const std::string now = repo.read(n);
    restored += now == "saved " + n + "\r\n";
    EXPECT_TRUE(now == "saved " + n + "\r\n" || now == "before the restore " + n + "\r\n") << n;
  }
  // write_blobs reports a file only after its rename, so an exit at the second report leaves
  // exactly two files restored.
  EXPECT_EQ(restored, 2u);
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}).find("??"),
            std::string::npos);

  // The safety checkpoint made first gives back every earlier file, byte
  // for byte.
  ASSERT_NE(newest_id(repo), id);
  ASSERT_TRUE(restore_checkpoint(repo.path(), newest_id(repo)).ok());
  for (const auto& n : names) EXPECT_EQ(repo.read(n), "before the restore " + n + "\r\n") << n;
  // This full restore also has to cope with whatever the killed run left aside; write_blobs clears
  // that folder before it starts.
  ASSERT_TRUE(restore_checkpoint(repo.path(), id).ok());
  for (const auto& n : names) EXPECT_EQ(repo.read(n), "saved " + n + "\r\n") << n;
}

TEST(ExactFiles, WritesNothingOutsideTheWorkTree) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  // A blob that exists, so that a refusal can only be due to the path.
  const std::string blob = std::string(trim_ascii(repo.git({"rev-parse", "HEAD:a.txt"})));
  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "link");
  const char* refused[] = {"../escape.txt", ".git/config", "x/../../escape.txt", "/tmp/abs.txt", "",
                           "dir//a.txt"};
  for (const char* p : refused) {
    auto r = write_blobs(repo.path(), {{p, "100644", blob}});
    EXPECT_FALSE(r.ok()) << p;
  }
  // The path itself is plain and passes plain_relative. make_parents stops it: mkdir fails because
  // the name is taken, and lstat sees a link rather than a folder.
  auto through = write_blobs(repo.path(), {{"link/a.txt", "100644", blob}});
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), "Could not write link/a.txt: link is in the way");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace qv::git
