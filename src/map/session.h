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
#include <vector>

#include "base/result.h"
#include "map/build.h"
#include "map/cache_store.h"
#include "map/fswatch.h"
#include "map/state.h"

namespace qv {

// How long the folder must stay quiet before a rebuild.
inline constexpr std::chrono::milliseconds kMapQuietPeriod{350};
// How long it must stay quiet after a rebuild before the parse cache is
// written back to its store: a burst of edits costs one write.
inline constexpr std::chrono::seconds kCacheSaveQuietPeriod{5};

// Whether a changed path can alter the map: under root, not in a skip-listed
// folder (unless that folder is one of `tracked_skipped`, the ids of those
// that the last build mapped because git tracks them), and a source file, a
// configuration file the build reads (package.json, tsconfig*.json,
// jsconfig*.json, Cargo.toml), an ignore file (.gitignore, .ignore), or a
// name without a dot (a folder).
bool is_relevant_change(const std::filesystem::path& root, const std::filesystem::path& path,
                        const std::vector<std::string>& tracked_skipped = {});

// Adds the paths of a watcher's message that can alter the map to `out`:
// the relevant changes (is_relevant_change) and those where `mapped` says
// the last map holds files or looked on disk (a moved or deleted folder,
// build output that appeared). False when there are none.
bool changes_of(const FsMessage& m, const std::filesystem::path& root,
                const std::vector<std::string>& tracked_skipped,
                const std::function<bool(const std::filesystem::path&)>& mapped,
                std::vector<std::filesystem::path>& out);

// Receives each rebuilt map as JSON text, on the watcher thread, and answers
// false once the page no longer listens; released when the watcher ends.
using MapUpdateFn = std::function<bool(const std::string& map_json)>;

struct SharedCache {
  std::mutex mu;
  ProjectParseCache cache;
  // The skip-listed folders the last build mapped (git tracks them).
  std::vector<std::string> tracked_skipped;
};

// The watcher thread's body: waits for the folder to be quiet after a
// relevant change, rebuilds and sends the map; ends when the queue closes.
// The skip-listed folders that a build maps are added to the watch through
// `watch_more`, the folder of the repository's index through `watch_folder`. Before the first wait
// it keeps the files' texts for updates to reuse (MapTracker::keep_texts) and readies the one
// buffer that every update's text is written over, for `text_size` bytes (the opening map's) and
// more, so that an update does not wait for fresh memory.
void map_watch_loop(std::shared_ptr<FsEventQueue> events, std::filesystem::path root,
                    std::shared_ptr<SharedCache> cache, MapUpdateFn on_update, uint64_t max_files,
                    FsWatcher::TreeAdder watch_more, FsWatcher::FolderAdder watch_folder,
                    size_t text_size);

// map_open with the generation of the call (the order in which it was sent).
// Answers the map's JSON text, or a message.
Result<std::string> map_open(MapState& state, const std::string& root, uint64_t max_files,
                             MapUpdateFn on_update, uint64_t generation);
// map_close of the given generation: ends every map opened before it.
void map_close(MapState& state, uint64_t generation);

}  // namespace qv
