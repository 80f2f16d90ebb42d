// The one way the core runs an outside program to completion and collects
// what it printed: git, the checks, the organizer, the agent registration
// and the tool probes all go through `run`.
//
// What every run gets:
// - No terminal: the child starts a session of its own (setsid), so it has
//   no controlling terminal to prompt on and is the leader of its own
//   process group.
// - Standard input from /dev/null, or a pipe that is fed `stdin_data` and
//   then closed.
// - Standard output and standard error on two pipes that are drained
//   together (poll), so a child that fills one while we wait on the other
//   never deadlocks.
// - Only descriptors 0, 1 and 2 reach the child; every other descriptor of
//   the application is closed in it, whatever its close-on-exec flag.
// - PATH: the enriched PATH (envpath.h) unless `use_enriched_path` is false,
//   in which case the application's own environment is passed unchanged.
// - The run ends when the child has exited: its pipes are read for a short
//   grace period after that (what it wrote just before it exited), then
//   closed, so a background process it left holding them (`sleep 30 &`)
//   does not hold up the caller. With `kill_group_after_exit` that process
//   group is then killed too, so such a process does not outlive the run.
// - An optional cap on what is kept of each stream: past it the middle is
//   dropped, keeping the first and the last part on whole lines, while the
//   byte counts still count everything the child wrote.
// - An optional deadline, counted from the start. When it passes, the child
//   is killed (SIGKILL) through a pidfd, so a reused process id is never hit;
//   with `kill_group` the child's whole process group goes too, so
//   grandchildren it started do not linger. `run` then returns at once with
//   `timed_out` set; it does not wait for a descendant that left the group.
//
// - Optionally tied to the caller (`tie_to_caller`): the child runs under a
//   keeper process (keeper.h) that ends everything the child starts when the
//   child exits, at the deadline, at a stop, and when the application ends
//   however it ends, SIGKILL included.
// - Optionally stopped from another thread (`stop`), as at a deadline.
// - Optionally each piece of output as it arrives (`on_output`), for callers
//   that read more than the cap keeps.
//
// `run` blocks the calling thread; call it from a blocking-pool task or a
// thread of its own. It is safe to call from many threads at once. The child
// is reaped by pid, so nothing else in the process may reap with
// waitpid(-1, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv::proc {

// Stops runs from another thread: every run given it ends as at its
// deadline once `stop` is called. Thread-safe; stopping twice is harmless.
class Stopper {
 public:
  Stopper();
  ~Stopper();
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;
  void stop();
  bool stopped() const;
  // Readable once stopped.
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Spec {
  // A bare name is looked up over the enriched PATH (or, when
  // `use_enriched_path` is false, over the process PATH); a name holding '/'
  // is used as a path, a relative one taken from `cwd` when set, else from
  // the application's current folder. A bare name that is not found is
  // never run from the current folder.
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; the application's own when unset.
  std::optional<std::filesystem::path> cwd;
  // Variables set in the child, applied after PATH (so a PATH here wins).
  std::vector<std::pair<std::string, std::string>> env_set;
  // Variables removed from the child's environment.
  std::vector<std::string> env_unset;
  // Give the child the enriched PATH and look the program up over it.
  bool use_enriched_path = true;
  // Written to the child's standard input, which is then closed. Unset: the
  // child reads /dev/null.
  std::optional<std::string> stdin_data;
  // Killed this long after the start; unset: no deadline.
  std::optional<std::chrono::milliseconds> deadline;
  // On the deadline kill the child's whole process group, not only the child.
  bool kill_group = true;
  // Once the child has exited, kill what is left of its process group (a
  // server a test started, say).
  bool kill_group_after_exit = false;
  // Most bytes kept of each stream; unset: everything.
  std::optional<size_t> output_cap;
  // Run the child under a keeper that ends all it starts with the run and
  // with the application (see above); what is left of its group when it has
  // exited is always ended then.
  bool tie_to_caller = false;
  // Ends the run early when stopped; not owned.
  const Stopper* stop = nullptr;
  // Each piece of output as read, on the calling thread: 1 for standard
  // output, 2 for standard error; everything, whatever the cap keeps.
  std::function<void(int stream, std::string_view bytes)> on_output;
};

struct Output {
  // The exit status when the child exited, else -1.
  int exit_code = -1;
  // The signal that ended the child, else 0 (SIGKILL after a deadline).
  int signal = 0;
  // The deadline passed and the child was killed.
  bool timed_out = false;
  // The run was stopped and the child was killed.
  bool stopped = false;
  // Everything the child wrote, as bytes; up to the kill after a deadline.
  std::string out;
  std::string err;
  // How many bytes the child wrote to each stream, kept or not.
  uint64_t out_bytes = 0;
  uint64_t err_bytes = 0;

  // Exited by itself with status 0.
  bool success() const { return !timed_out && !stopped && signal == 0 && exit_code == 0; }
};

// Runs the program to its end (or the deadline) and collects its output.
// The only error is a program that could not be started, answered as
// "Could not start {program}: {reason}" with the program as given, for
// example "Could not start nosuchtool: No such file or directory". A child
// that ran and failed is not an error: read `exit_code` and `err`.
Result<Output> run(const Spec& spec);

// "Could not start {program}: {reason}".
std::string start_failure(std::string_view program, std::string_view reason);

}  // namespace qv::proc
