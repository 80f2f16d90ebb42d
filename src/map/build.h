// The map build: walk a project folder, parse its source files (in parallel,
// reusing the parse of every file unchanged since the previous build with the
// same cache) and hand them to the module graph. A plain function of the
// root, the file limit and a cache, so the agent tools server can call it in
// its own process as the desktop application does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "map/graph.h"
#include "map/languages.h"
#include "map/model.h"

namespace qv::walk {
class PathRules;
}

namespace qv {

// Files larger than this are left out of the map.
inline constexpr uint64_t kMaxMappedFileBytes = 1'000'000;

struct ParseCacheEntry {
  ParsedFile parsed;
  int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  uint64_t size = 0;
  // The file's inode: a file replaced by another of the same size and time
  // (a rename over it) is parsed again.
  uint64_t inode = 0;
  SourceLanguage language = SourceLanguage::kTypeScript;
  // The last status change, nanoseconds since the epoch: unlike the
  // modification time no one can set it back, so a file rewritten in place
  // with its size and time restored (cp -p, touch -r, tar, rsync) is parsed
  // again.
  int64_t changed_ns = 0;
};

// File id -> the parse of the file as the last build saw it. A build needs
// its cache to itself for its whole run.
using ParseCache = std::unordered_map<std::string, ParseCacheEntry>;

// A git index file as the file system describes it. Git replaces its index
// whole (a new file renamed into place) whenever it changes, so an equal
// stamp means the same index and the same list of tracked files.
struct GitIndexStamp {
  std::string file;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const GitIndexStamp&) const = default;
};

// What a full build needs of the files git tracks below the root, as listed
// from the index of `index`: the tracked source files outside hidden
// folders, and every other tracked path that runs through a skip-listed
// folder, cut after the last such folder (its "/" kept). Paths below the
// root, each ended by a NUL.
struct TrackedFiles {
  GitIndexStamp index;
  std::string paths;
  bool operator==(const TrackedFiles&) const = default;
};

// `git ls-files -z` output (paths below the root) cut down to what
// TrackedFiles keeps.
std::string tracked_paths_for_map(std::string_view listing);

// Never fails: a missing root gives an empty map, unreadable files are left
// out. After the call the cache holds exactly the files of this map.
// `tracked_skipped`, when given, receives the skip-listed folders (ids) that
// were mapped all the same because git tracks files under them.
ProjectMap build_project_map(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache,
                             std::vector<std::string>* tracked_skipped = nullptr);

// Where the wall time of a full build went, in milliseconds (the map's
// bench prints it). Reading and parsing share their stage, so their own
// times are the CPU time of the threads that did them, summed: wall time
// per thread would also count the time a thread waited for a core.
struct MapBuildStages {
  double walk = 0;                       // the walk, an lstat of every source file, what git tracks
  double cache_wait = 0;                 // the wait after the walk for the stored cache's entries
  double parse = 0;                      // the files the cache did not hold read and parsed
  double read_cpu = 0;                   // of that, the reading, CPU summed over threads
  double parse_cpu = 0;                  // of that, the parsing, CPU summed over threads
  double parse_cpu_by_language[5] = {};  // parse_cpu by SourceLanguage
  double cache = 0;                      // the cache brought up to this build's files
  double context = 0;                    // configuration files read, the Rust module index
  double link = 0;                       // every import resolved
  double text = 0;                       // the map, or its JSON text
  // Minor page faults (fresh memory touched, the main cost of a start in a
  // new process on some machines) of the walk, of reading and parsing with
  // the cache's update, of the resolve context with the link, and of the text.
  long walk_faults = 0, parse_faults = 0, link_faults = 0, text_faults = 0;
};

// A project's map kept between builds, so that a change costs what it
// touches: after a full build it remembers the walk's rules, the module
// graph and what git said, and update() looks again only at the paths that
// changed. Every map it gives equals a full build of the tree as it is
// then. It keeps pointers into the cache it builds with: use it with one
// cache, and change that cache only through it.
class MapTracker {
 public:
  MapTracker();
  ~MapTracker();
  MapTracker(MapTracker&&) noexcept;
  MapTracker& operator=(MapTracker&&) noexcept;

  // Called, when given, once the walk is done and before `cache` is first
  // read: a start fills the cache from its stored copy while the tree is
  // walked, and hands over the loaded entries here (and the stored list of
  // tracked files, through keep_tracked_files).
  using CacheFill = std::function<void()>;

  // Called, when given, from the walk's threads with each folder a full
  // build enters, just before its names are read: the open map watches
  // each folder there, so that nothing changed while the build runs goes
  // unseen although the watch is set up beside the build.
  using FolderListed = std::function<void(const std::filesystem::path& dir)>;

  // The whole tree walked, every configuration file read, every import
  // resolved (see build_project_map).
  ProjectMap build(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                   std::vector<std::string>* tracked_skipped = nullptr,
                   const CacheFill& fill_cache = {});

