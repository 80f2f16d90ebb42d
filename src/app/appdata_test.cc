/*
 * Pins down the project key and the place of the data folder with tables of inputs and expected
 * results. The folder test changes the process's environment, so guards put the earlier values
 * back when it ends.
 */
#include "app/appdata.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qv {
namespace {

// Trailing separators of either kind and in any number do not count: "abc///" and "abc\\" have the
// key of "abc".
TEST(ProjectKey, Vectors) {
  struct Case {
    const char* root;
    const char* key;
  } cases[] = {
      {"abc", "e71fa2190541574b"},   {"abc/", "e71fa2190541574b"}, {"abc\\", "e71fa2190541574b"},
      {"abc///", "e71fa2190541574b"}, {"", "cbf29ce484222325"},    {"/", "cbf29ce484222325"},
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

// Restores one environment variable on leaving the scope. `had_` tells a variable that was set but
// empty from one that was unset. The name is not copied, so it must outlive the guard.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(AppDataDir, Table) {
  EnvGuard a("APPDATA"), x("XDG_DATA_HOME"), h("HOME");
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
  setenv("HOME", "/home/u", 1);
  // Each row sets or clears both variables, so nothing carries over from the row before. A
  // relative APPDATA falls through to XDG_DATA_HOME, and a relative XDG_DATA_HOME to HOME.
  for (const auto& c : cases) {
    if (c.appdata) setenv("APPDATA", c.appdata, 1); else unsetenv("APPDATA");
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1); else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app_data_dir().string(), c.expected);
  }
}

}  // namespace
}  // namespace qv
