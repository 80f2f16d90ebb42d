#include "files/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Sets a file's modification time to `ms` since the epoch.
void set_mtime(const fs::path& p, uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000 + 456;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The bytes a text comes from: each "\n" with its own ending when the read
// named them, else with the one ending the `crlf` flag tells.
std::string with_line_ends(const FileReadResult& r) {
  std::string out;
  size_t k = 0;
  for (char c : r.text) {
    if (c != '\n') {
      out += c;
      continue;
    }
    char end = r.line_ends ? (*r.line_ends)[k++] : (r.crlf ? 'c' : 'n');
    out += end == 'n' ? "\n" : end == 'c' ? "\r\n" : "\r";
  }
  return out;
}

TEST(ReadProjectFile, SizeBinaryAndLineEndRules) {
  TempDir dir;
  const std::string root = dir.path().string();
  std::string nul_at_7999(8000, 'a');
  nul_at_7999[7999] = '\0';
  std::string nul_at_8000(8001, 'a');
  nul_at_8000[8000] = '\0';
  struct Case {
    const char* name;
    std::string content;
    std::string text;
    const char* unsupported;  // nullptr: shown
    bool crlf;
    const char* line_ends = nullptr;  // nullptr: all "\n" or all "\r\n"
  } cases[] = {
      {"at-limit.txt", std::string(kMaxOpenBytes, 'a'), std::string(kMaxOpenBytes, 'a'), nullptr,
       false},
      {"over-limit.txt", std::string(kMaxOpenBytes + 1, 'a'), "",
       "4.2 MB is too large to open here", false},
      {"nul-7999.txt", nul_at_7999, "", "Binary file", false},
      {"nul-8000.txt", nul_at_8000, nul_at_8000, nullptr, false},
      {"latin1.txt", "caf\xe9\n", "", "Binary file", false},
      {"crlf.txt", "a\r\nb\r\n", "a\nb\n", nullptr, true},
      {"mixed.txt", "a\r\nb\nc\rd", "a\nb\nc\nd", nullptr, true, "cnr"},
      {"lone-cr.txt", "a\rb\r", "a\nb\n", nullptr, false, "rr"},
      {"cr-before-crlf.txt", "a\r\r\nb", "a\n\nb", nullptr, true, "rc"},
      {"lf-only.txt", "a\n\nb", "a\n\nb", nullptr, false},
      {"utf8.txt", "é ✓\n", "é ✓\n", nullptr, false},
      {"empty.txt", "", "", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.write(c.name, c.content);
    set_mtime(file, 1'700'000'000'123);
    auto r = read_project_file(root, c.name);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->unsupported ? *r->unsupported : "(shown)",
              c.unsupported ? c.unsupported : "(shown)");
    EXPECT_EQ(r->crlf, c.crlf);
    EXPECT_EQ(r->line_ends.value_or("(uniform)"), c.line_ends ? c.line_ends : "(uniform)");
    if (!r->unsupported) {
      EXPECT_EQ(with_line_ends(*r), c.content) << "the page can write it back";
    }
    EXPECT_EQ(r->mtime, 1'700'000'000'123u);
  }
}

TEST(ReadProjectFile, Failures) {
  TempDir dir;
  dir.write("outside.txt", "x");
  dir.write("app/folder/inner.txt", "x");
  const std::string root = (dir.path() / "app").string();
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"gone.txt", "gone.txt no longer exists"},
      {"folder", "Is a directory (os error 21)"},
      {"../outside.txt", "That path is outside the project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = read_project_file(root, c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// A file in a folder this user may not enter is there all the same: the
// read says why it cannot be opened, where it once called the file gone.
// Run as root, the read is made by an ordinary user in a child, as root
// enters any folder.
TEST(ReadProjectFile, AFileInAFolderThisUserMayNotEnterIsNotGone) {
  TempDir dir;
  dir.write("app/locked/inner.txt", "x");
  const std::string root = (dir.path() / "app").string();
  const fs::path locked = dir.path() / "app/locked";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const int failed = exit_code_as_ordinary_user({}, [&] {
    auto r = read_project_file(root, "locked/inner.txt");
    const std::string want = "Permission denied (os error 13)";
    if (!r.ok() && r.error() == want) return 0;
    std::fprintf(stderr, "got %s\n", r.ok() ? "the text" : r.error().c_str());
    return 1;
  });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(failed, 0);
}

// A named pipe, a socket or a device in the project is no file to edit,
// and opening a pipe for reading would wait for a writer for ever, holding
// a thread of the pool: it is declined at once.
TEST(ReadProjectFile, DeclinesWhatIsNoRegularFile) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto read = std::async(std::launch::async,
                         [&] { return read_project_file(dir.path().string(), "pipe.log"); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck read go before failing.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a named pipe waited for a writer";
  }
  auto r = read.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pipe.log is not a regular file");
}

TEST(ReadProjectFile, JsonShape) {
  FileReadResult r;
  r.text = "a\n";
  r.crlf = true;
  r.mtime = 5;
  EXPECT_EQ(to_text(to_json(r)),
            R"({"text":"a\n","unsupported":null,"crlf":true,"mtime":5,"lineEnds":null})");
  r.line_ends = "cn";
  EXPECT_EQ(to_text(to_json(r)),
            R"({"text":"a\n","unsupported":null,"crlf":true,"mtime":5,"lineEnds":"cn"})");
  EXPECT_EQ(to_text(to_json(FileWriteResult{7, true})), R"({"mtime":7,"conflict":true})");
}

TEST(WriteProjectFile, CrlfRoundTripIsByteIdentical) {
  TempDir dir;
  const std::string original = "one\r\ntwo\r\n\r\nthree\r\n";
  auto file = dir.write("win.txt", original);
  auto read = read_project_file(dir.path().string(), "win.txt");
  ASSERT_TRUE(read.ok()) << read.error();
  auto w = write_project_file(dir.path().string(), "win.txt",
                              {read->text, read->crlf, read->mtime, false});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_FALSE(w->conflict);
  EXPECT_EQ(slurp(file), original);
}

// A UTF-8 byte order mark stays the file's first bytes: the editor never
// holds it, so text typed at the top lands after it, and a save keeps it.
TEST(WriteProjectFile, AByteOrderMarkStaysFirst) {
  TempDir dir;
  auto file = dir.write("bom.js", "\xEF\xBB\xBF'use strict';\r\nmodule.exports = 1;\r\n");
  auto read = read_project_file(dir.path().string(), "bom.js");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->text, "'use strict';\nmodule.exports = 1;\n");
  EXPECT_TRUE(read->crlf);
  auto w = write_project_file(dir.path().string(), "bom.js",
                              {"// top\n" + read->text, read->crlf, read->mtime, false});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(slurp(file), "\xEF\xBB\xBF// top\r\n'use strict';\r\nmodule.exports = 1;\r\n");
  // A file without one, and a new file, get none.
  auto plain = dir.write("plain.txt", "a\n");
  ASSERT_TRUE(write_project_file(dir.path().string(), "plain.txt", {"b\n", false, 0, false}).ok());
  EXPECT_EQ(slurp(plain), "b\n");
  ASSERT_TRUE(write_project_file(dir.path().string(), "new.txt", {"c\n", false, 0, false}).ok());
  EXPECT_EQ(slurp(dir.path() / "new.txt"), "c\n");
}

constexpr uint64_t kTime = 1'700'000'000'123;

// a.txt holding "disk" from kTime, or no file at all.
fs::path disk_file(const TempDir& dir, bool exists) {
  auto file = dir.path() / "a.txt";
  if (exists) {
    dir.write("a.txt", "disk");
    set_mtime(file, kTime);
  }
  return file;
}

TEST(WriteProjectFile, ConflictTable) {
  struct Case {
    const char* name;
    bool exists;
    uint64_t expected;
    bool force;
    bool writes;
  } cases[] = {
      {"expected equals the file's time", true, kTime, false, true},
      {"expected 0 always writes", true, 0, false, true},
      {"one millisecond early", true, kTime - 1, false, false},
      {"one millisecond late", true, kTime + 1, false, false},
      {"forced", true, kTime - 1, true, true},
      {"deleted since it was read", false, kTime - 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto file = disk_file(dir, c.exists);
    auto w = write_project_file(dir.path().string(), "a.txt", {"mine", false, c.expected, c.force});
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->conflict, !c.writes);
    EXPECT_EQ(slurp(file), c.writes ? "mine" : "disk");
    if (!c.writes) {
      EXPECT_EQ(w->mtime, kTime);
    }
    // The answered time is the one the next read reports, so an immediate
    // second save does not conflict.
    auto r = read_project_file(dir.path().string(), "a.txt");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(w->mtime, r->mtime);
    EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file is left behind";
  }
}

TEST(WriteProjectFile, EditLandingDuringTheWriteIsAConflict) {
  struct Case {
    const char* name;
    bool exists;
    uint64_t expected;
    bool force;
    bool conflict;
  } cases[] = {
      {"checked time", true, kTime, false, true},
      {"file appeared meanwhile", false, kTime, false, true},
      {"forced", true, kTime, true, false},
      {"expected 0", true, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto file = disk_file(dir, c.exists);
    // An agent saves the file between the time check and the rename, within
    // the same millisecond.
    auto w =
        write_project_file(dir.path().string(), "a.txt", {"mine", false, c.expected, c.force}, [&] {
          dir.write("a.txt", "agent's");
          set_mtime(file, kTime);
        });
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->conflict, c.conflict);
    EXPECT_EQ(slurp(file), c.conflict ? "agent's" : "mine");
    EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file is left behind";
  }
}

TEST(WriteProjectFile, ProcessEndingBeforeTheRenameLeavesTheFileWhole) {
  TempDir dir;
  const std::string original = "one\r\ntwo\r\n";
  auto file = dir.write("a.txt", original);
  auto read = read_project_file(dir.path().string(), "a.txt");
  ASSERT_TRUE(read.ok()) << read.error();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new text is on disk beside the file when the process dies.
    (void)write_project_file(dir.path().string(), "a.txt",
                             {std::string(1 << 20, 'x'), true, read->mtime, false},
                             [] { ::_exit(0); });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(file), original);
  // The next save from the same read goes through.
  auto w =
      write_project_file(dir.path().string(), "a.txt", {"one\nthree\n", true, read->mtime, false});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_FALSE(w->conflict);
  EXPECT_EQ(slurp(file), "one\r\nthree\r\n");
  EXPECT_EQ(entry_count(dir.path()), 1u) << "the cut-off write's temporary file is gone";
}

