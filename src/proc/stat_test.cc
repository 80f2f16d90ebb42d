#include "proc/stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests_common.h"

namespace qv::proc {
namespace {

// A program whose name holds ") (" and digits: the fields are read after
// the name's last ')'.
TEST(ProcessPlace, ReadsTheFieldsAfterAnyName) {
  TempDir dir;
  const auto program = dir.path() / "a) 1 2 (b";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once it runs the program, its name is the program's.
  ProcessPlace place;
  const std::string pid = std::to_string(child);
  for (int i = 0; i < 100; ++i) {
    if (slurp("/proc/" + pid + "/comm") == "a) 1 2 (b\n" && read_process_place(pid.c_str(), place))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string name = slurp("/proc/" + pid + "/comm");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(name, "a) 1 2 (b\n");
  EXPECT_EQ(place.parent, ::getpid());
  EXPECT_EQ(place.group, child);
  EXPECT_EQ(place.session, ::getsid(0));
  EXPECT_FALSE(read_process_place(pid.c_str(), place));
  EXPECT_FALSE(read_process_place("not-a-pid", place));
}

}  // namespace
}  // namespace qv::proc
