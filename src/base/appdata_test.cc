#include "base/appdata.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests_common.h"

namespace qv {
namespace {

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
    env.set("APPDATA", c.appdata ? std::optional<std::string>(c.appdata) : std::nullopt);
    env.set("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
    EXPECT_EQ(app_data_dir().string(), c.expected);
  }
}

}  // namespace
}  // namespace qv
