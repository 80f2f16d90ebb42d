#include "map/session.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace qv {

bool is_relevant_change(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto id = relative_slash_path(root, path);
  if (!id) return false;
  std::string_view rest = *id;
  std::string_view last;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (is_skipped_dir_name(seg)) return false;
    if (slash == std::string_view::npos) {
      last = seg;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (language_for_path(*id)) return true;
  for (std::string_view name : {"package.json", "tsconfig.json", "jsconfig.json"})
    if (id->size() >= name.size() && std::string_view(*id).substr(id->size() - name.size()) == name)
      return true;
  return last.find('.') == std::string_view::npos;
}

namespace {

bool qualifies(const FsMessage& m, const std::filesystem::path& root) {
  if (m.error || m.kind == FsEventKind::kAccess) return false;
  return std::any_of(m.paths.begin(), m.paths.end(),
                     [&](const auto& p) { return is_relevant_change(root, p); });
}

}  // namespace

void map_watch_loop(std::shared_ptr<FsEventQueue> events, std::filesystem::path root,
                    std::shared_ptr<SharedCache> cache, MapUpdateFn on_update, uint64_t max_files) {
  FsMessage m;
  while (true) {
    if (events->pop(m) == FsEventQueue::Wait::kClosed) return;
    bool changed = qualifies(m, root);
    // Every message restarts the quiet period; a steady stream postpones the
    // rebuild until it pauses.
    while (true) {
      auto w = events->pop(m, std::chrono::steady_clock::now() + kMapQuietPeriod);
      if (w == FsEventQueue::Wait::kClosed) return;
      if (w == FsEventQueue::Wait::kTimeout) break;
      changed = changed || qualifies(m, root);
    }
    if (!changed) continue;
    std::string text;
    {
      std::lock_guard lock(cache->mu);
      text = project_map_to_json(build_project_map(root, max_files, cache->cache));
    }
    on_update(text);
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

  // The watch starts before the opening build, so a change made while the
  // build runs waits in the queue and causes a rebuild afterwards.
  auto events = std::make_shared<FsEventQueue>();
  auto created = FsWatcher::create(events);
  if (!created.ok()) return Err(created.error());
  std::unique_ptr<FsWatcher> watcher = std::move(*created);
  if (auto st = watcher->watch(root); !st.ok()) return Err(st.error());

  auto cache = std::make_shared<SharedCache>();
  std::string text;
  try {
    std::lock_guard lock(cache->mu);
    text = project_map_to_json(build_project_map(root, max_files, cache->cache));
  } catch (const std::exception& e) {
    return Err(std::string("The map build failed: ") + e.what());
  }

  try {
    std::thread(map_watch_loop, events, std::filesystem::path(root), cache, std::move(on_update),
                max_files)
        .detach();
  } catch (const std::exception& e) {
    return Err(std::string("Could not start the map watcher: ") + e.what());
  }

  {
    std::lock_guard lock(state.mu);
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
