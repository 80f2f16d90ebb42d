#include "proc/keeper.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "proc/stat.h"

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace qv::proc::detail {

namespace {

// Everything below runs in the forked keeper or program, where only
// async-signal-safe calls are allowed: no allocation, no locks, no stdio.

// The keeper's own copies (each keeper is a forked copy of the caller).
volatile sig_atomic_t g_program = 0;  // the program's id, also its group's
volatile sig_atomic_t g_reaped = 0;
int g_status = 0;

// How often, and how far apart, the keeper looks for what is left.
constexpr int kSweepRounds = 500;
constexpr long kSweepPauseNs = 10'000'000;
// How long, in those pauses, the guard lets what is left end by itself.
constexpr int kSettleRounds = 100;

void close_from(int first, int last = -1) {
  unsigned top = last < 0 ? ~0u : static_cast<unsigned>(last);
  if (static_cast<unsigned>(first) > top) return;
  if (::syscall(SYS_close_range, first, top, 0) == 0) return;
  rlimit rl{};
  int limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536
                  ? static_cast<int>(rl.rlim_cur)
                  : 65536;
  for (int fd = first; fd < limit && (last < 0 || fd <= last); ++fd) ::close(fd);
}

[[noreturn]] void report_and_exit(int report, int error) {
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// A whole decimal number, or -1.
long decimal(const char* s) {
  if (*s == '\0') return -1;
  long n = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9' || n > 1'000'000'000) return -1;
    n = n * 10 + (*s - '0');
  }
  return n;
}

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls `visit(pid, name)` for every process /proc lists but this one, with
// system calls alone (it runs in the forked keeper, guard and sweeper).
template <typename Visit>
void for_each_process(Visit visit) {
  const pid_t self = ::getpid();
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      off += d->reclen;
      long pid = decimal(d->name);
      if (pid > 0 && pid != self) visit(static_cast<pid_t>(pid), d->name);
    }
  }
  ::close(dir);
}

// Kills every process that is now the keeper's child: a descendant that left
// the program's group and was re-parented to the keeper as a subreaper
// (with the group it leads, if it made one).
void kill_children() {
  const pid_t self = ::getpid();
  for_each_process([self](pid_t pid, const char* name) {
    ProcessPlace place;
    if (!read_process_place(name, place) || place.parent != self) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  });
}

