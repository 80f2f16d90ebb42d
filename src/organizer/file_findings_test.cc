/*
 * Builds small project folders on disk, scans them, and compares the findings and proposed file
 * operations with exact expected text. A test that scans creates a GitSandbox first, then its
 * TempDir or TestRepo, fills the folder, calls scan_of, and reads the result through finding (one
 * finding by its id) and file_ops (bin and move operations as strings). Since whole lists are
 * compared, the order of operations and an unexpected extra one matter as much as a missing one.
 * Many trees include an ordinary loose file, such as plan.md, whose move shows that the scan was
 * still proposing moves while the other files stayed put. Two tests go past the scan: one applies
 * the proposed operations, the other runs the advised git command in bash.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "git_sandbox.h"
#include "organizer/apply.h"
#include "organizer/scan.h"
#include "organizer/scan_fixture.h"
#include "proc/process.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;

// "{kind} {path}" (or "move {from} -> {to}") for every root-file operation.
std::vector<std::string> file_ops(const ScanResult& r) {
  // Keeps the order of r.ops and drops operations of other kinds, so a scan may propose more than
  // this list shows. A bin entry ends with its byte count: a two-byte .DS_Store gives "bin
  // .DS_Store 2".
  std::vector<std::string> out;
  for (const Op& op : r.ops) {
    if (op.kind == OpKind::kMove)
      out.push_back("move " + op.from + " -> " + op.to);
    else if (op.kind == OpKind::kBin)
      out.push_back("bin " + op.path + " " + std::to_string(op.bytes));
  }
  return out;
}

ScanResult scan_of(const fs::path& root) {
  // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one. After a failed scan the caller gets an empty result and runs on,
  // which is why tests check a finding for null before reading it.
  auto r = scan_project(root.string());
  EXPECT_TRUE(r) << r.error();
  return r ? *r : ScanResult{};
}

TEST(JunkFiles, NamesExtensionsAndTilde) {
  GitSandbox sandbox;
  TempDir dir;
  // build.LOG shows that the extension is matched without regard to case, and logbook.txt that a
  // name merely starting with "log" is not junk: it moves to docs/ as a loose file.
  for (const char* f : {".DS_Store", "build.LOG", "notes.md~", "app.orig", "logbook.txt"})
    dir.write(f, "xy");
  // Folders with junk-like names are not counted, so the title still says 4 and the weight is 4 *
  // 2 = 8.
  fs::create_directories(dir.path() / "tmp");
  fs::create_directories(dir.path() / "old.bak");
  ScanResult r = scan_of(dir.path());
  const Finding* junk = finding(r, "junk");
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(junk->title, "4 junk files at the root");
  EXPECT_EQ(junk->detail, "Logs, temp and OS files. Moved to the Quorvallen bin, not deleted.");
  EXPECT_EQ(junk->weight, 8u);
  EXPECT_EQ(file_ops(r),
            (std::vector<std::string>{"bin .DS_Store 2", "bin app.orig 2", "bin build.LOG 2",
                                      "bin notes.md~ 2", "move logbook.txt -> docs/logbook.txt"}));
}

TEST(JunkFiles, WeightCapsAtTenAndTitleIsSingularForOne) {
  // Each junk file adds 2 to the weight up to 10: one file gives 2, while six would give 12 and
  // are held at 10.
  for (auto [count, title, weight] : {std::tuple{1, "1 junk file at the root", 2u},
                                      std::tuple{6, "6 junk files at the root", 10u}}) {
    GitSandbox sandbox;
    TempDir dir;
    for (int i = 0; i < count; ++i) dir.write("f" + std::to_string(i) + ".tmp", "t");
    ScanResult r = scan_of(dir.path());
    ASSERT_NE(finding(r, "junk"), nullptr);
    EXPECT_EQ(finding(r, "junk")->title, title);
    EXPECT_EQ(finding(r, "junk")->weight, weight);
  }
}

TEST(CopyNames, Table) {
  struct Case {
    const char* name;
    bool copy;
  } cases[] = {
      {"report (1).pdf", true},     {"report (2).pdf", true},    {"report (3).pdf", false},
      {"Copy of report.pdf", true}, {"report - Copy.pdf", true}, {"report_copy.txt", true},
      {"report copy", true},        {"a (1).txt", true},         {"(1).txt", false},
      {"copy of .txt", true},       {"copy of", false},          {"copy of x.txt", true},
      {"copyright.txt", false},     {"report.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_copy(c.name), c.copy) << c.name;
}

TEST(Duplicates, Twins) {
  // A file is binned only when its name looks like a copy, its bytes equal those of the original,
  // and that original is present: with only "(1)" and "(2)" left, both stay. Empty files are never
  // paired here, though their contents are equal. In the last row "notes (1).log" is both junk and
  // a duplicate, so it is listed twice, first among the junk and then as a twin.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> bins;
  } cases[] = {
      {"plain twin", {{"data.csv", "1,2"}, {"data (1).csv", "1,2"}}, {"bin data (1).csv 3"}},
      {"different bytes", {{"data.csv", "1,2"}, {"data (1).csv", "1,3"}}, {}},
      {"only copies", {{"data (1).csv", "1,2"}, {"data (2).csv", "1,2"}}, {}},
      {"third copy is no copy", {{"data.csv", "1,2"}, {"data (3).csv", "1,2"}}, {}},
      {"empty files", {{"a.txt", ""}, {"a (1).txt", ""}}, {}},
      {"named copies",
       {{"report.csv", "r"}, {"Copy of report.csv", "r"}, {"report - Copy.csv", "r"}},
       {"bin Copy of report.csv 1", "bin report - Copy.csv 1"}},
      {"junk copy binned twice",
       {{"notes.log", "n"}, {"notes (1).log", "n"}},
       {"bin notes (1).log 1", "bin notes.log 1", "bin notes (1).log 1"}},
  };
  for (const auto& c : cases) {
    GitSandbox sandbox;
    TempDir dir;
    dir.write("README.md", "data");
    for (const auto& [name, content] : c.files) dir.write(name, content);
    ScanResult r = scan_of(dir.path());
    std::vector<std::string> bins;
    // The originals can be proposed as loose files too, for example data.csv to docs/data.csv, so
    // moves are left out and only the bin lines are compared.
    for (const auto& s : file_ops(r))
      if (s.rfind("bin ", 0) == 0) bins.push_back(s);
    EXPECT_EQ(bins, c.bins) << c.name;
  }
}

TEST(Duplicates, LargeTwinsAreComparedToTheLastByte) {
  GitSandbox sandbox;
  TempDir dir;
  // The size is 3 * 1,048,576 + 17 = 3,145,745 bytes. The odd 17 leaves a short tail after the
  // last full MiB, so a comparison that reads whole blocks must handle a partial one.
  std::string big(3 * 1024 * 1024 + 17, 'a');
  dir.write("video.bin", big);
  // Only the final byte changes, after video.bin is written. "video (1).bin" then has the same
  // size and the same bytes up to that point, and must not count as a duplicate.
  big.back() = 'b';
  dir.write("video (1).bin", big);
  // big now ends in 'b', so the true twin of video.bin is built afresh from its length.
  dir.write("video copy.bin", std::string(big.size(), 'a'));
  ScanResult r = scan_of(dir.path());
  const Finding* dupes = finding(r, "dupes");
  ASSERT_NE(dupes, nullptr);
  EXPECT_EQ(dupes->title, "1 duplicate file");
  EXPECT_EQ(dupes->detail, "Byte-for-byte copies with names like \"(1)\" or \"- Copy\".");
  EXPECT_EQ(dupes->weight, 3u);
  EXPECT_EQ(file_ops(r).front(), "bin video copy.bin " + std::to_string(big.size()));
}

TEST(LooseFiles, UnreferencedMoveUnderDocs) {
  GitSandbox sandbox;
  TempDir dir;
  // Only logo.png, the screenshot and design.md are expected to move. The others have the same
  // extensions but stay because of their names: icons, change notes, license, agent instructions,
  // a hidden file and a requirements list.
  for (const char* f :
       {"Screenshot 2024.png", "logo.png", "favicon.png", "icon-192.png", "design.md",
        "CHANGELOG.md", "LICENSE.txt", "AGENTS.md", ".notes.md", "requirements-dev.txt"})
    dir.write(f, "bytes");
  // A file that mentions its own name does not count as referenced, so design.md still moves.
  dir.write("design.md", "see design.md");
  ScanResult r = scan_of(dir.path());
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{
                             "move logo.png -> docs/assets/logo.png",
                             "move Screenshot 2024.png -> docs/screenshots/Screenshot 2024.png",
                             "move design.md -> docs/design.md"}));
  const Finding* loose = finding(r, "loose");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->title, "3 loose files at the root");
  EXPECT_EQ(loose->detail,
            "Screenshots and documents go under docs/. Nothing references them, so nothing "
            "breaks.");
  // Three moved files at 2 each give 6.
  EXPECT_EQ(loose->weight, 6u);
}

TEST(LooseFiles, FilesThatToolsReadAtTheRootStay) {
  // Build files, license and change notes that builds, packagers and
  // license detection look for at the root, named by nothing in the
  // project.
  GitSandbox sandbox;
  TempDir dir;
  dir.write("main.c", "int main(void) { return 0; }\n");
  for (const char* f :
       {"CMakeLists.txt", "COPYING.md", "COPYRIGHT.txt", "UNLICENSE.md", "PATENTS.md", "NEWS.md",
        "HISTORY.md", "CHANGES.md", "INSTALL.md", "runtime.txt", "plan.md"})
    dir.write(f, "text");
  ScanResult r = scan_of(dir.path());
  // plan.md has the same extension as many files in the list and is the only one to move, so the
  // others stay because of their names and not because moves were off.
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{"move plan.md -> docs/plan.md"}));
}

TEST(LooseFiles, ReferencedFilesStay) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write("README.md", "![logo](logo.png)");
  dir.write("logo.png", "png");
  dir.write("plan.md", "plan");
  dir.write("spec.txt", "s");
  dir.write("src/app.js", "load('spec.txt')");
  // Neither a skipped folder nor a file over the size limit keeps a file.
  dir.write("node_modules/pkg/index.js", "plan.md");
  // The blanks and the 7 letters of plan.md make 1,000,008 bytes. The name stands at the very end,
  // in a file too large to be searched, so plan.md still moves.
  dir.write("src/huge.js", std::string(1'000'001, ' ') + "plan.md");
  // docs/assets already holds a taken.png, so the root file of that name gets no move that would
  // collide with it. It is also missing from the kept files in the detail, since no link is what
  // holds it back.
  fs::create_directories(dir.path() / "docs/assets");
  dir.write("docs/assets/taken.png", "other");
  dir.write("taken.png", "mine");
  ScanResult r = scan_of(dir.path());
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{"move plan.md -> docs/plan.md"}));
  ASSERT_NE(finding(r, "loose"), nullptr);
  EXPECT_EQ(finding(r, "loose")->detail,
            "Moving only unreferenced files. Kept in place because something links to them: "
            "logo.png, spec.txt");
}

TEST(LooseFiles, LinksWithEncodedNamesKeepAFile) {
  // Markdown and HTML write a name with blanks or non-ASCII letters
  // percent-encoded in a link.
  GitSandbox sandbox;
  TempDir dir;
  // The three links cover an encoded blank, the two UTF-8 bytes of é in lowercase hex, and a name
  // encoded only in part, where parentheses and "&" stand as they are. Each must decode to the
  // file name on disk. "other shot.png" is named nowhere and moves.
  dir.write("README.md",
            "![shot](Screenshot%202024-01-01.png)\n<img src=\"caf%c3%a9%20logo.png\">\n"
            "[plan](plan%20(v2)%20&%20notes.md)\n");
  dir.write("Screenshot 2024-01-01.png", "png");
  dir.write("plan (v2) & notes.md", "plan");
  dir.write("caf\u00e9 logo.png", "png");
  dir.write("other shot.png", "png");
  ScanResult r = scan_of(dir.path());
  EXPECT_EQ(file_ops(r),
            (std::vector<std::string>{"move other shot.png -> docs/assets/other shot.png"}));
}

TEST(LooseFiles, NothingMovedNoFinding) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write("README.md", "logo.png");
  dir.write("logo.png", "png");
  ScanResult r = scan_of(dir.path());
  // A file kept by a reference is not enough for a finding: without at least one move there is
  // none.
  EXPECT_EQ(finding(r, "loose"), nullptr);
}

// A move whose target folder is a link out of the project, or a file, could
// only fail: none is proposed, and every move proposed applies.
TEST(LooseFiles, NoMoveIntoAFolderThatCannotTakeIt) {
  // Each row's make function sets up docs/ in the project, with a second folder outside it as a
  // possible link target, and moves lists what may still be proposed.
  struct Case {
    const char* name;
    std::function<void(TempDir&, const fs::path&)> make;
    std::vector<std::string> moves;
  } cases[] = {
      {"docs leads out of the project",
       [](TempDir& d, const fs::path& out) { fs::create_symlink(out, d.path() / "docs"); },
       {}},
      {"docs is a file", [](TempDir& d, const fs::path&) { d.write("docs", "notes"); }, {}},
      {"docs/assets leads out of the project",
       [](TempDir& d, const fs::path& out) {
         // Here docs itself is a real folder and only docs/assets leads out, so the document moves
         // and the image does not: each target folder is judged by itself.
         fs::create_directory(d.path() / "docs");
         fs::create_symlink(out, d.path() / "docs" / "assets");
       },
       {"move plan.md -> docs/plan.md"}},
      {"docs leads to a folder of the project",
       [](TempDir& d, const fs::path&) {
         fs::create_directory(d.path() / "documentation");
         // The link text is relative and resolves from the project root, so docs stays inside the
         // project and both moves are allowed.
         fs::create_symlink("documentation", d.path() / "docs");
       },
       {"move logo.png -> docs/assets/logo.png", "move plan.md -> docs/plan.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitSandbox sandbox;
    TempDir dir, outside;
    dir.write("logo.png", "png");
    dir.write("plan.md", "plan");
    c.make(dir, outside.path());
    ScanResult r = scan_of(dir.path());
    EXPECT_EQ(file_ops(r), c.moves);
    // Applying the whole list checks that what was proposed can be done. The outside folder must
    // then still be empty, as a file there would mean that a move went through the link.
    auto applied = apply_ops(dir.path().string(), r.ops);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->failed, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST(LooseFiles, ReferencesInHiddenFoldersKeepAFile) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write("plan.md", "plan");
  dir.write("notes.md", "notes");
  // The dot folder is searched for references although its name is hidden, so the workflow keeps
  // plan.md while notes.md moves.
  dir.write(".github/workflows/ci.yml", "run: cat plan.md\n");
  ScanResult r = scan_of(dir.path());
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{"move notes.md -> docs/notes.md"}));
  EXPECT_EQ(finding(r, "loose")->detail,
            "Moving only unreferenced files. Kept in place because something links to them: "
            "plan.md");
}

TEST(LooseFiles, ASearchCutShortClaimsNoAbsenceOfReferences) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write("plan.md", "plan");
  fs::create_directories(dir.path() / "many");
  // The folder alone holds 20,001 files, enough to use up the search before it reaches
  // zz/late.txt. That relies on "many" being walked before "zz"; the other way round, the
  // reference would be found and plan.md would stay.
  for (int i = 0; i < 20'001; ++i)
    std::ofstream(dir.path() / "many" / (std::to_string(i) + ".txt"));
  dir.write("zz/late.txt", "plan.md");
  ScanResult r = scan_of(dir.path());
  // ASSERT stops the test here if the list differs, because the next line calls ops.back(), which
  // is undefined on an empty vector.
  ASSERT_EQ(file_ops(r), (std::vector<std::string>{"move plan.md -> docs/plan.md"}));
  EXPECT_EQ(r.ops.back().reason, "No reference found in the part of the project searched");
  EXPECT_EQ(finding(r, "loose")->detail,
            "Screenshots and documents go under docs/. The search for references stopped after "
            "20,001 entries, so a link to them further in may break.");
}

TEST(RootLinks, AreNeitherCopiesNorLooseFiles) {
  // A link takes no room and points at its target from where it stands:
  // binning a twin that a link names leaves the link dangling, and a
  // relative link moved one folder down points at nothing.
  GitSandbox sandbox;
  TempDir dir;
  dir.write("README.md", "r");
  dir.write("report (1).pdf", "pdf bytes");
  // create_symlink stores its first argument as given, so the target is read from the link's own
  // folder. Here the link has the plain name and the real file has the copy name: binning "report
  // (1).pdf" as a twin would remove the only real bytes.
  fs::create_symlink("report (1).pdf", dir.path() / "report.pdf");
  dir.write("data.csv", "1,2");
  fs::create_symlink("data.csv", dir.path() / "data (1).csv");
  dir.write("manual/guide.md", "guide");
  fs::create_symlink("manual/guide.md", dir.path() / "guide.md");
  // The target does not exist. Creating such a link still succeeds, and the scan must cope with it
  // and leave it where it is.
  fs::create_symlink("manual/missing.png", dir.path() / "logo.png");
  dir.write("plan.md", "plan");
  ScanResult r = scan_of(dir.path());
  // The files that links name stay where the links point.
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{"move plan.md -> docs/plan.md"}));
  EXPECT_EQ(finding(r, "dupes"), nullptr);
  EXPECT_EQ(finding(r, "loose")->detail,
            "Moving only unreferenced files. Kept in place because something links to them: "
            "data.csv, report (1).pdf");
}

TEST(AdviceFindings, ALinkToALargeFileIsNoLargeFileInGit) {
  GitSandbox sandbox;
  TestRepo repo;
  TempDir outside;
  auto big = outside.write("disk.img", "");
  // truncate extends the empty file to 25,000,001 bytes without writing them. Git stores a link as
  // its target path, so the repository holds only a short text, whatever the target's size.
  ASSERT_EQ(::truncate(big.c_str(), 25'000'001), 0);
  repo.write("README.md", "r");
  fs::create_symlink(big, repo.path() / "disk.img");
  repo.commit_all("link");
  ScanResult r = scan_of(repo.path());
  EXPECT_EQ(finding(r, "big"), nullptr);
}

TEST(RootNames, WithABackslashGetNoOperation) {
  // Operations read "\\" as a folder separator, as paths from other
  // systems need: such a name would reach another file, or none.
  GitSandbox sandbox;
  TempDir dir;
  dir.write("README.md", "r");
  // On this platform a backslash is an ordinary character, so this is one root file whose name
  // ends in .log. Read as a path it would become logs/app.log, the other file written below, and
  // binning it would take the wrong one.
  dir.write("logs\\app.log", "mine");
  dir.write("logs/app.log", "other");
  dir.write("shots\\Screenshot 1.png", "png");
  dir.write("data.csv", "1,2");
  dir.write("data\\ (1).csv", "1,2");
  ScanResult r = scan_of(dir.path());
  EXPECT_EQ(file_ops(r), (std::vector<std::string>{"move data.csv -> docs/data.csv"}));
}

TEST(AdviceFindings, FilesGitLfsAlreadyKeepsAreNotToldToUseIt) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("README.md", "r");
  // Only *.bin goes through the LFS filter. Both files have the same size, so model.bin missing
  // from the finding can only come from this attribute.
  repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  for (const char* name : {"model.bin", "video.mp4"}) {
    auto p = repo.write(name, "");
    ASSERT_EQ(::truncate(p.c_str(), 25'000'001), 0);
  }
  // Intent to add lists the names in the index without storing the files' content.
  repo.git({"add", "-N", "."});
  ScanResult r = scan_of(repo.path());
  const Finding* big = finding(r, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->title, "1 very large file in git");
  EXPECT_EQ(big->detail, "video.mp4 — consider Git LFS.");
}

TEST(AdviceFindings, BuildOutputLargeFilesAndNoGit) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("README.md", "r");
  repo.write("node_modules/a/index.js", "a");
  repo.write("web/dist/app.js", "b");
  // "distant" starts with "dist" but is another folder, so it must not show up as build output.
  repo.write("distant/x.js", "c");
  // Seven files have the size that is reported, but the finding names and counts five.
  for (int i = 0; i < 7; ++i) {
    auto p = repo.write("big" + std::to_string(i) + ".bin", "");
    ASSERT_EQ(::truncate(p.c_str(), 25'000'001), 0);
  }
  auto exact = repo.write("exact.bin", "");
  ASSERT_EQ(::truncate(exact.c_str(), 25'000'000), 0);
  // Intent to add: listed by git without hashing the large files.
  repo.git({"add", "-N", "."});
  ScanResult r = scan_of(repo.path());
  const Finding* builds = finding(r, "builds");
  ASSERT_NE(builds, nullptr);
  // The text first shows bare folder names and then, in the command, full paths from the root:
  // dist/ against web/dist.
  EXPECT_EQ(builds->detail,
            "node_modules/, dist/ tracked in git. After the .gitignore fix, run: git rm -r "
            "--cached node_modules web/dist");
  EXPECT_EQ(builds->weight, 10u);
  // This finding is advice only: it carries no operation, and the user runs the command.
  EXPECT_TRUE(builds->ops.empty());
  const Finding* big = finding(r, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->title, "5 very large files in git");
  EXPECT_EQ(big->detail, "big0.bin, big1.bin, big2.bin, big3.bin, big4.bin — consider Git LFS.");
  EXPECT_EQ(finding(r, "nogit"), nullptr);
}

TEST(AdviceFindings, BuildOutputCommandWorksAtTheRoot) {
  // The advice is followed as written, in a shell at the project's root: it
  // must take every build file out of git's index and nothing else.
  struct Case {
    std::vector<std::string> build;
    std::string detail;
  };
  const std::string head = " tracked in git. After the .gitignore fix, run: git rm -r --cached ";
  // Labels appear once each and in a fixed order of folder kinds, and the paths follow that
  // grouping: in the second row 'it'\''s/target' comes last, after the dist folders, though it
  // sorts before them by name. That quoting closes the string, adds an escaped apostrophe and
  // opens it again. In the third row node_modules/ is labelled but has no path of its own, since
  // pkg/dist covers it. In $'a\x0ab/.venv' bash takes at most two hex digits, so this reads as a
  // line break followed by "b".
  const Case cases[] = {
      {{"node_modules/a/index.js", "web/dist/app.js", "web/dist/x/y.js"},
       "node_modules/, dist/" + head + "node_modules web/dist"},
      {{"my app/dist/a.js", "it's/target/t.rs", "pkgs/a/dist/m.js", "pkgs/b/dist/m.js"},
       "dist/, target/" + head + "'my app/dist' pkgs/a/dist pkgs/b/dist 'it'\\''s/target'"},
      // A folder inside another one listed goes with it; a leading "-" is
      // no option.
      {{"pkg/dist/node_modules/q.js", "pkg/dist/app.js", "-x/__pycache__/m.pyc"},
       "node_modules/, dist/, __pycache__/" + head + "pkg/dist ./-x/__pycache__"},
      // zsh reads "=name" as the path of a command.
      {{"=cfg/dist/a.js"}, "dist/" + head + "'=cfg/dist'"},
      // Names a text cannot show as they are: a line break, a byte that is
      // not UTF-8.
      {{"a\nb/.venv/lib/site.py", "caf\xe9/dist/a.js"},
       "dist/, .venv/" + head + "$'caf\\xe9/dist' $'a\\x0ab/.venv'"},
  };
  for (const Case& c : cases) {
    GitSandbox sandbox;
    TestRepo repo;
    repo.write("README.md", "r");
    repo.write("distant/x.js", "kept");
    for (const std::string& path : c.build) repo.write(path, "built");
    repo.git({"add", "-A"});
    ScanResult r = scan_of(repo.path());
    const Finding* builds = finding(r, "builds");
    ASSERT_NE(builds, nullptr);
    EXPECT_EQ(builds->detail, c.detail);
    // The command is cut out of the text shown to the user, so what runs below is what they would
    // paste, quoting included.
    const std::string command = builds->detail.substr(builds->detail.find("git rm"));
    proc::Spec spec;
    // The $'...' quoting in the last row is a shell extension that a plain sh may not understand.
    spec.program = "bash";
    spec.args = {"-c", command};
    spec.cwd = repo.path();
    auto ran = proc::run(spec);
    // This checks only that the process could be run; whether git accepted the paths shows in the
    // exit code below.
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << command << "\n" << ran->err;
    // Only the two files outside build folders may be left in the index. A path missing from the
    // command would leave its files listed, and one too broad would drop distant/x.js.
    EXPECT_EQ(repo.git({"ls-files"}), "README.md\ndistant/x.js\n") << command;
  }
}

}  // namespace
}  // namespace qv::organizer
