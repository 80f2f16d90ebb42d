// The parse cache kept between runs: one file per project in the data
// folder, so that the application's map and the agent tools server's map,
// each in its own process, start from the parses an earlier run made. The
// file is only a hint: one that is damaged, of another format or version,
// or of another project is ignored, and every entry is still checked
// against the file's size, modification and status-change times and inode
// before it is used.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "map/build.h"

namespace qv {

// Bumped whenever the layout below or what parse_source_file yields changes,
// so an older file is never read as current.
inline constexpr uint32_t kParseCacheFormat = 20;

// The cache's bytes: a header naming the format, the application's version,
// the project root, the files git tracked with the stamp of the index they
// were listed from (when given) and where each entry ends, the entries, and
// a CRC-32 of all that before it. The ends let a reader take the entries
// side by side.
std::string encode_parse_cache(std::string_view root, const ParseCache& cache,
                               const TrackedFiles* tracked = nullptr);

// The entries of `bytes`, or nothing when they are not a whole, well-formed
// cache of this format and version for `root`. With `keep`, which must keep
// `bytes` valid, the entries' symbols are checked but left in `bytes` (see
// StoredSymbols); without it they are copied out. `tracked`, when given,
// receives the stored list of tracked files (none when there is none).
std::optional<ParseCache> decode_parse_cache(std::string_view bytes, std::string_view root,
                                             std::shared_ptr<const void> keep = nullptr,
                                             std::optional<TrackedFiles>* tracked = nullptr);

// One project's stored cache.
class ParseCacheStore {
 public:
  // The store of `root` in the data folder: map-cache/<project key>.bin,
  // keyed by the root with its links resolved, as both processes see it.
  static ParseCacheStore for_project(const std::filesystem::path& root);
  ParseCacheStore(std::filesystem::path file, std::string root)
      : file_(std::move(file)), root_(std::move(root)) {}

  // The stored entries; empty when there are none or they cannot be trusted.
  // `tracked`, when given, receives the stored list of tracked files.
  ParseCache load(std::optional<TrackedFiles>* tracked = nullptr) const;

  // The index stamp of the stored list of tracked files, read from the head
  // of the file alone (so unchecked: a hint of what load() will give).
  std::optional<GitIndexStamp> stored_index_stamp() const;

  // Replaces the stored copy with `cache` (and `tracked`, when given): a
  // private file (0600) written aside and renamed into place, in a folder
  // only its owner may enter (0700). A folder owned by another user, or
  // that is not a folder, is refused.
  Status save(const ParseCache& cache, const TrackedFiles* tracked = nullptr) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string root_;
};

// A project's parse cache together with its stored copy: the first build
// starts from what the store holds, and the owner saves when it chooses (a
// save is a whole rewrite, so owners save once things are quiet, not after
// every build). Without a store the cache lives in memory only.
class ProjectParseCache {
 public:
  explicit ProjectParseCache(std::optional<ParseCacheStore> store = std::nullopt)
      : store_(std::move(store)) {}

  // Starts reading the stored copy on a thread of its own, for the first
  // build to take once it has walked the tree; that build starts it itself
  // when it is not under way. Nothing once the copy is read.
  void start_loading();

  // build_project_map with this cache (`tracked_skipped` as there).
  ProjectMap build(const std::filesystem::path& root, uint64_t max_files,
                   std::vector<std::string>* tracked_skipped = nullptr);

  // build() as the map's JSON text, and the text after changes at `paths`
  // since the last build, where only what they touch is looked at again
  // (MapTracker's build_json and update_json with this cache).
  void build_json(const std::filesystem::path& root, uint64_t max_files, std::string& out,
                  std::vector<std::string>* tracked_skipped = nullptr,
                  const MapTracker::FolderListed& on_folder = {});
  void update_json(const std::filesystem::path& root, uint64_t max_files,
                   const std::vector<std::filesystem::path>& paths, std::string& out,
                   std::vector<std::string>* tracked_skipped = nullptr);
  // The same as a map (MapTracker::update with this cache; `previous` as
  // there).
  ProjectMap update(const std::filesystem::path& root, uint64_t max_files,
                    const std::vector<std::filesystem::path>& paths,
                    std::vector<std::string>* tracked_skipped = nullptr,
                    ProjectMap* previous = nullptr);

  // Whether the last map holds files at `path` or below it (absolute).
  bool maps_at_or_below(const std::filesystem::path& root,
                        const std::filesystem::path& path) const {
    return tracker_.maps_at_or_below(root, path);
  }

  // The repository's files the last map depends on (MapTracker::git_files).
  std::vector<std::filesystem::path> git_files() const { return tracker_.git_files(); }

  // MapTracker::keep_texts and MapTracker::askers_indexer.
  void keep_texts() { tracker_.keep_texts(); }
  std::function<void()> askers_indexer() { return tracker_.askers_indexer(); }

  // Whether the cache holds parses (or a list of tracked files) that its
  // stored copy lacks.
  bool unsaved() const { return unsaved_; }

  // Writes the cache to its store when unsaved. Even a failed write clears
  // the mark, so a folder that cannot be written is not retried until the
  // next change.
  Status save();

  const ParseCache& entries() const { return *cache_; }

  // The stages of the last full build (MapTracker::last_stages).
  const MapBuildStages& last_stages() const { return tracker_.last_stages(); }

 private:
  // For the first build: starts reading the stored copy unless that is
  // under way, and answers what hands it over to the cache once the walk is
  // done (nothing after the first build or without a store). `was_empty`
  // receives whether the cache was empty as the build starts from it.
  MapTracker::CacheFill first_fill(bool& was_empty);
  // Marks the cache unsaved when a build has just listed the tracked files.
  void note_tracked_files();

  struct Stored {
    ParseCache entries;
    std::optional<TrackedFiles> tracked;
  };
  std::optional<ParseCacheStore> store_;
  std::future<Stored> loading_;  // the stored copy being read
  // Apart, so that the tracker's hold on it outlives a move of this object.
  std::unique_ptr<ParseCache> cache_ = std::make_unique<ParseCache>();
  MapTracker tracker_;
  bool loaded_ = false;
  bool unsaved_ = false;
};

}  // namespace qv
