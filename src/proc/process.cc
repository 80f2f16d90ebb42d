#include "proc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/files.h"
#include "base/spawn.h"
#include "envpath/envpath.h"
#include "proc/keeper.h"

extern char** environ;

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace qv::proc {
namespace fs = std::filesystem;

namespace {

struct Pipe {
  Fd read, write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes what the pipe takes now. A reader that has gone gives EPIPE, not a
// SIGPIPE that would end the application when nobody ignores it.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n = ::write(fd, data, size);
  int e = errno;
  if (n < 0 && e == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return n;
}

// What is kept of one stream: everything, or under a cap its first half and
// its last half (the middle is dropped now and then while reading, so the
// text never grows past twice the cap).
struct Kept {
  std::string& text;
  uint64_t& bytes;
  std::optional<size_t> cap;
  const std::function<void(int, std::string_view)>& on_output;
  int stream;
  bool cut = false;

  size_t head() const { return *cap / 2; }
  void add(const char* data, size_t n) {
    bytes += n;
    if (on_output) on_output(stream, std::string_view(data, n));
    text.append(data, n);
    if (cap && text.size() > 2 * *cap) drop_middle();
  }
  void drop_middle() {
    text.erase(head(), text.size() - *cap);
    cut = true;
  }
  // Drops the middle down to the cap, on line boundaries where there are
  // some, with one line feed where the middle was.
  void finish() {
    if (!cap || (!cut && text.size() <= *cap)) return;
    if (text.size() > *cap) drop_middle();
    size_t head_end = head();
    size_t nl = text.rfind('\n', head_end ? head_end - 1 : 0);
    if (nl != std::string::npos && nl < head_end) head_end = nl + 1;
    size_t tail_start = head();
    size_t next = text.find('\n', tail_start);
    if (next != std::string::npos) tail_start = next + 1;
    std::string kept = text.substr(0, head_end);
    if (kept.empty() || kept.back() != '\n') kept += '\n';
    kept.append(text, tail_start);
    text = std::move(kept);
  }
};

// Reads what is there; false at end of file or on an error.
bool drain(int fd, Kept& into) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.add(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

std::string env_name(const char* entry) {
  const char* eq = std::strchr(entry, '=');
  return eq ? std::string(entry, eq) : std::string(entry);
}

std::vector<std::string> child_environment(const Spec& spec,
                                           const std::optional<std::string>& path) {
  std::set<std::string> replaced(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set) replaced.insert(k);
  if (path) replaced.insert("PATH");
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!replaced.count(env_name(*e))) env.emplace_back(*e);
  if (path) env.push_back("PATH=" + *path);
  std::set<std::string> unset(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [k, v] : spec.env_set)
    if (!unset.count(k)) env.push_back(k + "=" + v);
  return env;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

Stopper::Stopper() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Stopper::~Stopper() {
  if (fd_ >= 0) ::close(fd_);
}

void Stopper::stop() {
  uint64_t one = 1;
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;
}

bool Stopper::stopped() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string start_failure(std::string_view program, std::string_view reason) {
  std::string m = "Could not start ";
  m += program;
  m += ": ";
  m += reason;
  return m;
}

namespace {

// How long the pipes are still read after the child has exited: enough for
// what it wrote just before, not for a grandchild that keeps them open.
constexpr std::chrono::milliseconds kOutputGrace{250};

Status check_spec(const Spec& spec) {
  auto invalid = [&] { return Err(start_failure(spec.program, os_error(EINVAL))); };
  if (spec.program.empty()) return Err(start_failure(spec.program, os_error(ENOENT)));
  if (holds_nul(spec.program)) return invalid();
  for (const std::string& a : spec.args)
    if (holds_nul(a)) return invalid();
  for (const auto& [k, v] : spec.env_set)
    if (k.empty() || k.find('=') != std::string::npos || holds_nul(k) || holds_nul(v))
      return invalid();
  return {};
}

// The file to execute and the PATH the child gets (unset: its own).
struct Program {
  fs::path path;
  std::optional<std::string> child_path;
};

Result<Program> locate_program(const Spec& spec) {
  auto missing = [&] { return Err(start_failure(spec.program, os_error(ENOENT))); };
  Program p;
  std::string search;
  if (spec.use_enriched_path) {
    p.child_path = enriched_path();
    search = *p.child_path;
  } else if (const char* env_path = std::getenv("PATH")) {
    search = env_path;
  }
  std::error_code ec;
  std::optional<fs::path> base = spec.cwd;
  if (!base || base->is_relative()) {
    fs::path here = fs::current_path(ec);
    if (!ec) base = base ? here / *base : here;
  }
  if (spec.program.find('/') != std::string::npos) {
    // A path: the system says why it cannot run, if it cannot.
    p.path = spec.program;
    if (p.path.is_relative()) {
      if (!base) return missing();
      p.path = *base / p.path;
    }
    return p;
  }
  auto found = resolve_command(spec.program, search, base);
  if (!found) return missing();
  p.path = *found;
  return p;
}

// A started child and our ends of its pipes.
struct Child {
  pid_t pid = -1;
  Fd in_w, out_r, err_r;
  // Readable when the child ends; may be missing on old kernels.
  Fd pidfd;
  // The child is a keeper (keeper.h), ended with SIGTERM so that it ends
  // what the program started.
  bool kept = false;
};

Result<Child> spawn_child(const Spec& spec, const Program& program) {
  auto fail = [&](int e) { return Err(start_failure(spec.program, os_error(e))); };
  std::vector<std::string> argv_items;
  argv_items.push_back(spec.program);
  argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_items = child_environment(spec, program.child_path);
  std::vector<char*> argv = exec_pointers(argv_items);
  std::vector<char*> envp = exec_pointers(env_items);

  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe || !err_pipe) return fail(errno);
  std::optional<Pipe> in_pipe;
  Fd null_in;
  if (spec.stdin_data) {
    in_pipe = make_pipe();
    if (!in_pipe) return fail(errno);
  } else {
    null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) return fail(errno);
  }
  int child_in = in_pipe ? in_pipe->read.get() : null_in.get();

  Child child;
  if (spec.tie_to_caller) {
    detail::Kept kept = detail::start_kept({program.path.c_str(), argv.data(), envp.data(),
                                            child_in, out_pipe->write.get(), err_pipe->write.get(),
                                            spec.cwd ? spec.cwd->c_str() : nullptr});
    if (kept.error) return fail(kept.error);
    child.pid = kept.pid;
    child.kept = true;
  } else {
    SpawnSetup setup;
    // A session of its own: no controlling terminal, and its own process
    // group for the group kill. The application ignores SIGPIPE and may block
    // signals on this thread; the child starts with neither.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, child_in, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), 2);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());
    // Whatever another part of the process opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    int rc = posix_spawn(&child.pid, program.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
    if (rc != 0) return fail(rc);
  }

  // The child holds its own copies now.
  if (in_pipe) {
    child.in_w = std::move(in_pipe->write);
    set_nonblocking(child.in_w.get());
    if (spec.stdin_data->empty()) child.in_w.reset();
  }
  child.out_r = std::move(out_pipe->read);
  child.err_r = std::move(err_pipe->read);
  set_nonblocking(child.out_r.get());
  set_nonblocking(child.err_r.get());
  // Our child stays unreaped until the end of `run`, so its id and its group
  // id cannot be given to another process meanwhile; the pidfd keeps even
  // that from mattering.
  child.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (child.pidfd) ::fcntl(child.pidfd.get(), F_SETFD, FD_CLOEXEC);
  return child;
}

bool child_has_ended(const Child& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child.pid;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `until` for poll, at least 0.
int poll_ms(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

enum class Collected { kEnded, kTimedOut, kStopped, kBroken };

// Feeds the child's input and reads its output until it has exited and its
// pipes are closed, or the grace after its exit has passed, or the deadline.
Collected collect(Child& child, const Spec& spec, Output& out) {
  const auto started = Clock::now();
  Kept out_kept{out.out, out.out_bytes, spec.output_cap, spec.on_output, 1};
  Kept err_kept{out.err, out.err_bytes, spec.output_cap, spec.on_output, 2};
  struct Finish {
    Kept &a, &b;
    ~Finish() {
      a.finish();
      b.finish();
    }
  } finish{out_kept, err_kept};
  std::optional<Clock::time_point> ended_at;
  size_t written = 0;
  while (true) {
    if (ended_at && !child.out_r && !child.err_r) return Collected::kEnded;
    std::optional<Clock::time_point> until;
    if (spec.deadline) until = started + *spec.deadline;
    if (ended_at && (!until || *ended_at + kOutputGrace < *until)) until = *ended_at + kOutputGrace;
    int timeout = until ? poll_ms(*until) : -1;
    if (until && timeout == 0) return ended_at ? Collected::kEnded : Collected::kTimedOut;
    // Without a pidfd the end of the child is looked for now and then.
    if (!child.pidfd && !ended_at) timeout = timeout < 0 ? 50 : std::min(timeout, 50);

    pollfd fds[5];
    int n = 0, i_out = -1, i_err = -1, i_in = -1, i_pid = -1, i_stop = -1;
    if (child.out_r) fds[i_out = n++] = {child.out_r.get(), POLLIN, 0};
    if (child.err_r) fds[i_err = n++] = {child.err_r.get(), POLLIN, 0};
    if (child.in_w) fds[i_in = n++] = {child.in_w.get(), POLLOUT, 0};
    if (child.pidfd && !ended_at) fds[i_pid = n++] = {child.pidfd.get(), POLLIN, 0};
    if (spec.stop && !ended_at) fds[i_stop = n++] = {spec.stop->fd(), POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno != EINTR) return Collected::kBroken;
    if (ready > 0 && i_stop >= 0 && fds[i_stop].revents) return Collected::kStopped;

    if (ready > 0) {
      if (i_out >= 0 && fds[i_out].revents && !drain(child.out_r.get(), out_kept))
        child.out_r.reset();
      if (i_err >= 0 && fds[i_err].revents && !drain(child.err_r.get(), err_kept))
        child.err_r.reset();
      if (i_in >= 0 && fds[i_in].revents) {
        const std::string& data = *spec.stdin_data;
        ssize_t w =
            write_no_sigpipe(child.in_w.get(), data.data() + written, data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // All written, or the child stopped reading: its input ends.
        if (written == data.size() || (w < 0 && errno != EAGAIN && errno != EINTR))
          child.in_w.reset();
      }
      if (i_pid >= 0 && fds[i_pid].revents) ended_at = Clock::now();
    }
    if (!child.pidfd && !ended_at && child_has_ended(child)) ended_at = Clock::now();
  }
}

void kill_child(const Child& child, bool group) {
  if (child.kept) {
    // The keeper ends the program's tree and then itself.
    if (!child.pidfd ||
        ::syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGTERM, nullptr, 0) != 0)
      ::kill(child.pid, SIGTERM);
    return;
  }
  // The child is not reaped yet, so its process group id is still its own.
  if (group) ::kill(-child.pid, SIGKILL);
  if (!child.pidfd || ::syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0) != 0)
    ::kill(child.pid, SIGKILL);
}

// Waits for the child and records how it ended.
void reap(pid_t pid, Output& out) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return;
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
}

}  // namespace

Result<Output> run(const Spec& spec) {
  QV_CHECK_OK(check_spec(spec));
  QV_TRY(Program program, locate_program(spec));
  QV_TRY(Child child, spawn_child(spec, program));
  Output result;
  Collected how = collect(child, spec, result);
  result.timed_out = how == Collected::kTimedOut;
  result.stopped = how == Collected::kStopped;
  // A poll that failed ends the child as a deadline would.
  if (how != Collected::kEnded) kill_child(child, spec.kill_group);
  // Still unreaped, the child keeps its group id from being given out again.
  // A keeper has done this itself before it exited.
  if (how == Collected::kEnded && spec.kill_group_after_exit && !child.kept)
    ::kill(-child.pid, SIGKILL);
  child.in_w.reset();
  child.out_r.reset();
  child.err_r.reset();
  reap(child.pid, result);
  return result;
}

}  // namespace qv::proc
