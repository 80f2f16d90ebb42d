// The agent tools server's watch of its project: the open map's watcher,
// set up on a thread of its own from the server's start, so that it is in
// place before the first build reads the tree, and every call after that
// answers from the tree as it is.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "map/fswatch.h"

namespace qv {

// How long a call waits at most for the watcher to post what the system
// reported before the call (a loaded machine may not run its thread at
// once); nothing is waited for when nothing was reported.
inline constexpr std::chrono::milliseconds kWatchSettleLimit{500};

class ProjectWatch {
 public:
  // Starts setting up the watch of `root` (every folder below it that is
  // not skip-listed).
  explicit ProjectWatch(std::filesystem::path root);
  ~ProjectWatch();
  ProjectWatch(const ProjectWatch&) = delete;
  ProjectWatch& operator=(const ProjectWatch&) = delete;

  // Waits for the set-up; false when the watch could not be made (no
  // inotify, or the system's limit on watches), `why` then says why.
  bool ready(std::string* why = nullptr);

  enum class Taken { kNone, kChanges, kLost };
  // The paths (absolute) of the changes since the last call that can alter
  // the map (see changes_of; `mapped` answers where the map holds files or
  // looked on disk), once the watcher has posted what the system reported
  // until now. kLost when the watcher failed or overflowed its limit since:
  // a change may have gone unseen, and the watch is no help any more.
  Taken take(const std::vector<std::string>& tracked_skipped,
             const std::function<bool(const std::filesystem::path&)>& mapped,
             std::vector<std::filesystem::path>& out);

  // Also watches the skip-listed folders that a build mapped (`ids`, below
  // the root) because git tracks them; false when the system's limit on
  // watches stops it.
  // The folders of `git_files` (the repository's files the map depends on,
  // MapTracker::git_files) are watched too.
  bool follow(const std::vector<std::string>& ids,
              const std::vector<std::filesystem::path>& git_files = {});

 private:
  std::filesystem::path root_;
  std::shared_ptr<FsEventQueue> events_;
  std::unique_ptr<FsWatcher> watcher_;
  std::string failure_;
  std::thread setup_;
  bool joined_ = false;
};

}  // namespace qv
