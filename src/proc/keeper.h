// Starting a child under a keeper: a small process of our own, forked from
// the caller, that starts the program and makes sure nothing the program
// starts outlives the run or the caller.
//
//   caller thread --fork--> keeper (own session; PR_SET_PDEATHSIG; subreaper)
//                              --fork+exec--> program (leader of its own group)
//
// The keeper ends the program's process group, and every process that left
// that group but was re-parented to the keeper as a subreaper, with SIGKILL:
// - when the program has exited (a server a test started, say);
// - when it is sent SIGTERM, SIGINT or SIGHUP (a deadline or a stop);
// - when the thread that started it ends, which includes the caller's
//   process ending by any means, SIGKILL included (the parent-death signal).
// It then exits as the program did: with its exit status, or by its signal.
//
// Between fork and exec only async-signal-safe calls are made, so the
// caller may have any number of threads.
#pragma once

#include <sys/types.h>

namespace qv::proc::detail {

struct KeptStart {
  const char* path;   // the file to execute
  char* const* argv;  // ended by a null pointer
  char* const* envp;  // ended by a null pointer
  int in, out, err;   // become the program's descriptors 0, 1 and 2
  const char* cwd;    // the program's working folder; null: the caller's
};

// The keeper's process id once the program has been executed, or the errno
// of what failed (fork, the working folder, exec), the keeper then reaped.
struct Kept {
  pid_t pid = -1;
  int error = 0;
};

// Starts the keeper and through it the program. The calling thread must
// outlive the keeper: its end is taken for the caller's end.
Kept start_kept(const KeptStart& start);

}  // namespace qv::proc::detail

namespace qv::proc {

// The variable that marks what the application's terminal panes start (see
// pty/process.h): each value is the application's process id, a dot and a
// number of its own.
inline constexpr char kTerminalTagVariable[] = "QUORVALLEN_TERMINAL";

// Splits the application off before it starts anything: the process goes on
// as the application in a grandchild, and the original and the child between
// them stay behind as its guards (subreapers named "qv-guard"). What the
// application's processes leave is re-parented to the inner guard; when the
// outer one, the process the starter knows, is killed outright, the inner one
// kills the application and ends as below, and when the inner one is, what it
// held goes to the outer one. A guard passes the stop signals another
// process sends it on to the application, reaps what is re-parented to it,
// and once the application has ended, however it ended, gives what is left a
// second to end by itself, then kills every process left that the
// application started (a server a terminal put in a session of its own,
// say), and ends as the application did. The application dies with its
// guards. The application also starts a sweeper (named "qv-sweep"), which
// waits for the application's end and then kills every process marked by
// kTerminalTagVariable as one of its panes', for what leaves a pane after
// the guards are gone. Call while the process has one thread; returns in
// the application (also when no guard could be made).
void guard_this_process();

}  // namespace qv::proc
