// The one open project map: its watcher session, behind one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "map/cache_store.h"
#include "map/fswatch.h"

namespace qv {

// What an open map keeps: the file-system watcher (dropping it ends the
// map's watcher thread) and the generation of the map_open that made it.
struct MapSession {
  std::unique_ptr<FsWatcher> watcher;
  uint64_t generation = 0;
};

// Generations are the order in which the page sent map_open and map_close,
// so a close or an open that is carried out late never undoes a newer one.
class MapState {
 public:
  MapState() = default;
  MapState(const MapState&) = delete;
  MapState& operator=(const MapState&) = delete;
  // Ends the open map and waits for every watcher thread this state started
  // (each writes its parses back as it ends), so none outlives what it uses.
  ~MapState();

  // A watcher thread, and whether it has finished its work (joining it then
  // does not wait).
  struct WatchThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::mutex mu;
  std::optional<MapSession> session;
  uint64_t newest_open = 0;   // generation of the newest map_open begun
  uint64_t newest_close = 0;  // generation of the newest map_close carried out
  // Where the parse cache of a project opened as the map is kept between
  // runs; unset, every map_open starts from an empty cache in memory.
  std::function<std::optional<ParseCacheStore>(const std::string& root)> parse_cache_store;
  // The watcher threads started and not yet joined; those that have ended
  // are joined as the next one starts.
  std::vector<WatchThread> watch_threads;
};

}  // namespace qv