// A save ended by SIGKILL anywhere along its way, the size of a file at the
// limit: the file holds the old text or the new one, whole, with its mode,
// and the next save from the same read goes through and clears what the
// killed one left beside the file.
TEST(WriteProjectFile, KilledAtRandomMomentsLeavesTheOldOrTheNewTextWhole) {
  TempDir dir;
  const std::string old_text(kMaxOpenBytes, 'o');
  const std::string new_text(kMaxOpenBytes / 2, 'n');
  auto file = dir.write("big.txt", old_text);
  ::chmod(file.c_str(), 0750);
  auto save = [&](uint64_t expected) {
    return write_project_file(dir.path().string(), "big.txt", {new_text, false, expected, false});
  };
  // How long one save takes here, so that the kills land all over it.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(save(0).ok());
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 3 / 2);
  for (int round = 0; round < 20; ++round) {
    dir.write("big.txt", old_text);
    auto read = read_project_file(dir.path().string(), "big.txt");
    ASSERT_TRUE(read.ok()) << read.error();
    const std::chrono::microseconds delay{moment(random)};
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)save(read->mtime);
      ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = slurp(file);
    EXPECT_TRUE(now == old_text || now == new_text)
        << delay.count() << " us: " << now.size() << " bytes";
    EXPECT_EQ(mode_of(file), 0750u);
    auto again = save(now == old_text ? read->mtime : 0);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->conflict) << delay.count() << " us";
    EXPECT_EQ(slurp(file), new_text);
    EXPECT_EQ(entry_count(dir.path()), 1u) << delay.count() << " us: a temporary file is left";
  }
}

