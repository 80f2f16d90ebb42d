/*
 * Builds small project folders on disk, scans them with scan_project and checks what comes out
 * about the README. The first test compares the whole proposed text for different mixes of
 * manifests and lock files, so even a changed blank line or command order fails it. The second
 * looks at the finding itself, to show that a folder called README does not stand in for the file.
 */
#include <gtest/gtest.h>

#include "git_sandbox.h"
#include "organizer/scan.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

// The README content the scan proposes for a folder named `folder` holding
// `files`, or "(none)" when it proposes none.
std::string proposed_readme(const std::string& folder,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  GitSandbox sandbox;
  TempDir dir;
  // The scan takes its fallback project name from the last part of the root, so a subfolder lets
  // each case choose it: "tool" gives the heading "# tool".
  const auto root = dir.path() / folder;
  // Needed for a case without files, as scan_project fails on a missing root.
  std::filesystem::create_directories(root);
  for (const auto& [name, content] : files) dir.write(folder + "/" + name, content);
  auto r = scan_project(root.string());
  EXPECT_TRUE(r);
  for (const Op& op : r->ops)
    if (op.path == "README.md") return op.content;
  return "(none)";
}

TEST(ReadmeFinding, Goldens) {
  // The commands are expected in the order dev, build, test, not in the order of these scripts,
  // and "lint" gives none.
  const std::string manifest =
      R"({"name":"my-app","description":"Demo","scripts":{"test":"t","lint":"l","build":"b","dev":"d"}})";
  struct Case {
    const char* name;
    std::string folder;
    // Empty lock files are enough, since their presence picks the package manager. Where
    // requirements.txt and pyproject.toml are both there, the first decides the install line.
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  } cases[] = {
      {"no stack", "tool", {}, "# tool\n\n## Getting started\n\n```bash\n```\n"},
      {"npm",
       "x",
       {{"package.json", manifest}},
       "# my-app\n\nDemo\n\n## Getting started\n\n```bash\nnpm install\nnpm run dev\nnpm run "
       "build\nnpm test\n```\n"},
      {"pnpm",
       "x",
       {{"package.json", manifest}, {"pnpm-lock.yaml", ""}},
       "# my-app\n\nDemo\n\n## Getting started\n\n```bash\npnpm install\npnpm dev\npnpm "
       "build\npnpm test\n```\n"},
      {"start with yarn",
       "x",
       {{"package.json", R"({"name":"","scripts":{"start":"s"}})"}, {"yarn.lock", ""}},
       "# x\n\n## Getting started\n\n```bash\nyarn install\nyarn start\n```\n"},
      {"broken manifest",
       "web",
       {{"package.json", "{nope"}},
       "# web\n\n## Getting started\n\n```bash\nnpm install\n```\n"},
      {"rust and python",
       "both",
       {{"Cargo.toml", ""}, {"requirements.txt", ""}, {"pyproject.toml", ""}},
       "# both\n\n## Getting started\n\n```bash\ncargo build\ncargo test\npip install -r "
       "requirements.txt\n```\n"},
      {"pyproject",
       "py",
       {{"pyproject.toml", ""}},
       "# py\n\n## Getting started\n\n```bash\npip install -e .\n```\n"},
      {"setup.py only", "py", {{"setup.py", ""}}, "# py\n\n## Getting started\n\n```bash\n```\n"},
      {"Readme.rst counts", "x", {{"Readme.rst", ""}}, "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_readme(c.folder, c.files), c.want) << c.name;
}

TEST(ReadmeFinding, FolderNamedReadmeDoesNotCount) {
  GitSandbox sandbox;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "README");
  auto r = scan_project(dir.path().string());
  ASSERT_TRUE(r);
  bool found = false;
  for (const Finding& f : r->findings)
    if (f.id == "readme") {
      found = true;
      EXPECT_EQ(f.title, "No README");
      EXPECT_EQ(f.weight, 8u);
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qv::organizer
