// The one open project map: its watcher session, behind one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  std::mutex mu;
  std::optional<MapSession> session;
  uint64_t newest_open = 0;   // generation of the newest map_open begun
  uint64_t newest_close = 0;  // generation of the newest map_close carried out
  // Where the parse cache of a project opened as the map is kept between
  // runs; unset, every map_open starts from an empty cache in memory.
  std::function<std::optional<ParseCacheStore>(const std::string& root)> parse_cache_store;
};

}  // namespace qv