// A file the user locked read-only keeps its bytes and its mode, forced or
// not, also when reached through a link; saving again after unlocking works.
TEST(WriteProjectFile, RefusesAReadOnlyFile) {
  TempDir dir;
  auto file = dir.write("locked.md", "locked\n");
  fs::create_symlink("locked.md", dir.path() / "link.md");
  ::chmod(file.c_str(), 0444);
  for (const char* path : {"locked.md", "link.md"}) {
    for (bool force : {false, true}) {
      auto read = read_project_file(dir.path().string(), path);
      ASSERT_TRUE(read.ok()) << read.error();
      auto w =
          write_project_file(dir.path().string(), path, {"changed\n", false, read->mtime, force});
      ASSERT_FALSE(w.ok()) << path;
      EXPECT_EQ(w.error(), "Permission denied (os error 13)");
      EXPECT_EQ(slurp(file), "locked\n");
      EXPECT_EQ(mode_of(file), 0444u);
    }
  }
  EXPECT_EQ(entry_count(dir.path()), 2u) << "no temporary file is left";
  ::chmod(file.c_str(), 0644);
  auto w = write_project_file(dir.path().string(), "locked.md", {"changed\n", false, 0, false});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(slurp(file), "changed\n");
}

TEST(WriteProjectFile, KeepsModesAndWritesThroughInnerLinks) {
  TempDir dir;
  const std::string root = (dir.path() / "app").string();
  auto script = dir.write("app/run.sh", "echo a\n");
  auto secret = dir.write("app/.env", "KEY=1\n");
  ::chmod(script.c_str(), 0755);
  ::chmod(secret.c_str(), 0600);
  auto real = dir.write("app/docs/real.md", "old\n");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink("docs/real.md", dir.path() / "app/link.md");
  auto outside = dir.write("outside.md", "keep\n");
  fs::create_symlink("../outside.md", dir.path() / "app/out.md");

  for (const char* path : {"run.sh", ".env", "link.md"}) {
    auto w = write_project_file(root, path, {"new\n", false, 0, false});
    ASSERT_TRUE(w.ok()) << path << ": " << w.error();
  }
  EXPECT_EQ(mode_of(script), 0755u);
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(slurp(script), "new\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "app/link.md"));
  EXPECT_EQ(slurp(real), "new\n");
  EXPECT_EQ(mode_of(real), 0640u);

  auto out = write_project_file(root, "out.md", {"new\n", false, 0, false});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "That path is outside the project");
  EXPECT_EQ(slurp(outside), "keep\n");

  // A new file, in folders that do not exist yet, gets the usual mode.
  mode_t mask = ::umask(022);
  ::umask(mask);
  auto w = write_project_file(root, "notes/new/todo.md", {"- [ ] a\n", false, 0, false});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(slurp(dir.path() / "app/notes/new/todo.md"), "- [ ] a\n");
  EXPECT_EQ(mode_of(dir.path() / "app/notes/new/todo.md"), 0666u & ~mask);
  EXPECT_GT(w->mtime, 0u);
}

