// A recursive file-system watcher on inotify: one watch per folder, none in
// skip-listed folders (dependencies, build output, caches), new folders
// watched as they appear. It posts what it sees into an event queue that
// the map's watcher thread reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qv {

enum class FsEventKind { kAccess, kCreate, kModify, kRemove, kAny, kOther };

// One notification: an event with the absolute paths it concerns (each
// beginning with the watched root as given), or an error of the watcher.
struct FsMessage {
  FsEventKind kind = FsEventKind::kOther;
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> error;
};

// An unbounded queue of messages that the watcher closes when it stops.
class FsEventQueue {
 public:
  enum class Wait { kMessage, kTimeout, kClosed };

  void push(FsMessage m);
  void close();
  // Takes the next message, waiting until the deadline (forever without
  // one). Messages already queued are still handed out after close().
  Wait pop(FsMessage& out,
           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FsMessage> items_;
  bool closed_ = false;
};

class FsWatcher {
 public:
  // Starts the watcher's thread; the error text when inotify is unavailable.
  static Result<std::unique_ptr<FsWatcher>> create(std::shared_ptr<FsEventQueue> queue);
  // Stops the thread and closes the queue.
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches root and every folder below it that is not skip-listed, without
  // following symbolic links. Fails when root cannot be watched or when the
  // system's limit on watches is reached.
  Status watch(const std::filesystem::path& root);

  // Adds a folder the watch passed over (a skip-listed folder that holds
  // sources after all) and every folder below it that is not skip-listed,
  // unless the folder has its watch already.
  // Callable from any thread for as long as the watcher lives; false once
  // it has gone or when the system's limit on watches is reached.
  using TreeAdder = std::function<bool(const std::filesystem::path& dir)>;
  TreeAdder tree_adder() const;

  // Waits, at most `limit`, until every change the system has reported so
  // far is in the queue, so that a reader who then takes what the queue
  // holds misses no change made before the call (changes that keep coming
  // after it are not waited for). False when the limit ran out first (the
  // watcher has stopped, or could not keep up).
  bool settle(std::chrono::milliseconds limit) const;

  // Adds one folder, not what lies below it: for whoever lists folders
  // anyway (a map build) to watch each just before listing it, while
  // watch() runs on another thread. Callable from any thread, also at the
  // same time as watch() and for folders it adds too; false once the
  // watcher has gone or when the folder cannot be watched.
  using FolderAdder = std::function<bool(const std::filesystem::path& dir)>;
  FolderAdder folder_adder() const;

  struct Impl;

 private:
  explicit FsWatcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The message for a full watch table, also posted as the watcher's error
// when a new folder cannot be watched.
extern const char* const kWatchLimitMessage;

}  // namespace qv
