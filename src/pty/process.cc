#include "pty/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "base/spawn.h"
#include "proc/stat.h"

namespace qv {

// ---- master side -------------------------------------------------------

PtyMaster::PtyMaster(Fd master, Fd wake) : master_(std::move(master)), wake_(std::move(wake)) {}

void PtyMaster::wake() {
  uint64_t one = 1;
  // Only fails when the counter is saturated, which already means "wake".
  [[maybe_unused]] ssize_t r = ::write(wake_.get(), &one, sizeof one);
}

void PtyMaster::drain_wake() {
  uint64_t v;
  [[maybe_unused]] ssize_t r = ::read(wake_.get(), &v, sizeof v);
}

void PtyMaster::sent(uint64_t bytes) {
  std::lock_guard lock(mu_);
  sent_total_ += bytes;
  if (sent_total_ - acknowledged_total_ > uint64_t(kHighWater))
    paused_.store(true, std::memory_order_release);
}

void PtyMaster::acknowledge_total(uint64_t total) {
  bool resume = false;
  {
    std::lock_guard lock(mu_);
    // More than was sent cannot have been processed, and a total older than
    // one already applied (a repeat that crossed its reply) changes nothing.
    acknowledged_total_ = std::max(acknowledged_total_, std::min(total, sent_total_));
    if (paused_.load() && sent_total_ - acknowledged_total_ < uint64_t(kLowWater)) {
      paused_.store(false, std::memory_order_release);
      resume = true;
    }
  }
  if (resume) wake();
}

void PtyMaster::cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_.store(true, std::memory_order_release);
  }
  wake();
}

void PtyMaster::child_ended() {
  child_ended_.store(true, std::memory_order_release);
  wake();
}

void PtyMaster::output_read() {
  {
    std::lock_guard lock(mu_);
    output_read_ = true;
  }
  output_read_cv_.notify_all();
}

void PtyMaster::wait_output_read() {
  std::unique_lock lock(mu_);
  output_read_cv_.wait(lock, [&] { return output_read_; });
}

Status PtyMaster::write_now_locked(std::string_view& bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    return Err(os_error_text(n < 0 ? errno : EIO));
  }
  return {};
}

Status PtyMaster::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (bytes.empty()) return {};
  if (!queue_.empty()) {
    // Earlier input still waits: keep the order.
    queue_.emplace_back(bytes);
    return {};
  }
  Status st = write_now_locked(bytes);
  if (!st.ok()) return st;
  if (bytes.empty()) return {};
  // The terminal's input is full. Nobody drains the queue once the reader
  // has ended, so then the write fails as the system said.
  if (cancelled_.load()) return Err(os_error_text(EAGAIN));
  queue_.emplace_back(bytes);
  queued_.store(true, std::memory_order_release);
  wake();
  return {};
}

void PtyMaster::flush_queue() {
  std::lock_guard lock(mu_);
  while (!queue_.empty()) {
    std::string_view rest = std::string_view(queue_.front()).substr(queue_front_offset_);
    size_t before = rest.size();
    Status st = write_now_locked(rest);
    if (!st.ok()) {
      // The terminal is gone; nothing queued can arrive any more.
      queue_.clear();
      queue_front_offset_ = 0;
      break;
    }
    if (!rest.empty()) {
      queue_front_offset_ += before - rest.size();
      return;
    }
    queue_.pop_front();
    queue_front_offset_ = 0;
  }
  queued_.store(!queue_.empty(), std::memory_order_release);
}

Status PtyMaster::resize(uint16_t cols, uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0)
    return Err("failed to resize console to " + std::to_string(cols) + "x" + std::to_string(rows) +
               ": " + os_error_text(errno));
  return {};
}

// ---- child -------------------------------------------------------------

std::optional<uint32_t> PtyChild::wait() {
  siginfo_t info{};
  int r;
  // The child stays a zombie here: its id, which is also its group's and
  // its session's, cannot be handed to another process until it is reaped.
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(mu_);
  exited_ = true;
  exited_cv_.notify_all();
  if (r < 0) return std::nullopt;
  if (terminated_) return 1;
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  return 128u + static_cast<uint32_t>(info.si_status);
}

