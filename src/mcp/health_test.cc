// The health snapshot: stored whole by the page's command, read back
// leniently by the server.
#include "mcp/health.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "tests_common.h"

namespace qv {
namespace {

TEST(HealthSnapshot, ReadsProblemsAndEvidenceLeniently) {
  HealthIndex h = parse_health_snapshot(R"({"updated":1,"files":{
    "a.ts":{"status":"broken","evidence":["Tests",3,null,"TypeScript"],
            "problems":[{"kind":"type-error","message":"bad","line":12},
                        {"kind":1,"message":"m","line":"12"},{"line":-1},7]},
    "b.ts":{},
    "c.ts":"odd"}})");
  ASSERT_EQ(h.problems.size(), 3u);
  EXPECT_EQ(h.problems["a.ts"],
            (std::vector<HealthProblem>{
                {12, "bad", "type-error"}, {0, "m", ""}, {0, "", ""}, {0, "", ""}}));
  EXPECT_EQ(h.evidence["a.ts"], (std::vector<std::string>{"Tests", "TypeScript"}));
  for (const char* id : {"b.ts", "c.ts"}) {
    EXPECT_TRUE(h.problems.at(id).empty()) << id;
    EXPECT_TRUE(h.evidence.at(id).empty()) << id;
  }
}

TEST(HealthSnapshot, MalformedSnapshotsGiveEmptyTables) {
  for (const char* text : {"", "{", "[]", R"({"files":[]})", R"({"files":null})", R"({})"}) {
    HealthIndex h = parse_health_snapshot(text);
    EXPECT_TRUE(h.problems.empty() && h.evidence.empty()) << text;
  }
}

TEST(HealthSnapshot, WrittenCompactAndFoundThroughALinkedRoot) {
  TempDir data, project, links;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  auto link = links.path() / "via-link";
  ASSERT_EQ(::symlink(project.path().c_str(), link.c_str()), 0);

  json snapshot = json::parse(R"({"updated":5,"files":{"a.ts":{"status":"ok","evidence":["Tests"],
                                   "problems":[]}}})");
  // The page names the project through the link; the server by its real path.
  ASSERT_TRUE(health_write(link.string() + "/", snapshot).ok());
  std::string real = canonical_root(project.path().string());
  auto stored = read_file_bytes(health_snapshot_path(real));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, R"({"updated":5,"files":{"a.ts":{"status":"ok","evidence":["Tests"],)"
                     R"("problems":[]}}})");
  EXPECT_EQ(load_health_snapshot(real).evidence["a.ts"], std::vector<std::string>{"Tests"});
  // Nothing but the snapshot is left in the folder.
  size_t entries = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(health_snapshot_path(real).parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // A value that is not an object is stored as sent and read as nothing.
  ASSERT_TRUE(health_write(real, json::array({1, 2})).ok());
  EXPECT_TRUE(load_health_snapshot(real).problems.empty());
}

// A write ended by SIGKILL in the middle leaves the snapshot as it was,
// whole, for the servers that read it; the next write leaves nothing else
// in the folder.
TEST(HealthSnapshot, AWriteKilledInTheMiddleLosesNothing) {
  TempDir data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  const std::string root = "/work/app";
  json before = json::object({{"updated", 1}, {"files", json::object()}});
  json next = json::object({{"updated", 2}, {"files", json::object()}});
  // Big enough for a write to be caught in the middle.
  for (int i = 0; i < 8'000; ++i) {
    const std::string id = "src/file" + std::to_string(i) + ".ts";
    before["files"][id] = {{"status", "ok"}, {"evidence", {"Tests"}}, {"problems", json::array()}};
    next["files"][id] = {{"status", "broken"},
                         {"evidence", json::array()},
                         {"problems", {{{"kind", "type-error"}, {"message", "bad"}, {"line", 3}}}}};
  }
  ASSERT_TRUE(health_write(root, before).ok());
  const std::filesystem::path file = health_snapshot_path(canonical_root(root));
  const std::string stored = slurp(file);

  ASSERT_TRUE(kill_inside_write(
      file.parent_path(), [](const std::string& name) { return name.ends_with(".tmp"); },
      [&] { (void)health_write(root, next); }));
  const std::string now = slurp(file);
  EXPECT_TRUE(now == stored || now == to_text(next)) << "the snapshot is whole";

  ASSERT_TRUE(health_write(root, next).ok());
  EXPECT_EQ(entry_count(file.parent_path()), 1u) << "a temporary file is left beside it";
  EXPECT_EQ(load_health_snapshot(canonical_root(root)).problems["src/file7.ts"].size(), 1u);
}

TEST(HealthSnapshot, WriteFailureAnswersTheSystemsText) {
  TempDir data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  // A plain file where the health folder should be.
  data.write("dev.quorvallen.app/health", "");
  auto r = health_write("/p", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST(HealthSnapshot, ARefusedDataFolderIsNotWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  TempDir tmp;
  ScopedEnv env;
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", tmp.path().string());
  const auto dir = tmp.path() / "dev.quorvallen.app";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto r = health_write("/p", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not use " + dir.string() + ": it belongs to another user");
  EXPECT_FALSE(std::filesystem::exists(dir / "health"));
}

}  // namespace
}  // namespace qv
