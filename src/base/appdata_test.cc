/*
 * Pins the key and folder rules with exact expected strings, since a changed key or path would no
 * longer find files stored under the old one. The folder tests work by setting environment
 * variables and calling the functions again; one also creates a real folder below a temporary
 * directory and inspects its mode.
 */
#include "base/appdata.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests_common.h"

namespace qv {
namespace {

// The roots "", "/" and "\" all trim to nothing, so their key is the hash's starting value,
// cbf29ce484222325.
TEST(ProjectKey, Vectors) {
  struct Case {
    const char* root;
    const char* key;
  } cases[] = {
      {"abc", "e71fa2190541574b"},    {"abc/", "e71fa2190541574b"}, {"abc\\", "e71fa2190541574b"},
      {"abc///", "e71fa2190541574b"}, {"", "cbf29ce484222325"},     {"/", "cbf29ce484222325"},
      {"\\", "cbf29ce484222325"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_key(c.root), c.key) << c.root;
}

TEST(ProjectKey, KeepsCaseAndDotComponents) {
  // Case-sensitive file systems: two folders that differ in case are two projects.
  EXPECT_NE(project_key("/work/App"), project_key("/work/app"));
  EXPECT_EQ(project_key("/work/app"), project_key("/work/app/"));
  // The key does not interpret "."; resolving it is resolved_root's work.
  EXPECT_NE(project_key("/work/./app"), project_key("/work/app"));
  EXPECT_EQ(project_key("C:\\Work\\App"), project_key("C:/Work/App/"));
}

TEST(AppDataDir, Table) {
  ScopedEnv env;
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/roam", "/xdg", "/roam/dev.quorvallen.app"},
      {nullptr, "/xdg", "/xdg/dev.quorvallen.app"},
      {"relative", "/xdg", "/xdg/dev.quorvallen.app"},
      {"", nullptr, "/home/u/.local/share/dev.quorvallen.app"},
      {nullptr, "rel", "/home/u/.local/share/dev.quorvallen.app"},
  };
  env.set("HOME", "/home/u");
  for (const auto& c : cases) {
    // Null rows pass nullopt, kept apart from "", which app_data_dir must skip as well.
    env.set("APPDATA", c.appdata ? std::optional<std::string>(c.appdata) : std::nullopt);
    env.set("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
    EXPECT_EQ(app_data_dir().string(), c.expected);
  }
}

TEST(AppDataDir, ExistingFolderIsTightenedOrRefused) {
  ScopedEnv env;
  TempDir tmp;
  // APPDATA wins over XDG_DATA_HOME, so a value from the surrounding environment would lead away
  // from the temporary folder.
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", tmp.path().string());
  const auto dir = tmp.path() / "dev.quorvallen.app";
  const auto mode_of = [&] { return std::filesystem::status(dir).permissions(); };
  using std::filesystem::perms;

  auto made = ensure_app_data_dir();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, dir);
  EXPECT_EQ(mode_of() & perms::all, perms::owner_all);

  // 0777 & 077 is not zero, so the next call has to take the fchmod branch.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(ensure_app_data_dir().ok());
  EXPECT_EQ(mode_of() & perms::all, perms::owner_all);

  // The checks above have already run for every user; only the refusal part is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  // Opened up again so that the last check can tell a refusal that leaves the mode alone from one
  // that first tightens it to 0700.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto refused = ensure_app_data_dir();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Could not use " + dir.string() + ": it belongs to another user");
  EXPECT_EQ(mode_of() & perms::all, perms::all);  // left as it was
}

TEST(AppCacheDir, FollowsXdgCacheHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_CACHE_HOME", "/cache");
  EXPECT_EQ(app_cache_dir().string(), "/cache/dev.quorvallen.app");
  env.set("XDG_CACHE_HOME", "relative");
  EXPECT_EQ(app_cache_dir().string(), "/home/u/.cache/dev.quorvallen.app");
  env.set("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(app_cache_dir().string(), "/home/u/.cache/dev.quorvallen.app");
}

}  // namespace
}  // namespace qv