namespace {

// The processes of terminal session `sid`, as /proc tells them: its process
// groups (a shell with job control puts each job in a group of its own, and
// a job outlives the shell that started it), and the processes outside it
// that carry the session's tag (started from it into a session of their
// own: the terminal's hang-up never reaches them).
struct SessionProcesses {
  std::vector<pid_t> groups;
  std::vector<pid_t> elsewhere;
};

SessionProcesses session_processes(pid_t sid, std::string_view tag_entry) {
  SessionProcesses found;
  // The whole entry, a NUL on each side; a process of another user cannot
  // be read and holds none of ours.
  std::string needle;
  if (!tag_entry.empty()) needle = std::string(1, '\0') + std::string(tag_entry) + '\0';
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    proc::ProcessPlace place;
    if (!proc::read_process_place(e->d_name, place)) continue;
    if (place.session == sid) {
      if (place.group > 0 &&
          std::find(found.groups.begin(), found.groups.end(), place.group) == found.groups.end())
        found.groups.push_back(place.group);
    } else if (!needle.empty() && proc::environment_has(e->d_name, needle.data(), needle.size())) {
      pid_t pid = static_cast<pid_t>(::atol(e->d_name));
      if (pid != self) found.elsewhere.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

pid_t PtyChild::hang_up(int master_fd) {
  std::lock_guard lock(mu_);
  if (reaped_) return -1;
  if (!exited_) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid == 0) terminated_ = true;  // still running: ended by us
  }
  pid_t fg = ::tcgetpgrp(master_fd);
  // Stopped members only see the hang-up once they continue. The child,
  // unreaped, keeps its id, so no other session can have that id.
  SessionProcesses found = session_processes(pid_, tag_entry_);
  std::vector<pid_t>& groups = found.groups;
  for (pid_t group : {pid_, fg})
    if (group > 0 && std::find(groups.begin(), groups.end(), group) == groups.end())
      groups.push_back(group);
  for (pid_t group : groups) {
    ::kill(-group, SIGHUP);
    ::kill(-group, SIGCONT);
  }
  // No terminal of theirs hangs up: a server takes SIGHUP as "read your
  // settings again", so they are asked to end.
  for (pid_t pid : found.elsewhere) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
  }
  return fg > 0 && fg != pid_ ? fg : -1;
}

void PtyChild::kill_groups(pid_t foreground) {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  if (foreground > 0) ::kill(-foreground, SIGKILL);
  // Found anew: an id noted at the hang-up may have been reaped and
  // handed to another process since.
  SessionProcesses found = session_processes(pid_, tag_entry_);
  for (pid_t group : found.groups) ::kill(-group, SIGKILL);
  for (pid_t pid : found.elsewhere) ::kill(pid, SIGKILL);
}

void PtyChild::kill_and_reap() {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  int r;
  do {
    r = ::waitpid(pid_, nullptr, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
}

PtyChild::~PtyChild() {
  // Both the waiter and the session table are done with the child, so it
  // has ended (or waiting for it failed); reaping cannot block for long.
  if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
}

// ---- start -------------------------------------------------------------

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Result<StartedPty> start_pty(const PtyCommand& command) {
  if (has_nul(command.exec_path) || has_nul(command.folder)) return Err(os_error_text(EINVAL));
  for (const auto& a : command.argv)
    if (has_nul(a)) return Err("an argument holds a NUL character");
  // execve would take a bare name from the child's folder.
  if (command.exec_path.find('/') == std::string::npos) return Err(os_error_text(ENOENT));

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return Err(os_error_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return Err(os_error_text(errno));
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return Err(os_error_text(errno));
  struct winsize ws {};
  ws.ws_col = command.cols;
  ws.ws_row = command.rows;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return Err(os_error_text(errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Err(os_error_text(errno));

  std::vector<std::string> argv_items = command.argv;
  std::vector<std::string> env_items = command.env;
  // Unique among the sessions of every run of the application that can
  // still have processes: this process's id and a count of its sessions.
  static std::atomic<uint64_t> tags{0};
  std::string tag_entry = std::string(kPtyTagVariable) + "=" + std::to_string(::getpid()) + "." +
                          std::to_string(tags.fetch_add(1) + 1);
  env_items.push_back(tag_entry);
  std::vector<char*> argv = exec_pointers(argv_items);
  std::vector<char*> envp = exec_pointers(env_items);

  // Spawned without copying the application (a fork of this large process
  // took tens of milliseconds before the program even started). The child
  // leads a session of its own, and the terminal it opens first becomes its
  // controlling terminal, so that Ctrl+C and the hang-up reach its
  // foreground group. The application's signal set-up (SIGPIPE ignored,
  // signals blocked on this thread) does not reach the program, nor does
  // any other descriptor of the application.
  SpawnSetup setup;
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &every);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!command.folder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.folder.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, command.exec_path.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
  if (rc != 0) return Err(os_error_text(rc));

  // Writes must never block a caller; reads wait in poll first.
  int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);

  StartedPty started;
  started.master = std::make_shared<PtyMaster>(std::move(master), std::move(wake));
  started.child = std::make_shared<PtyChild>(pid, std::move(tag_entry));
  return started;
}

}  // namespace qv
