#include "map/session.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>
#include <unordered_set>

namespace qv {

bool is_relevant_change(const std::filesystem::path& root, const std::filesystem::path& path,
                        const std::vector<std::string>& tracked_skipped) {
  auto id = relative_slash_path(root, path);
  if (!id) return false;
  std::string_view rest = *id;
  std::string_view last;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (is_skipped_dir_name(seg)) {
      // The folder's id: the id up to the end of this segment.
      std::string_view folder = std::string_view(*id).substr(
          0, static_cast<size_t>(seg.data() + seg.size() - id->data()));
      if (std::find(tracked_skipped.begin(), tracked_skipped.end(), folder) ==
          tracked_skipped.end())
        return false;
    }
    if (slash == std::string_view::npos) {
      last = seg;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (language_for_path(*id)) return true;
  if (id->ends_with("package.json") || last == "Cargo.toml" || last == ".gitignore" ||
      last == ".ignore")
    return true;
  if ((last.starts_with("tsconfig") || last.starts_with("jsconfig")) && last.ends_with(".json"))
    return true;
  return last.find('.') == std::string_view::npos;
}

bool changes_of(const FsMessage& m, const std::filesystem::path& root,
                const std::vector<std::string>& tracked_skipped,
                const std::function<bool(const std::filesystem::path&)>& mapped,
                std::vector<std::filesystem::path>& out) {
  if (m.error || m.kind == FsEventKind::kAccess) return false;
  bool any = false;
  for (const auto& p : m.paths) {
    if (!is_relevant_change(root, p, tracked_skipped) && !mapped(p)) continue;
    out.push_back(p);
    any = true;
  }
  return any;
}

namespace {

bool qualifies(const FsMessage& m, const std::filesystem::path& root,
               const std::vector<std::string>& tracked_skipped, SharedCache& cache,
               std::vector<std::filesystem::path>& out) {
  return changes_of(
      m, root, tracked_skipped,
      [&](const std::filesystem::path& p) {
        std::lock_guard lock(cache.mu);
        return cache.cache.maps_at_or_below(root, p);
      },
      out);
}

// Writes the cache back to its store when it holds new parses; a failure
// is only reported, as the store is a help for the next start.
void save_cache(SharedCache& cache, const std::filesystem::path& root) {
  std::string failure;
  try {
    std::lock_guard lock(cache.mu);
    if (auto st = cache.cache.save(); !st.ok()) failure = st.error();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    std::fprintf(stderr, "quorvallen: could not keep the parse cache of %s: %s\n", root.c_str(),
                 failure.c_str());
}

}  // namespace

void map_watch_loop(std::shared_ptr<FsEventQueue> events, std::filesystem::path root,
                    std::shared_ptr<SharedCache> cache, MapUpdateFn on_update, uint64_t max_files,
                    FsWatcher::TreeAdder watch_more, FsWatcher::FolderAdder watch_folder,
                    size_t text_size) {
  // Here rather than before the opening map is answered: touching tens of
  // MiB of fresh memory would delay the first map by as long again.
  std::string text;
  text.reserve(text_size + text_size / 8);
  text.assign(text_size, '\0');
  {
    // The opening map's text was written without keeping each file's; an
    // update reuses those of the files it does not touch.
    std::lock_guard lock(cache->mu);
    cache->cache.keep_texts();
  }
  FsMessage m;
  // The skip-listed folders that the last build mapped, each watched from
  // the moment a build first maps it.
  std::vector<std::string> tracked;
  std::vector<std::filesystem::path> git_files;
  auto follow_tracked = [&] {
    {
      std::lock_guard lock(cache->mu);
      tracked = cache->tracked_skipped;
      git_files = cache->cache.git_files();
    }
    // The tree adder passes over a folder that has its watch: one removed
    // and made again (a checkout, a stash) is a new folder no watch covers.
    for (const std::string& f : tracked) watch_more(root / f);
    // Git replaces its index by renaming a new one into place: the folders
    // are watched, not the files. Each time, as a repository made anew has
    // new folders under the same names; a folder watched already keeps its
    // watch.
    for (const std::filesystem::path& f : git_files) watch_folder(f.parent_path());
  };
  follow_tracked();
  while (true) {
    // New parses are written back once the folder has been quiet for a
    // while, and when the watch ends.
    bool unsaved;
    {
      std::lock_guard lock(cache->mu);
      unsaved = cache->cache.unsaved();
    }
    auto first = unsaved ? events->pop(m, std::chrono::steady_clock::now() + kCacheSaveQuietPeriod)
                         : events->pop(m);
    if (first != FsEventQueue::Wait::kMessage) {
      save_cache(*cache, root);
      if (first == FsEventQueue::Wait::kClosed) return;
      continue;
    }
    std::vector<std::filesystem::path> paths;
    bool changed = qualifies(m, root, tracked, *cache, paths);
    // Every message restarts the quiet period; a steady stream postpones the
    // rebuild until it pauses.
    bool closed = false;
    while (true) {
      auto w = events->pop(m, std::chrono::steady_clock::now() + kMapQuietPeriod);
      if (w == FsEventQueue::Wait::kClosed) closed = true;
      if (w != FsEventQueue::Wait::kMessage) break;
      changed = qualifies(m, root, tracked, *cache, paths) || changed;
    }
    if (closed) return save_cache(*cache, root);
    if (!changed) continue;
    // Nothing may leave this thread: a failed rebuild keeps the last map
    // posted and says why on the standard error stream.
    try {
      {
        std::lock_guard lock(cache->mu);
        cache->cache.update_json(root, max_files, paths, text, &cache->tracked_skipped);
      }
      follow_tracked();
      // Nobody follows this map any more: the watcher's thread ends.
      if (!on_update(text)) return save_cache(*cache, root);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvallen: map rebuild of %s failed, keeping the last map: %s\n",
                   root.c_str(), e.what());
    }
  }
}

Result<std::string> map_open(MapState& state, const std::string& root, uint64_t max_files,
                             MapUpdateFn on_update, uint64_t generation) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec) || ec) return Err(root + " is not a folder");

  std::unique_ptr<FsWatcher> dropped;
  {
    std::lock_guard lock(state.mu);
    if (state.session && state.session->generation < generation) {
      dropped = std::move(state.session->watcher);
      state.session.reset();
    }
    state.newest_open = std::max(state.newest_open, generation);
  }
  dropped.reset();  // stops the old watcher outside the lock

  // The stored parses are read while the watch is set up.
  auto cache = std::make_shared<SharedCache>();
  if (state.parse_cache_store) cache->cache = ProjectParseCache(state.parse_cache_store(root));
  cache->cache.start_loading();

  // The watch is set up beside the opening build, and the build watches
  // each folder itself just before it reads it: a change made while the
  // build runs waits in the queue and causes a rebuild afterwards.
  auto events = std::make_shared<FsEventQueue>();
  auto created = FsWatcher::create(events);
  if (!created.ok()) return Err(created.error());
  std::unique_ptr<FsWatcher> watcher = std::move(*created);
  std::future<Status> watching;
  try {
    watching = std::async(std::launch::async, [&watcher, &root] { return watcher->watch(root); });
  } catch (const std::exception& e) {
    return Err(std::string("Could not start the map watcher: ") + e.what());
  }
  const FsWatcher::FolderAdder add_folder = watcher->folder_adder();

  std::string text;
  std::string failure;
  try {
    std::lock_guard lock(cache->mu);
    cache->cache.build_json(root, max_files, text, &cache->tracked_skipped,
                            [&add_folder](const std::filesystem::path& dir) { add_folder(dir); });
  } catch (const std::exception& e) {
    failure = std::string("The map build failed: ") + e.what();
  }
  if (const Status st = watching.get(); !st.ok()) return Err(st.error());
  if (!failure.empty()) return Err(failure);

  MapState::WatchThread watch{{}, std::make_shared<std::atomic<bool>>(false)};
  try {
    watch.thread = std::thread([events, root = std::filesystem::path(root), cache,
                                on_update = std::move(on_update), max_files,
                                adder = watcher->tree_adder(), folder = watcher->folder_adder(),
                                size = text.size(), ended = watch.ended]() mutable {
      map_watch_loop(std::move(events), std::move(root), std::move(cache), std::move(on_update),
                     max_files, std::move(adder), std::move(folder), size);
      ended->store(true, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    return Err(std::string("Could not start the map watcher: ") + e.what());
  }

  {
    std::lock_guard lock(state.mu);
    // Threads of maps that have ended are let go of here, so that a long
    // run of opens keeps none of them.
    std::erase_if(state.watch_threads, [](MapState::WatchThread& t) {
      if (!t.ended->load(std::memory_order_acquire)) return false;
      t.thread.join();
      return true;
    });
    state.watch_threads.push_back(std::move(watch));
    // A map_close or map_open sent after this call has already acted or
    // will: this map is not followed then.
    bool superseded = state.newest_close > generation || state.newest_open > generation ||
                      (state.session && state.session->generation > generation);
    if (superseded) {
      dropped = std::move(watcher);
    } else {
      if (state.session) dropped = std::move(state.session->watcher);
      state.session = MapSession{std::move(watcher), generation};
    }
  }
  dropped.reset();
  return text;
}

MapState::~MapState() {
  std::vector<WatchThread> threads;
  {
    std::lock_guard lock(mu);
    session.reset();  // drops the watcher: its thread's queue closes
    threads.swap(watch_threads);
  }
  for (WatchThread& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

void map_close(MapState& state, uint64_t generation) {
  std::unique_ptr<FsWatcher> dropped;
  {
    std::lock_guard lock(state.mu);
    state.newest_close = std::max(state.newest_close, generation);
    if (state.session && state.session->generation < generation) {
      dropped = std::move(state.session->watcher);
      state.session.reset();
    }
  }
}

}  // namespace qv
