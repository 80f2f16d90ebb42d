// Small helpers shared by the tests.
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Sets or unsets environment variables and puts them back when it goes.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file's whole content as bytes ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A read that fails after the open (a /proc file of a process that just
  // ended) throws from inside the stream buffer.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

// A file's permission bits (links followed); 0 when it cannot be read.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// True once the process has gone, or is only a zombie waiting for its
// parent; looks for up to five seconds.
inline bool process_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether no child of this process is left, reaping the ended ones. With
// this process as their subreaper, a git that a killed child started is
// one, also before it has moved into the repository's folder.
inline bool no_child_left() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Runs `action` in a child process, as a write flow the application's end
// may cut short: whole when `step` is negative (its length then goes to
// `length`), else killed at `step` tenths of `length`. False when the child
// could not start or a whole run failed.
inline bool run_cut_short(int step, std::chrono::steady_clock::duration& length,
                          const std::function<bool()>& action) {
  const auto began = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(action() ? 0 : 1);
  if (step >= 0) {
    std::this_thread::sleep_for(length * step / 10);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  if (step >= 0) return true;
  length = std::chrono::steady_clock::now() - began;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `write` over and over in a child process and ends the child with
// SIGKILL while one of its writes is in the middle: a file in `folder` whose
// name `is_temporary` accepts has content on disk and is still there once
// the child is gone. False when no kill fell there in 20 tries.
inline bool kill_inside_write(const std::filesystem::path& folder,
                              const std::function<bool(const std::string&)>& is_temporary,
                              const std::function<void()>& write) {
  auto temporary_with_content = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      if (!is_temporary(e.path().filename().string())) continue;
      std::error_code size_ec;
      if (std::filesystem::file_size(e.path(), size_ec) > 0 && !size_ec) return true;
    }
    return false;
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      for (;;) write();
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up && !temporary_with_content()) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    if (temporary_with_content()) return true;
  }
  return false;
}

// Asks `done` every 10 ms for up to 30 seconds.
inline bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every file and link below `root`, the .git folder left out, by its path
// relative to the root: a file as its bytes, or with `modes` as its
// permission bits (four octal digits), a blank and its bytes; a link as
// "-> " and its text (skipped without `modes`).
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root,
                                                      bool modes = false) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      if (modes) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o ", mode_of(it->path()));
      out[rel] = (modes ? std::string(mode) : std::string()) + slurp(it->path());
    }
  }
  return out;
}

// How many entries a folder holds.
inline size_t entry_count(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Gives each of `trees` (a folder and all below it) to the user and group
// "nobody"; false when that is not allowed (only root may).
inline bool give_to_nobody(const std::vector<std::filesystem::path>& trees) {
  constexpr uid_t kNobody = 65534;
  for (const std::filesystem::path& top : trees) {
    if (::lchown(top.c_str(), kNobody, kNobody) != 0) return false;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top, ec))
      if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return false;
    if (ec) return false;
  }
  return true;
}

// For a test that needs a user without root's rights (root reads and enters
// every file): in a forked child run as root, gives `trees` to nobody and
// becomes nobody; run as another user, stays as it is. False when that failed.
inline bool become_ordinary_user(const std::vector<std::filesystem::path>& trees = {}) {
  if (::geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  return give_to_nobody(trees) && ::setgroups(0, nullptr) == 0 &&
         ::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The exit code of `check` (0 when all held) run in a forked child that
// became an ordinary user, giving it `trees`; 64 when that could not be set
// up, -1 when the child did not exit by itself.
inline int exit_code_as_ordinary_user(const std::vector<std::filesystem::path>& trees,
                                      const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(become_ordinary_user(trees) ? check() : 64);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qv
