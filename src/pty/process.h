// The pseudo-terminal process layer: a child started as the leader of a new
// session on a terminal of its own, the master side of that terminal, and a
// handle that waits for the child and signals its process group.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "proc/keeper.h"

namespace qv {

// The variable that marks every process a session starts: start_pty puts
// it, with a value of that session's own, in the child's environment, which
// the child's descendants inherit wherever they go (a session of their own,
// a new parent once theirs has ended); the session's environment drops one
// inherited from elsewhere. The application's sweeper (proc/keeper.h) finds
// them by it too.
inline constexpr std::string_view kPtyTagVariable = proc::kTerminalTagVariable;

struct PtyCommand {
  // What execve runs: a path, or a name that is looked up nowhere.
  std::string exec_path;
  // The child's argument list, its first element included.
  std::vector<std::string> argv;
  // "NAME=value" entries.
  std::vector<std::string> env;
  // The folder to start in; empty keeps the application's own.
  std::string folder;
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// The master side of a session's terminal. Writes never block the caller:
// what the terminal cannot take at once waits in a queue that the session's
// reader flushes as the child drains its input.
class PtyMaster {
 public:
  PtyMaster(Fd master, Fd wake);

  // Writes every byte, or queues what the terminal cannot take yet. A
  // failure of the terminal itself answers its system error text.
  Status write(std::string_view bytes);
  Status resize(uint16_t cols, uint16_t rows);
  // Ends the reader's wait for output (the session is being closed).
  void cancel();
  // The child has ended: the reader reads what it wrote until then, then
  // says so (see output_read).
  void child_ended();
  // Blocks until the reader has read all the child wrote before it ended,
  // or has stopped.
  void wait_output_read();

  // Output flow control, counted in bytes of the text sent (the page hands
  // the terminal bytes and acknowledges them). The reader stops reading
  // while more than kHighWater bytes sent to the page are unacknowledged and goes on once
  // acknowledgements bring that below kLowWater; the child then waits on its
  // own write, as on any terminal. The gap between the two covers an
  // acknowledgement's round trip through the page at full speed, so a page
  // that keeps up never lets the reader wait; the high mark bounds what a
  // terminal that falls behind has still to work through.
  static constexpr int64_t kHighWater = 4 << 20;
  static constexpr int64_t kLowWater = 2 << 20;
  // The page has processed `total` bytes of the output since the start.
  // Totals rather than steps: the page may repeat an acknowledgement whose
  // reply is overdue, and a repeat or a late one never counts twice.
  void acknowledge_total(uint64_t total);

  // Used by the reader thread only.
  int fd() const { return master_.get(); }
  int wake_fd() const { return wake_.get(); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool has_queued() const { return queued_.load(std::memory_order_acquire); }
  // Writes what it can of the queue without blocking.
  void flush_queue();
  // Clears the wake signal.
  void drain_wake();
  // Counts bytes sent to the page.
  void sent(uint64_t bytes);
  bool output_paused() const { return paused_.load(std::memory_order_acquire); }
  bool child_has_ended() const { return child_ended_.load(std::memory_order_acquire); }
  // Tells wait_output_read that the output is read (or never will be).
  void output_read();

 private:
  Status write_now_locked(std::string_view& bytes);
  void wake();

  Fd master_;
  Fd wake_;  // eventfd: input queued, or cancelled
  mutable std::mutex mu_;
  std::deque<std::string> queue_;
  size_t queue_front_offset_ = 0;
  // Mirrors of state kept under mu_, read by the reader without the lock.
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> queued_{false};
  uint64_t sent_total_ = 0;          // under mu_
  uint64_t acknowledged_total_ = 0;  // under mu_
  std::atomic<bool> paused_{false};
  std::atomic<bool> child_ended_{false};
  bool output_read_ = false;  // under mu_
  std::condition_variable output_read_cv_;
};

// The child process: waited for by one thread, signalled by others. The
// child leads its own session and process group. It is reaped only when the
// last owner lets go, so until then the group id cannot name another group
// and signalling the group is always safe.
class PtyChild {
 public:
  // `tag_entry` is the "NAME=value" entry that marks the session's processes.
  PtyChild(pid_t pid, std::string tag_entry) : pid_(pid), tag_entry_(std::move(tag_entry)) {}
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // Blocks until the child has ended and answers its exit code
  // (128 + signal for a child ended by a signal, 1 for a child ended by
  // hang_up()), or nothing when waiting failed.
  std::optional<uint32_t> wait();
  // Hangs up every process group of the child's terminal session (its own,
  // the foreground group, the jobs of a shell), asks what the session's
  // processes started outside it to end (SIGTERM), and answers the
  // foreground group (or -1) for kill_groups().
  pid_t hang_up(int master_fd);
  // Kills the child's group, `foreground`, whatever else is still in the
  // child's session and what the session started outside it: whatever
  // ignored the hang-up. The caller holds the child until then, so it is
  // not reaped yet and its group and session ids are still its own.
  void kill_groups(pid_t foreground);
  // Kills the group at once and reaps the child (a session that could not
  // be completed).
  void kill_and_reap();

 private:
  pid_t pid_;
  std::string tag_entry_;
  std::mutex mu_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
  bool reaped_ = false;
  bool terminated_ = false;
};

struct StartedPty {
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyChild> child;
};

// Opens a terminal of the command's size and starts the command on it. A
// child that cannot be started is reaped and its reason answered (the
// system's text for the failed step).
Result<StartedPty> start_pty(const PtyCommand& command);

}  // namespace qv
