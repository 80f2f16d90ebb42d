#include "map/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "framework/channel.h"
#include "git_sandbox.h"
#include "tests_common.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Collects what the core posts on channels, as the page would receive it.
class MessageSink : public ChannelSink {
 public:
  void post(uint32_t, std::string envelope) override {
    std::lock_guard lock(mu_);
    json e = json::parse(envelope);
    if (e.contains("message")) messages_.push_back(e["message"]);
    if (e.contains("end")) ended_ = true;
    cv_.notify_all();
  }
  // Waits until at least n messages arrived or the time is up.
  std::vector<json> wait_for(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
    return messages_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  // The page goes away (a reload): the channel is no longer held.
  void drop() { dropped_ = true; }
  bool holds(uint32_t) const override { return !dropped_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> messages_;
  bool ended_ = false;
  std::atomic<bool> dropped_{false};
};

// Updates posted on a channel of `sink`, which ends when the watcher lets go.
MapUpdateFn updates_to(std::shared_ptr<ChannelSink> sink, uint32_t id) {
  auto channel = std::make_shared<Channel>(std::move(sink), id);
  return [channel](const std::string& map_json) { return channel->send_text(map_json); };
}

bool has_node(const json& map, const std::string& id) {
  for (const auto& n : map["nodes"])
    if (n["id"] == id) return true;
  return false;
}

TEST(MapRelevance, Table) {
  std::filesystem::path root = "/p";
  struct C {
    const char* path;
    bool relevant;
  } cases[] = {
      {"/p/src/a.ts", true},
      {"/p/src/.draft.ts", true},
      {"/p/package.json", true},
      {"/p/tsconfig.json", true},
      {"/p/jsconfig.json", true},
      {"/p/lib/mypackage.json", true},
      {"/p/src/utils", true},
      {"/p/Makefile", true},
      {"/p", true},
      {"/p/README.md", false},
      {"/p/notes.txt", false},
      {"/p/tsconfig.app.json", true},
      {"/p/packages/ui/tsconfig.base.json", true},
      {"/p/.gitignore", true},
      {"/p/src/.ignore", true},
      {"/p/crates/a/Cargo.toml", true},
      {"/p/node_modules/x/a.js", false},
      {"/p/.git/index", false},
      {"/p/dist/a.js", false},
      {"/p/target/debug/x.rs", false},
      {"/p/node_modules", false},
      {"/other/a.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relevant_change(root, c.path), c.relevant) << c.path;
}

TEST(MapRelevance, SkipListedFoldersTheBuildMapped) {
  std::filesystem::path root = "/p";
  const std::vector<std::string> tracked = {"vendor", "src/env", "src/env/build"};
  struct C {
    const char* path;
    bool relevant;
  } cases[] = {
      {"/p/vendor/lib.ts", true},        {"/p/vendor/deep/x.rs", true},
      {"/p/src/env/config.py", true},    {"/p/src/env/build/gen.ts", true},
      {"/p/src/env/dist/out.js", false}, {"/p/vendor/node_modules/x.js", false},
      {"/p/lib/vendor/a.ts", false},     {"/p/vendored/a.ts", true},
      {"/p/vendor/README.md", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_relevant_change(root, c.path, tracked), c.relevant) << c.path;
}

TEST(MapOpen, FollowsTheFolderUntilClosed) {
  TempDir d;
  d.write("src/a.ts", "export const a = 1;\n");
  d.write("README.md", "# x\n");
  MapState state;
  auto sink = std::make_shared<MessageSink>();
  auto answer = map_open(state, d.path().string(), 1000, updates_to(sink, 1), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  json first = json::parse(*answer);
  EXPECT_TRUE(first["changed"].empty());
  EXPECT_TRUE(has_node(first, "src/a.ts"));

  // Three quick saves: one update, after the folder has been quiet.
  for (int i = 0; i < 3; ++i) {
    d.write("src/a.ts", "export const a = " + std::to_string(i + 2) + ";\n");
    std::this_thread::sleep_for(60ms);
  }
  auto got = sink->wait_for(1, 3s);
  ASSERT_EQ(got.size(), 1u);
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(sink->count(), 1u);
  EXPECT_EQ(got[0]["changed"], json::array({"src/a.ts"}));

  // A file the map does not read: no update.
  d.write("README.md", "# changed\n");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(sink->count(), 1u);

  // Files in a new folder are seen.
  d.write("lib/fresh/b.ts", "export const b = 1;\n");
  got = sink->wait_for(2, 3s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(has_node(got[1], "lib/fresh/b.ts"));
  std::this_thread::sleep_for(500ms);
  d.write("lib/fresh/c.ts", "export const c = 1;\n");
  got = sink->wait_for(3, 3s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(has_node(got[2], "lib/fresh/c.ts"));

  map_close(state, 2);
  EXPECT_FALSE(state.session.has_value());
  d.write("src/a.ts", "export const a = 99;\n");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(sink->count(), 3u);
  // The watcher thread let go of the channel: the page sees the stream end.
  EXPECT_TRUE(sink->ended());
}

TEST(MapOpen, FollowsSkipListedFoldersThatGitTracks) {
  GitSandbox sandbox;
  TestRepo d;
  d.write("src/a.ts", "import { v } from '../vendor/lib';\n");
  d.write("vendor/lib.ts", "export const v = 1;\n");
  d.write("build/out.ts", "export const o = 1;\n");
  d.git({"add", "src", "vendor"});

  MapState state;
  auto sink = std::make_shared<MessageSink>();
  auto answer = map_open(state, d.path().string(), 1000, updates_to(sink, 1), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(has_node(json::parse(*answer), "vendor/lib.ts"));
  EXPECT_FALSE(has_node(json::parse(*answer), "build/out.ts"));

  // An edit inside the tracked folder is seen; one in output is not.
  d.write("build/out.ts", "export const o = 2;\n");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(sink->count(), 0u);
  d.write("vendor/lib.ts", "export const v = 2;\nexport const w = 3;\n");
  auto got = sink->wait_for(1, 5s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["changed"], json::array({"vendor/lib.ts"}));

  // So is a file added in a new folder below it.
  d.write("vendor/extra/more.ts", "export const m = 1;\n");
  got = sink->wait_for(2, 5s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(has_node(got[1], "vendor/extra/more.ts"));

  // The folder removed and checked out again is a new folder: it is
  // followed all the same.
  std::filesystem::remove_all(d.path() / "vendor");
  d.git({"checkout", "--", "vendor"});
  got = sink->wait_for(3, 5s);
  ASSERT_EQ(got.size(), 3u);
  std::this_thread::sleep_for(900ms);
  const size_t before = sink->count();
  d.write("vendor/lib.ts", "export const v = 3;\nexport const w = 4;\nexport const x = 5;\n");
  got = sink->wait_for(before + 1, 5s);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back()["changed"], json::array({"vendor/lib.ts"}));
  map_close(state, 2);
}

// Build output is not watched, but its folder appearing is seen by the
// imports that looked for files in it.
TEST(MapOpen, BuildOutputThatAppearsMendsItsImporters) {
  TempDir d;
  d.write("src/a.ts", "import { x } from '../dist/x.js';\n");
  MapState state;
  auto sink = std::make_shared<MessageSink>();
  auto answer = map_open(state, d.path().string(), 1000, updates_to(sink, 1), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(has_node(json::parse(*answer), "missing:src|../dist/x.js"));

  d.write("dist/x.js", "export const x = 1;\n");
  auto got = sink->wait_for(1, 5s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(has_node(got[0], "missing:src|../dist/x.js"));
  EXPECT_TRUE(has_node(got[0], "pkg:dist/x.js"));
  map_close(state, 2);
}

// What the watcher posts after files are renamed, deleted and a folder is
// moved in is the map a cold build of the tree gives.
TEST(MapOpen, UpdatesEqualAColdBuild) {
  TempDir d, outside;
  d.write("src/a.ts", "import { b } from './b';\nimport { l } from './lib';\n");
  d.write("src/b.ts", "export const b = 1;\n");
  d.write("src/gone.ts", "import { a } from './a';\n");
  d.write("src/user.ts", "import { g } from './gone';\nimport { c } from './c';\n");
  d.write("src/v1.0/old.ts", "import { a } from '../a';\n");
  outside.write("lib/index.ts", "export { x } from './x';\n");
  outside.write("lib/x.ts", "export const x = 1;\n");
  MapState state;
  auto sink = std::make_shared<MessageSink>();
  ASSERT_TRUE(map_open(state, d.path().string(), 1000, updates_to(sink, 1), 1).ok());

  std::filesystem::rename(d.path() / "src/b.ts", d.path() / "src/c.ts");
  std::filesystem::remove(d.path() / "src/gone.ts");
  std::filesystem::rename(outside.path() / "lib", d.path() / "src/lib");
  std::filesystem::rename(d.path() / "src/v1.0", outside.path() / "v1.0");
  ASSERT_EQ(sink->wait_for(1, 5s).size(), 1u);
  std::this_thread::sleep_for(900ms);
  json last = sink->wait_for(1, 1s).back();
  map_close(state, 2);

  ParseCache cache;
  json cold = json::parse(project_map_to_json(build_project_map(d.path(), 1000, cache)));
  for (json* m : {&last, &cold}) {
    m->erase("tookMs");
    m->erase("changed");
  }
  EXPECT_EQ(last.dump(1), cold.dump(1));
  EXPECT_TRUE(has_node(last, "src/lib/x.ts"));
  EXPECT_FALSE(has_node(last, "src/b.ts"));
  EXPECT_FALSE(has_node(last, "src/v1.0/old.ts"));
}

// What git tracks decides which ignored files and skip-listed folders are
// mapped: the folder becoming a repository (also anew), changes of the
// index alone (no file of the tree touched) and of the repository's exclude
// file are followed, each update equal to a cold build of the tree.
TEST(MapOpen, FollowsWhatGitTracks) {
  GitSandbox sandbox;
  TestRepo d(false);
  d.write("src/a.ts", "import { v } from '../vendor/lib';\nimport { g } from './gen';\n");
  d.write("vendor/lib.ts", "export const v = 1;\n");
  d.write("src/gen.ts", "export const g = 1;\n");
  d.write(".gitignore", "gen.ts\n");
  MapState state;
  auto sink = std::make_shared<MessageSink>();
  auto answer = map_open(state, d.path().string(), 1000, updates_to(sink, 1), 1);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(has_node(json::parse(*answer), "vendor/lib.ts"));

  struct Step {
    const char* what;
    std::function<void()> apply;
    const char* node;  // present after the step when `present`
    bool present;
  };
  const std::vector<Step> steps = {
      {"the folder becomes a repository",
       [&] {
         d.git({"init", "-q", "-b", "main"});
         d.commit_all("first");
       },
       "vendor/lib.ts", true},
      {"the skip-listed folder is no longer tracked",
       [&] {
         d.git({"rm", "-r", "-q", "--cached", "vendor"});
       },
       "vendor/lib.ts", false},
      {"an ignored file is tracked",
       [&] {
         d.git({"add", "-f", "src/gen.ts"});
       },
       "src/gen.ts", true},
      {"the ignored file is no longer tracked",
       [&] {
         d.git({"rm", "-q", "--cached", "src/gen.ts"});
       },
       "src/gen.ts", false},
      {"the repository's exclude file names a new file",
       [&] {
         d.write("src/extra.ts", "export const e = 1;\n");
         d.write(".git/info/exclude", "src/extra.ts\n");
       },
       "src/extra.ts", false},
      {"the repository is made anew",
       [&] {
         std::filesystem::remove_all(d.path() / ".git");
         d.git({"init", "-q", "-b", "main"});
         d.commit_all("again");
       },
       "vendor/lib.ts", true},
      {"the new repository's index is followed",
       [&] {
         d.git({"rm", "-r", "-q", "--cached", "vendor"});
       },
       "vendor/lib.ts", false},
  };
  size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply();
    auto got = sink->wait_for(seen + 1, 5s);
    ASSERT_GT(got.size(), seen);
    // The last of what the burst brought.
    std::this_thread::sleep_for(900ms);
    got = sink->wait_for(seen + 1, 1s);
    seen = got.size();
    json last = got.back();
    ParseCache cache;
    json cold = json::parse(project_map_to_json(build_project_map(d.path(), 1000, cache)));
    for (json* m : {&last, &cold}) {
      m->erase("tookMs");
      m->erase("changed");
    }
    EXPECT_EQ(has_node(last, step.node), step.present);
    EXPECT_EQ(last.dump(1), cold.dump(1));
  }
  map_close(state, 2);
}

TEST(MapOpen, KeepsItsParsesForTheNextOpen) {
  TempDir data;
  TempDir d;
  d.write("src/a.ts", "export const a = 1;\n");
  const std::filesystem::path file = data.path() / "map-cache" / "p.bin";
  MapState state;
  state.parse_cache_store = [&](const std::string& root) -> std::optional<ParseCacheStore> {
    return ParseCacheStore(file, root);
  };
  ASSERT_TRUE(
      map_open(state, d.path().string(), 100, updates_to(std::make_shared<MessageSink>(), 1), 1)
          .ok());
  // Written once the map is closed at the latest.
  map_close(state, 2);
  ParseCacheStore store(file, d.path().string());
  ParseCache stored;
  for (int i = 0; i < 100 && stored.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    stored = store.load();
  }
  ASSERT_EQ(stored.size(), 1u);

  // The next open starts from the stored parse (planted here, so that its
  // use shows) while the file is unchanged.
  ParsedFile& a = stored.at("src/a.ts").parsed;
  a.symbols = parsed_symbols(a);
  a.symbols.at(0).name = "planted";
  ASSERT_TRUE(store.save(stored).ok());
  auto answer =
      map_open(state, d.path().string(), 100, updates_to(std::make_shared<MessageSink>(), 3), 3);
  ASSERT_TRUE(answer.ok()) << answer.error();
  json map = json::parse(*answer);
  EXPECT_EQ(map["nodes"][0]["symbols"][0]["name"], "planted");
  EXPECT_TRUE(map["changed"].empty());
  map_close(state, 4);
}

TEST(MapOpen, NotAFolderKeepsTheOpenMap) {
  TempDir d;
  auto file = d.write("a.ts", "");
  MapState state;
  ASSERT_TRUE(
      map_open(state, d.path().string(), 10, updates_to(std::make_shared<MessageSink>(), 1), 1)
          .ok());
  for (const auto& bad : {(d.path() / "nope").string(), file.string()}) {
    auto r = map_open(state, bad, 10, updates_to(std::make_shared<MessageSink>(), 2), 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), bad + " is not a folder");
  }
  EXPECT_TRUE(state.session.has_value());
  EXPECT_EQ(state.session->generation, 1u);
}

TEST(MapOpen, LateCommandsNeverEndANewerMap) {
  TempDir d;
  d.write("a.ts", "");
  MapState state;
  auto open = [&](uint64_t gen) {
    return map_open(state, d.path().string(), 10, updates_to(std::make_shared<MessageSink>(), 1),
                    gen);
  };
  // The page sent close (2) and then open (3); the close is carried out last.
  ASSERT_TRUE(open(3).ok());
  map_close(state, 2);
  ASSERT_TRUE(state.session.has_value());
  EXPECT_EQ(state.session->generation, 3u);

  // A close sent after an open that finishes later: the open is not kept.
  map_close(state, 5);
  EXPECT_FALSE(state.session.has_value());
  ASSERT_TRUE(open(4).ok());
  EXPECT_FALSE(state.session.has_value());

  // Of two opens, the one sent last stays, whichever finishes last.
  ASSERT_TRUE(open(7).ok());
  ASSERT_TRUE(open(6).ok());
  ASSERT_TRUE(state.session.has_value());
  EXPECT_EQ(state.session->generation, 7u);
  ASSERT_TRUE(open(8).ok());
  EXPECT_EQ(state.session->generation, 8u);
}

TEST(MapOpen, TheStateEndsOnlyOnceItsWatchersHave) {
  TempDir data;
  TempDir first, last;
  first.write("a.ts", "export const a = 1;\n");
  last.write("b.ts", "export const b = 1;\n");
  auto file_of = [&](const std::string& root) {
    return data.path() / (root == first.path().string() ? "first.bin" : "last.bin");
  };
  auto sink = std::make_shared<MessageSink>();
  {
    MapState state;
    state.parse_cache_store = [&](const std::string& root) -> std::optional<ParseCacheStore> {
      return ParseCacheStore(file_of(root), root);
    };
    // The first map's thread ends while the state lives; it is joined when
    // the next one starts.
    ASSERT_TRUE(map_open(state, first.path().string(), 10,
                         updates_to(std::make_shared<MessageSink>(), 1), 1)
                    .ok());
    ASSERT_TRUE(map_open(state, last.path().string(), 10, updates_to(sink, 2), 2).ok());
  }
  // Once the state is gone, no watcher thread runs on: the open map's
  // channel has ended and its parses are written back.
  EXPECT_TRUE(sink->ended());
  EXPECT_EQ(ParseCacheStore(file_of(last.path().string()), last.path().string()).load().size(), 1u);
}

TEST(MapOpen, SecondOpenEndsTheFirstMapsUpdates) {
  TempDir d;
  d.write("a.ts", "export const a = 1;\n");
  MapState state;
  auto first = std::make_shared<MessageSink>();
  auto second = std::make_shared<MessageSink>();
  ASSERT_TRUE(map_open(state, d.path().string(), 10, updates_to(first, 1), 1).ok());
  ASSERT_TRUE(map_open(state, d.path().string(), 10, updates_to(second, 2), 2).ok());
  d.write("a.ts", "export const a = 2;\n");
  EXPECT_EQ(second->wait_for(1, 3s).size(), 1u);
  EXPECT_EQ(first->count(), 0u);
  EXPECT_TRUE(first->ended());
  map_close(state, 3);
}

TEST(MapOpen, AChannelThePageDroppedEndsTheWatcher) {
  TempDir d;
  d.write("a.ts", "export const a = 1;\n");
  MapState state;
  auto sink = std::make_shared<MessageSink>();
  ASSERT_TRUE(map_open(state, d.path().string(), 10, updates_to(sink, 1), 1).ok());
  sink->drop();
  d.write("a.ts", "export const a = 2;\n");
  // The rebuild finds nobody listening: the watcher's thread ends and lets
  // go of the channel although the map was never closed.
  EXPECT_TRUE(sink->wait_ended(10s));
  EXPECT_EQ(sink->count(), 0u);
  map_close(state, 2);
}

}  // namespace
}  // namespace qv