// A folder is no file to save: the project itself ("" or "."), whose new
// text would be written beside it, outside the project, before the rename
// failed, and a folder inside it. Nothing is written anywhere.
TEST(WriteProjectFile, RefusesAFolderWithoutWritingBesideIt) {
  TempDir dir;
  dir.write("app/src/main.rs", "fn main() {}\n");
  const std::string root = (dir.path() / "app").string();
  for (const char* path : {"", ".", "src", "src/"}) {
    SCOPED_TRACE(path);
    std::vector<std::string> written;
    auto w = write_project_file(root, path, {"text\n", false, 0, false}, [&] {
      for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.path().string().ends_with(".tmp")) written.push_back(e.path().string());
    });
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Is a directory (os error 21)");
    EXPECT_EQ(written, std::vector<std::string>{});
  }
  EXPECT_EQ(files_below(dir.path()),
            (std::map<std::string, std::string>{{"app/src/main.rs", "fn main() {}\n"}}));
}

// A save replaces the file with a new one, which would belong to whoever
// runs the application: the file keeps its owner and group (and, after
// them, its mode, which a change of owner would clear of set-id bits), so
// the user it belongs to can still write it.
TEST(WriteProjectFile, KeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  TempDir dir;
  auto file = dir.write("theirs.sh", "echo a\n");
  ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(file.c_str(), 06775), 0);
  auto w = write_project_file(dir.path().string(), "theirs.sh", {"echo b\n", false, 0, false});
  ASSERT_TRUE(w.ok()) << w.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 06775u);
  EXPECT_EQ(slurp(file), "echo b\n");
}

}  // namespace
}  // namespace qv
