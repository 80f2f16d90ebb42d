// The open map: map_open builds a project's map and follows the folder,
// handing every rebuilt map to a callback; map_close stops that.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "map/build.h"
#include "map/fswatch.h"
#include "map/state.h"

namespace qv {

// How long the folder must stay quiet before a rebuild.
inline constexpr std::chrono::milliseconds kMapQuietPeriod{350};

// Whether a changed path can alter the map: under root, not in a skip-listed
// folder, and a source file, a package.json / tsconfig.json / jsconfig.json,
// or a name without a dot (a folder).
bool is_relevant_change(const std::filesystem::path& root, const std::filesystem::path& path);

// Receives each rebuilt map as JSON text, on the watcher thread; released
// when the watcher ends.
using MapUpdateFn = std::function<void(const std::string& map_json)>;

struct SharedCache {
  std::mutex mu;
  ParseCache cache;
};

// The watcher thread's body: waits for the folder to be quiet after a
// relevant change, rebuilds and sends the map; ends when the queue closes.
void map_watch_loop(std::shared_ptr<FsEventQueue> events, std::filesystem::path root,
                    std::shared_ptr<SharedCache> cache, MapUpdateFn on_update, uint64_t max_files);

// map_open with the generation of the call (the order in which it was sent).
// Answers the map's JSON text, or a message.
Result<std::string> map_open(MapState& state, const std::string& root, uint64_t max_files,
                             MapUpdateFn on_update, uint64_t generation);
// map_close of the given generation: ends every map opened before it.
void map_close(MapState& state, uint64_t generation);

}  // namespace qv