  // The map after changes at `paths` (absolute, below root; a folder's path
  // stands for everything below it) since the last build. Only those paths
  // are walked and parsed again and only the imports they can alter are
  // resolved again. A full build is made instead when there is no earlier
  // one, the last was cut at the file limit, or a change may alter what
  // the walk or the resolution reads beyond single files (ignore files,
  // package.json, tsconfig/jsconfig files, Cargo.toml, the root itself, a
  // skip-listed folder that git tracks).
  // `previous`, when given, is the map this tracker's last build or update
  // gave: the new one is made from it where the change did not touch it
  // (see ModuleGraph::patch_map), and it is left emptied.
  ProjectMap update(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                    const std::vector<std::filesystem::path>& paths,
                    std::vector<std::string>* tracked_skipped = nullptr,
                    ProjectMap* previous = nullptr);

  // The same two as the map's JSON text (project_map_to_json of the map),
  // written into `out` (see ModuleGraph::map_json) anew only where a file
  // or what it imports changed since the last text; `changed` receives the
  // map's "changed" list.
  void build_json(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                  std::string& out, std::vector<std::string>* tracked_skipped = nullptr,
                  std::vector<std::string>* changed = nullptr, const CacheFill& fill_cache = {},
                  const FolderListed& on_folder = {});
  void update_json(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                   const std::vector<std::filesystem::path>& paths, std::string& out,
                   std::vector<std::string>* tracked_skipped = nullptr,
                   std::vector<std::string>* changed = nullptr);

  // Whether the last map holds files at `path` or below it (absolute), or
  // an import found or missed a file there on disk, or the map depends on
  // what is there otherwise: the index of the repository (what git tracks
  // decides which ignored files and skip-listed folders are mapped), its
  // info/exclude file, or a ".git" that makes a folder a repository.
  bool maps_at_or_below(const std::filesystem::path& root, const std::filesystem::path& path) const;

  // The index and info/exclude files of the repository the last build was
  // in (none outside one): a watcher watches their folders, which may lie
  // outside the root (a worktree), and names them among the changes.
  std::vector<std::filesystem::path> git_files() const;

  // build_json writes the map's text without keeping each file's text, and
  // a build does not index what each file's imports asked, so that the
  // first map of a start is answered sooner; this keeps the texts (the
  // files' as they stand now) for the texts that follow and makes that
  // index, as update and update_json do from their first call.
  void keep_texts();

  // What makes the index of what each file's imports asked (see
  // keep_texts), ahead of the first update, on any thread: it touches only
  // what this tracker's last build made, so the tracker must make no build
  // or update until it has returned (whereas maps_at_or_below may run
  // meanwhile). Nothing to do before a build.
  std::function<void()> askers_indexer();

  // The stages of the last full build (zero before the first).
  const MapBuildStages& last_stages() const { return stages_; }

  // What git tracked at the last full build that asked it or was handed a
  // list (none before, outside a repository, or when git failed). A full
  // build asks git only when the index's stamp differs from this list's.
  const std::optional<TrackedFiles>& tracked_files() const { return tracked_; }
  // A list kept elsewhere (a stored cache) for the next full build to use
  // while the index is unchanged. `stamp_ahead` tells a build, before its
  // cache fill hands the list over, that the list will be of that index,
  // so that it does not start git meanwhile.
  void keep_tracked_files(std::optional<TrackedFiles> tracked) { tracked_ = std::move(tracked); }
  void expect_tracked_files(std::optional<GitIndexStamp> stamp_ahead) {
    expected_ = std::move(stamp_ahead);
  }
  // Whether a build has asked git since the last call (the list may differ
  // from a stored one).
  bool take_tracked_files_asked() { return std::exchange(tracked_asked_, false); }

 private:
  struct Outcome {
    bool truncated = false;
    uint64_t took_ms = 0;
    std::vector<std::string> changed;
    bool whole = false;  // built afresh
  };
  Outcome full(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
               std::vector<std::string>* tracked_skipped, const CacheFill& fill_cache = {},
               const FolderListed& on_folder = {});
  Outcome follow(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                 const std::vector<std::filesystem::path>& paths,
                 std::vector<std::string>* tracked_skipped);
  Outcome update_paths(const std::filesystem::path& root, uint64_t max_files, ParseCache& cache,
                       const std::vector<std::filesystem::path>& paths,
                       std::vector<std::string>* tracked_skipped);

  struct Memory;
  std::unique_ptr<Memory> m_;
  MapBuildStages stages_;
  std::optional<TrackedFiles> tracked_;
  std::optional<GitIndexStamp> expected_;
  bool tracked_asked_ = false;
  // The text a full build is to write (build_json's), readied on another
  // thread once the cache is filled.
  std::string* text_ahead_ = nullptr;
  std::future<void> readying_;
};

// The file id of path below root ("" for root itself), or none when path
// does not lie under root (compared by whole components). Within each name
// "%", "\\" and bytes outside well-formed UTF-8 are written as "%XX".
std::optional<std::string> relative_slash_path(const std::filesystem::path& root,
                                               const std::filesystem::path& path);

// The file id of a slash path below the root as its names stand on disk
// (escaped as relative_slash_path escapes them), and the names on disk of a
// file id (its escapes undone): a file whose name holds "%" has an id that
// is not its path.
std::string file_id_of_path(std::string_view path);
std::string file_id_path(std::string_view id);

}  // namespace qv