// Kills until nothing of the program is left, reaping as it goes. `group`
// is the program's process group; 0 for the guard, whose application shares
// the guard's own group, so that only what was re-parented to it is killed.
void sweep(pid_t group) {
  for (int round = 0; round < kSweepRounds; ++round) {
    if (group > 0) ::kill(-group, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
      if (r == static_cast<pid_t>(g_program) && !g_reaped) {
        g_status = status;
        g_reaped = 1;
      }
    // With no child at all nothing was re-parented to the keeper, and the
    // costly look through /proc is not needed.
    bool no_children = r < 0 && errno == ECHILD;
    if (no_children && (group <= 0 || ::kill(-group, 0) != 0)) return;
    if (!no_children) kill_children();
    timespec pause{0, kSweepPauseNs};
    ::nanosleep(&pause, nullptr);
  }
}

// Gives what the application left a short while to end by itself before the
// sweep: the web engine's helper processes see the application gone and write
// out what they still hold (the page's local storage), which a kill at once
// would lose. Reaps as it goes; returns as soon as no child is left.
void settle() {
  for (int round = 0; round < kSettleRounds; ++round) {
    pid_t r;
    while ((r = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (r < 0 && errno == ECHILD) return;
    timespec pause{0, kSweepPauseNs};
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void exit_by_signal(int sig) {
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

// Ends as the program ended.
[[noreturn]] void exit_as(int status) {
  if (WIFSIGNALED(status)) exit_by_signal(WTERMSIG(status));
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// A stop, a deadline or the caller's end.
void on_stop(int sig) {
  sweep(static_cast<pid_t>(g_program));
  exit_by_signal(sig);
}

[[noreturn]] void program(const KeptStart& s, int report) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
  ::setpgid(0, 0);
  int fds[3] = {s.in, s.out, s.err};
  for (int& fd : fds)
    if (fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  for (int i = 0; i < 3; ++i)
    if (fds[i] < 0 || ::dup2(fds[i], i) < 0) report_and_exit(report, errno);
  if (s.cwd && ::chdir(s.cwd) != 0) report_and_exit(report, errno);
  // Whatever another part of the caller opened without close-on-exec.
  close_from(3, report - 1);
  close_from(report + 1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.path, s.argv, s.envp);
  report_and_exit(report, errno);
}

[[noreturn]] void keeper(const KeptStart& s, int report, pid_t caller) {
  // All signals stay blocked (as the caller forked) until the program runs.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  ::setsid();
  // Its own name in process lists, instead of the caller's.
  ::prctl(PR_SET_NAME, "quorvallen-keep");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigfillset(&stop.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  // The caller may have ended before the parent-death signal was set.
  if (::getppid() != caller) ::_exit(127);

  pid_t pid = ::fork();
  if (pid == 0) program(s, report);
  if (pid < 0) report_and_exit(report, errno);
  // The program does the same; whichever comes first, -pid is its group.
  ::setpgid(pid, pid);
  g_program = pid;
  // The pipes are the program's alone now, and the report pipe ends with its
  // exec.
  close_from(0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(-1, &status, 0);
    if (r == pid) {
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      g_status = status;
      g_reaped = 1;
      break;
    }
    if (r < 0 && errno == ECHILD) break;
  }
  sweep(pid);
  exit_as(g_status);
}

// The signal an inner guard gets when the outer one has ended.
constexpr int kOuterGuardLost = SIGUSR2;

// The guard of guard_this_process: waits for the application, passes on the
// stop signals another process sends, reaps what was re-parented to it, and
// once the application has ended kills everything left and ends as it did.
// An inner guard (`outer` its parent's id) kills the application when its
// outer guard has been killed.
[[noreturn]] void guard(pid_t app, pid_t outer = 0) {
  // A name of its own, so that killing the application by its name leaves
  // the guard to clean up after it.
  ::prctl(PR_SET_NAME, "qv-guard");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The descriptors are the application's to close.
  close_from(3);
  g_program = app;
  sigset_t waited;
  sigemptyset(&waited);
  // An ignored signal is dropped rather than waited for: the starter may
  // have ignored any of them (SIGCHLD was set before the fork).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, kOuterGuardLost}) {
    ::sigaction(sig, &dfl, nullptr);
    sigaddset(&waited, sig);
  }
  while (!g_reaped) {
    siginfo_t info{};
    int sig = ::sigwaitinfo(&waited, &info);
    if (sig == kOuterGuardLost) {
      // Sent by anyone else, it means nothing.
      if (outer > 0 && ::getppid() != outer) ::kill(app, SIGKILL);
    } else if (sig == SIGCHLD) {
      int status = 0;
      pid_t r;
      while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
        if (r == app) {
          g_status = status;
          g_reaped = 1;
        }
    } else if (sig > 0 && (info.si_code == SI_USER || info.si_code == SI_QUEUE)) {
      // Sent to the process its starter knows. One the terminal sends
      // reaches the whole group, the application included.
      ::kill(app, sig);
    }
  }
  settle();
  sweep(0);
  exit_as(g_status);
}

// Kills every process whose environment marks it as started by one of the
// application's terminal panes; answers whether there was any.
bool kill_tagged(const char* needle, size_t length) {
  bool any = false;
  for_each_process([&](pid_t pid, const char* name) {
    if (!environment_has(name, needle, length)) return;
    ::kill(pid, SIGKILL);
    any = true;
  });
  return any;
}

// The sweeper of start_sweeper: once the application has ended, however it
// ended (its end of the pipe `watch` closes with it), kills what its
// terminal panes started. The guard does the same for what was re-parented
// to it, but when the guard itself is killed outright (it is the process the
// application's starter knows), the panes' servers and jobs that ignore the
// terminal's hang-up would be left to nobody.
[[noreturn]] void sweeper(int watch, const char* needle, size_t length) {
  ::prctl(PR_SET_NAME, "qv-sweep");
  // Out of the application's group, which may be killed whole; and a stop
  // sent to it is the application's to take: this ends after it.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &ign, nullptr);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_from(0, watch - 1);
  close_from(watch + 1);
  char byte;
  while (::read(watch, &byte, 1) < 0 && errno == EINTR) {
  }
  // The panes' processes see their terminals hang up as the application's
  // end closes them; they get the moment a closed pane gives them.
  timespec grace{0, 300'000'000};
  ::nanosleep(&grace, nullptr);
  for (int round = 0; round < kSweepRounds && kill_tagged(needle, length); ++round) {
    timespec pause{0, kSweepPauseNs};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

// Starts the sweeper as a child of the application, which holds the write
// end of its pipe (closed on exec, so no program started keeps it open).
void start_sweeper() {
  // "\0NAME=", the application's id and a dot: the start of every tag.
  // Made before the fork, while the application has one thread.
  char needle[64];
  int length = std::snprintf(needle, sizeof needle, "%c%s=%d.", '\0', kTerminalTagVariable,
                             static_cast<int>(::getpid()));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof needle) return;
  int watch[2];
  if (::pipe2(watch, O_CLOEXEC) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(watch[1]);
    sweeper(watch[0], needle, static_cast<size_t>(length));
  }
  ::close(watch[0]);
  if (pid < 0) ::close(watch[1]);
}

}  // namespace

Kept start_kept(const KeptStart& start) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t caller = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    keeper(start, report[1], caller);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {-1, fork_error};
  }
  // Nothing arrives once the program has been executed; an errno when not.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof error)) return {pid, 0};
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {-1, error};
}

}  // namespace qv::proc::detail

namespace qv::proc {

void guard_this_process() {
  const pid_t outer = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  // A SIGCHLD the starter ignored would reap the application unseen by the
  // guard; the application keeps the starter's setting.
  struct sigaction dfl {
  }, chld{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, &chld);
  // Two guards, one inside the other. What leaves the application's panes
  // is re-parented to the inner one; the outer one, the process its
  // starter knows, may be killed outright, and the inner one then kills the
  // application and what it was left. When the inner one is killed, what it
  // held goes to the outer one, which does the same.
  pid_t pid = ::fork();
  if (pid > 0) detail::guard(pid);
  pid_t parent = outer;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, detail::kOuterGuardLost);
    if (::getppid() != outer) ::raise(SIGKILL);
    const pid_t inner = ::getpid();
    // Out of the starter's process group, which may be killed whole; the
    // application goes back into it, where the terminal's signals reach it.
    const pid_t group = ::getpgrp();
    ::setpgid(0, 0);
    pid = ::fork();
    if (pid > 0) detail::guard(pid, outer);
    if (pid == 0) parent = inner;
    // With no inner guard, this process goes on as the application.
    if (pid < 0) pid = 0;
    ::setpgid(0, group);
  }
  ::sigaction(SIGCHLD, &chld, nullptr);
  if (pid == 0) {
    // The guard's end by any means but the application's own: whoever
    // killed the process its starter knows meant the application.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::raise(SIGKILL);
    detail::start_sweeper();
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace qv::proc
