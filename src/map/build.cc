#include "map/build.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "map/graph.h"
#include "map/parse.h"
#include "map/parse_arena.h"
#include "map/resolve.h"
#include "walk/walk.h"

namespace qv {

namespace {

// A source file the walk found. Its path is the root's joined with the
// names its id stands for (file_id_path): a start reads hardly any file, so
// the path is made only for those it reads.
struct WalkedFile {
  std::string id;
  int64_t modified_ns;
  SourceLanguage language;
  uint64_t size;
  uint64_t inode;
  int64_t changed_ns;
};

struct FileParse {
  bool present = false;   // false: the file could not be read
  bool reparsed = false;  // false: the cache entry stays as it is
  ParsedFile parsed;
};

// One name of a file id: "%", "\\" and every byte outside well-formed UTF-8
// as "%XX", so that ids stay valid text, distinct for distinct names and the
// same from build to build.
void append_escaped_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    const size_t n = b < 0x80 ? 1 : utf8_sequence_length(name, i);
    if (n == 0 || b == '%' || b == '\\') {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
      continue;
    }
    out.append(name.substr(i, n));
    i += n;
  }
}

// Of `folders` (paths below the root), those under which `listing` (git's
// NUL-separated paths of tracked files below the root) holds a file, in the
// order given.
std::vector<std::string> folders_with_tracked_files(std::string_view listing,
                                                    const std::vector<std::string>& folders) {
  std::unordered_set<std::string_view> wanted(folders.begin(), folders.end());
  std::unordered_set<std::string_view> found;
  for (std::string_view rest = listing; !rest.empty();) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view rel = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    for (size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1))
      if (wanted.count(rel.substr(0, slash))) found.insert(rel.substr(0, slash));
  }
  std::vector<std::string> out;
  for (const std::string& f : folders)
    if (found.count(f)) out.push_back(f);
  return out;
}

// Of the skip-listed folders (paths below root), those under which git tracks
// files. None outside a repository or when git cannot run: there the names
// are dependencies and build output.
std::vector<std::string> tracked_folders(const std::filesystem::path& root,
                                         const std::vector<std::string>& folders) {
  git::Args args{"ls-files", "-z", "--"};
  for (const std::string& f : folders) args.push_back(git::literal_pathspec(f));
  auto listed = git::run_git(root, args);
  if (!listed.ok() || !listed->ok) return {};
  return folders_with_tracked_files(listed->out, folders);
}

// Every file git tracks below root (NUL-separated), or none when git cannot
// say (no repository there, git missing or failing).
std::optional<std::string> ask_git_tracked(const std::filesystem::path& root) {
  git::RunOptions options;
  options.check_version = false;
  auto listed = git::run_git(root, {"ls-files", "-z"}, {}, std::nullopt, options);
  if (!listed.ok() || !listed->ok) return std::nullopt;
  return std::move(listed->out);
}

// Where a build stands toward git: outside any repository (nothing is
// tracked, git need not run), inside one whose index has `stamp`, or where
// git must be asked (its environment names the repository or the index, or
// the index cannot be read).
struct GitStanding {
  bool in_repository = false;
  bool ask = false;
  std::optional<GitIndexStamp> stamp;
  std::filesystem::path exclude;  // the repository's info/exclude file
};

GitStanding git_standing(const std::filesystem::path& root) {
  GitStanding s;
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
                           "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"})
    if (std::getenv(name)) s.ask = true;
  std::error_code ec;
  const auto repo = walk::find_repository(std::filesystem::absolute(root, ec).lexically_normal());
  s.in_repository = repo.has_value();
  if (repo) s.exclude = repo->common_dir / "info" / "exclude";
  if (!repo || s.ask) return s;
  const std::filesystem::path index = repo->git_dir / "index";
  struct stat st;
  if (::stat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    s.ask = true;
    return s;
  }
  s.stamp = GitIndexStamp{index.native(),
                          static_cast<uint64_t>(st.st_dev),
                          static_cast<uint64_t>(st.st_ino),
                          static_cast<uint64_t>(st.st_size),
                          int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                          int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
  return s;
}

// Fills in what the file at `path` is now; false when the map does not read
// it: not a regular file, or too large.
bool look_at(WalkedFile& file, const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > kMaxMappedFileBytes) return false;
  file.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  file.size = static_cast<uint64_t>(st.st_size);
  file.inode = static_cast<uint64_t>(st.st_ino);
  file.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return true;
}

// The source file the map reads at `path` (id `id`), or none: not a source
// file, not a regular file, or too large.
std::optional<WalkedFile> source_file(std::string id, const std::filesystem::path& path) {
  auto lang = language_for_path(id);
  if (!lang) return std::nullopt;
  WalkedFile file{std::move(id), 0, *lang, 0, 0, 0};
  if (!look_at(file, path.c_str())) return std::nullopt;
  return file;
}

// Adds the file at `path` when it is a source file the map reads; false once
// the file limit stops the walk.
bool add_source(const std::filesystem::path& root, const std::filesystem::path& path,
                uint64_t max_files, std::vector<WalkedFile>& walked, bool& truncated) {
  auto id = relative_slash_path(root, path);
  if (!id) return true;
  auto file = source_file(std::move(*id), path);
  if (!file) return true;
  if (walked.size() >= max_files) {
    truncated = true;
    return false;
  }
  walked.push_back(std::move(*file));
  return true;
}

// Files git tracks although an ignore rule matches them (git keeps them),
// outside hidden folders; none outside a repository. Only below the given
// paths (ids) when there are any.
std::vector<std::string> tracked_ignored_files(const std::filesystem::path& root,
                                               const std::vector<std::string>& below = {}) {
  git::Args args{"ls-files", "-z", "-c", "-i", "--exclude-standard"};
  if (!below.empty()) {
    args.push_back("--");
    for (const std::string& b : below) args.push_back(git::literal_pathspec(b));
  }
  auto listed = git::run_git(root, args);
  if (!listed.ok() || !listed->ok) return {};
  std::vector<std::string> out;
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view rel = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (rel.empty() || rel.starts_with(".") || rel.find("/.") != std::string_view::npos) continue;
    out.emplace_back(rel);
  }
  return out;
}

// The skip-listed folders walks passed over (paths below the root), noted
// from any thread.
class Pruned {
 public:
  void add(std::string rel) {
    std::lock_guard lock(mu_);
    rels_.push_back(std::move(rel));
  }
  // What was noted, sorted (threads note in any order); the list starts
  // afresh.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out = std::move(rels_);
    rels_.clear();
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> rels_;
};

// Where a build tells of the folders it enters: set for the walks of a full
// build that was handed a hook, empty otherwise (and for the walks of later
// updates, which keep the same options).
using FolderHook = std::shared_ptr<MapTracker::FolderListed>;

// The walk's options below `top`; skip-listed folders it passes over are
// noted in `pruned`.
walk::Options source_walk_options(const std::filesystem::path& root,
                                  const std::filesystem::path& top, Pruned& pruned,
                                  const FolderHook& on_folder) {
  walk::Options options;
  options.parent_ignores = top != root;
  options.on_list = [on_folder](const std::filesystem::path& dir) {
    if (*on_folder) (*on_folder)(dir);
  };
  options.filter = [&root, &pruned](const walk::Entry& e) {
    if (skip_listed_dirs(e.path, e.type == walk::EntryType::kDir,
                         e.type == walk::EntryType::kSymlink))
      return true;
    pruned.add(e.path.lexically_relative(root).native());
    return false;
  };
  return options;
}

// A walk lists folders in turn until this many are listed, or this many
// wait, and the rest side by side.
constexpr size_t kFoldersListedInTurn = 128;
constexpr size_t kFoldersWaitingInTurn = 64;

// The source files the walk of `rules` yields, in walk order. A file's id
// is `id_prefix` (the id of the rules' root below the map's root, with its
// "/"; empty at the map's root) followed by its path below the rules' root.
// `configs`, when given, receives the configuration files the resolution
// reads that the walk met, in walk order.
std::vector<WalkedFile> walk_root(walk::PathRules& rules, const std::string& id_prefix,
                                  std::vector<walk::Entry>* configs = nullptr) {
  // A folder's source and configuration files in walk order, and the
  // folders inside it, each with how many of either came before it.
  struct Folder {
    std::string rel;
    size_t files_before = 0, configs_before = 0;
    std::vector<WalkedFile> files;
    // When the files were not looked at as they were listed: the path of
    // each, and whether the map reads it (known once looked at).
    std::vector<std::string> paths;
    std::vector<char> kept;
    std::vector<walk::Entry> configs;
    std::vector<Folder> inside;
  };
  auto list = [&](walk::PathRules& judge, Folder& f, bool look_now) {
    judge.list(f.rel, [&](const walk::Entry& e) {
      if (e.type == walk::EntryType::kDir) {
        f.inside.push_back(Folder{e.rel, f.files.size(), f.configs.size(), {}, {}, {}, {}, {}});
        return true;
      }
      if (configs && is_project_config_file(e)) f.configs.push_back(e);
      if (e.type != walk::EntryType::kFile) return true;
      std::string id = id_prefix + file_id_of_path(e.rel);
      if (look_now) {
        if (auto file = source_file(std::move(id), e.path)) f.files.push_back(std::move(*file));
      } else if (auto lang = language_for_path(id)) {
        f.files.push_back(WalkedFile{std::move(id), 0, *lang, 0, 0, 0});
        f.paths.push_back(e.path.native());
      }
      return true;
    });
  };
  // Most trees are small: their folders are listed one after the other,
  // level by level, which spares waiting for the threads (a fresh process
  // starts them meanwhile), and the files they hold, many more than the
  // folders, are looked at afterwards side by side. Once the tree proves
  // large or wide the rest are listed side by side, each thread with its
  // own copy of the rules, and their files looked at as they are listed.
  Folder root;
  list(rules, root, false);
  std::vector<Folder*> pending;
  for (Folder& in : root.inside) pending.push_back(&in);
  size_t next = 0;
  for (; next < pending.size() && next < kFoldersListedInTurn &&
         pending.size() - next < kFoldersWaitingInTurn;
       ++next) {
    list(rules, *pending[next], false);
    for (Folder& in : pending[next]->inside) pending.push_back(&in);
  }
  if (next < pending.size()) {
    tbb::enumerable_thread_specific<walk::PathRules> copies(rules);
    std::function<void(Folder&)> list_all = [&](Folder& f) {
      list(copies.local(), f, true);
      tbb::parallel_for(size_t{0}, f.inside.size(), [&](size_t i) { list_all(f.inside[i]); });
    };
    tbb::parallel_for(next, pending.size(), [&](size_t i) { list_all(*pending[i]); });
  }
  // The files of the folders listed in turn, looked at now.
  std::vector<Folder*> in_turn{&root};
  in_turn.insert(in_turn.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(next));
  std::vector<std::pair<Folder*, size_t>> unlooked;
  for (Folder* f : in_turn) {
    f->kept.assign(f->paths.size(), 0);
    for (size_t i = 0; i < f->paths.size(); ++i) unlooked.emplace_back(f, i);
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, unlooked.size(), 32),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t k = range.begin(); k != range.end(); ++k) {
                        auto [f, i] = unlooked[k];
                        f->kept[i] = look_at(f->files[i], f->paths[i].c_str());
                      }
                    });

  std::vector<WalkedFile> out;
  std::function<size_t(const Folder&)> count = [&](const Folder& f) {
    size_t n = f.files.size();
    for (const Folder& in : f.inside) n += count(in);
    return n;
  };
  out.reserve(count(root));
  std::function<void(Folder&)> gather = [&](Folder& f) {
    size_t file = 0, config = 0;
    auto take = [&](size_t files_to, size_t configs_to) {
      for (; file < files_to; ++file)
        if (f.kept.empty() || f.kept[file]) out.push_back(std::move(f.files[file]));
      if (configs)
        for (; config < configs_to; ++config) configs->push_back(std::move(f.configs[config]));
    };
    for (Folder& in : f.inside) {
      take(in.files_before, in.configs_before);
      gather(in);
    }
    take(f.files.size(), f.configs.size());
  };
  gather(root);
  return out;
}

// The names on disk of `path` below `root`, "/"-separated (relative_slash_path
// without the escapes).
std::string raw_relative_path(const std::filesystem::path& root,
                              const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end()) return {};
    ++p;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel.append(p->native());
  }
  return rel;
}

// Source files git tracks that the walk passed over although git keeps
// them: ignored by git's rules (a tracked file stays tracked), outside
// hidden folders and not ignored by .ignore files, which are the
// project's word for the map alone. Paths below root, in git's order.
std::vector<std::string> unwalked_tracked_sources(const std::filesystem::path& root,
                                                  std::string_view listing,
                                                  const std::vector<WalkedFile>& walked) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  std::unique_ptr<walk::PathRules> dot_ignores;
  for (std::string_view rest = listing; !rest.empty();) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view rel = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (rel.empty() || rel.starts_with(".") || rel.find("/.") != std::string_view::npos ||
        !language_for_path(rel))
      continue;
    if (seen.empty())
      for (const WalkedFile& w : walked) seen.insert(w.id);
    if (seen.count(file_id_of_path(rel))) continue;
    if (!dot_ignores) {
      walk::Options o;
      o.git_ignore = false;
      dot_ignores = std::make_unique<walk::PathRules>(root, std::move(o));
    }
    if (dot_ignores->visits(rel, walk::EntryType::kFile)) out.emplace_back(rel);
  }
  return out;
}

// The source files below root, as git sees them: a skip-listed folder
// (dependencies, build output) is passed over unless git tracks files under
// it, as real projects keep sources in folders named vendor, env or build;
// a tracked file stays even where an ignore rule matches it. `rules` and
// `pruned` are those of the root's walk; `tracked` answers what git tracks
// (TrackedFiles::paths), asked once the root's walk is done; `configs`
// receives the configuration files the root's walk met.
void walk_sources(const std::filesystem::path& root, uint64_t max_files, walk::PathRules& rules,
                  Pruned& pruned, const FolderHook& on_folder,
                  const std::function<std::string()>& tracked, std::vector<WalkedFile>& walked,
                  bool& truncated, std::vector<std::string>& tracked_skipped,
                  std::vector<std::string>& tracked_ignored, std::vector<walk::Entry>& configs) {
  walked = walk_root(rules, "", &configs);
  if (walked.size() > max_files) {
    walked.resize(max_files);
    truncated = true;
    return;
  }
  const std::string listing = tracked();
  for (std::vector<std::string> more = pruned.take(); !more.empty(); more = pruned.take()) {
    std::vector<std::string> tops = folders_with_tracked_files(listing, more);
    // Each tracked folder is walked on its own terms, all of them at once.
    std::vector<std::vector<WalkedFile>> found(tops.size());
    tbb::parallel_for(size_t{0}, tops.size(), [&](size_t i) {
      const std::filesystem::path top = root / tops[i];
      walk::PathRules top_rules(top, source_walk_options(root, top, pruned, on_folder));
      found[i] = walk_root(top_rules, file_id_of_path(tops[i]) + "/");
    });
    for (size_t i = 0; i < tops.size(); ++i) {
      for (WalkedFile& f : found[i]) walked.push_back(std::move(f));
      tracked_skipped.push_back(std::move(tops[i]));
    }
    if (walked.size() > max_files) {
      walked.resize(max_files);
      truncated = true;
      return;
    }
  }
  tracked_ignored = unwalked_tracked_sources(root, listing, walked);
  for (const std::string& rel : tracked_ignored)
    if (!add_source(root, root / rel, max_files, walked, truncated)) return;
}

using SteadyClock = std::chrono::steady_clock;

// The process's minor page faults so far.
long minor_faults() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The calling thread's CPU time in nanoseconds.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// CPU time spent reading and parsing, summed over the threads, in
// nanoseconds; parsing also by language.
struct ParseClock {
  std::atomic<int64_t> read_ns{0};
  std::atomic<int64_t> parse_ns{0};
  std::atomic<int64_t> parse_ns_by_language[5] = {};
};

// The file's bytes, or none when it cannot be read.
std::optional<std::string> read_walked(const std::filesystem::path& root, const WalkedFile& w,
                                       ParseClock& clock) {
  const int64_t start = thread_cpu_ns();
  auto bytes = read_regular_file(root / file_id_path(w.id), kMaxMappedFileBytes);
  clock.read_ns += thread_cpu_ns() - start;
  return bytes;
}

ParsedFile parse_bytes(const std::string& bytes, SourceLanguage language, ParseClock& clock) {
  const int64_t start = thread_cpu_ns();
  ParsedFile parsed = is_valid_utf8(bytes) ? parse_source_file(bytes, language)
                                           : parse_source_file(utf8_lossy(bytes), language);
  const int64_t took = thread_cpu_ns() - start;
  clock.parse_ns += took;
  clock.parse_ns_by_language[static_cast<size_t>(language)] += took;
  return parsed;
}

bool cache_holds(const ParseCache& cache, const WalkedFile& w) {
  auto hit = cache.find(w.id);
  return hit != cache.end() && hit->second.modified_ns == w.modified_ns &&
         hit->second.size == w.size && hit->second.inode == w.inode &&
         hit->second.changed_ns == w.changed_ns && hit->second.language == w.language;
}

// Files of the same bytes parsed once within a batch: packages often ship
// one file several times (the same declarations for each module format, the
// same code under several folders), and a parse depends only on the bytes
// and the language. Only files that share their size and language with
// another file of the batch are looked at, so most files pay nothing.
class SameBytes {
 public:
  // `pending[i]`: file i is to be read and parsed.
  SameBytes(const std::vector<WalkedFile>& walked, const std::vector<char>& pending)
      : copy_of_(walked.size(), kNone) {
    std::unordered_map<uint64_t, size_t> per_group;
    for (size_t i = 0; i < walked.size(); ++i)
      if (pending[i]) ++per_group[group(walked[i])];
    candidate_.assign(walked.size(), 0);
    for (size_t i = 0; i < walked.size(); ++i)
      candidate_[i] = pending[i] && per_group[group(walked[i])] > 1;
  }

  // Whether file i, whose bytes are `bytes`, is the same as a file of the
  // batch claimed before it; if so, its parse is that file's. Otherwise file
  // i is the one to parse for those bytes.
  bool is_copy(size_t i, SourceLanguage language, const std::string& bytes) {
    if (!candidate_[i]) return false;
    const Key key{language, bytes.size(), std::hash<std::string_view>{}(bytes)};
    const std::lock_guard lock(mu_);
    std::vector<First>& firsts = seen_[key];
    for (const First& f : firsts)
      if (*f.bytes == bytes) {
        copy_of_[i] = f.index;
        return true;
      }
    firsts.push_back(First{i, std::make_shared<const std::string>(bytes)});
    return false;
  }

  // The parse of each copy taken from its first file, once every first file
  // is parsed.
  void fill(std::vector<std::optional<ParsedFile>>& results, std::vector<char>& present) const {
    for (size_t i = 0; i < copy_of_.size(); ++i) {
      if (copy_of_[i] == kNone) continue;
      results[i] = results[copy_of_[i]];
      present[i] = results[i].has_value();
    }
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  // Size and language in one number (a language fits in three bits).
  static uint64_t group(const WalkedFile& w) {
    return (w.size << 3) | static_cast<uint64_t>(w.language);
  }
  struct Key {
    SourceLanguage language;
    size_t size;
    size_t hash;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return k.hash ^ (static_cast<size_t>(k.language) << 1);
    }
  };
  struct First {
    size_t index;
    std::shared_ptr<const std::string> bytes;
  };
  std::vector<char> candidate_;
  std::vector<size_t> copy_of_;
  std::mutex mu_;
  std::unordered_map<Key, std::vector<First>, KeyHash> seen_;
};

// The parses of the walked files the cache does not hold as they are now
// (an empty list when it holds every one), in parallel, largest files first
// so that no big file is left to run alone at the end. present[i] is false
// where a file could not be read.
// Each of the arena's threads takes the next file in that order as soon as
// it is free: splitting the range among the threads instead left them
// waiting to steal work for a third of the parse, and the big files to
// whichever thread held the start of the range.
std::vector<std::optional<ParsedFile>> parse_changed(const std::filesystem::path& root,
                                                     const std::vector<WalkedFile>& walked,
                                                     const ParseCache& cache,
                                                     std::vector<char>& present,
                                                     ParseClock& clock) {
  present.assign(walked.size(), 0);
  std::vector<char> pending(walked.size());
  bool any_pending = false;
  for (size_t i = 0; i < walked.size(); ++i) {
    pending[i] = !cache_holds(cache, walked[i]);
    present[i] = !pending[i];
    any_pending = any_pending || pending[i];
  }
  // A start whose cache holds every file parses nothing and needs no room
  // for a parse of each.
  if (!any_pending) return {};
  std::vector<size_t> order(walked.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return walked[a].size > walked[b].size; });
  std::vector<std::optional<ParsedFile>> results(walked.size());
  SameBytes same(walked, pending);
  std::atomic<size_t> next{0};
  const int lanes = tbb::this_task_arena::max_concurrency();
  tbb::parallel_for(
      tbb::blocked_range<int>(0, lanes, 1),
      [&](const tbb::blocked_range<int>&) {
        for (size_t k = next++; k < order.size(); k = next++) {
          const size_t i = order[k];
          if (!pending[i]) continue;
          std::optional<std::string> bytes = read_walked(root, walked[i], clock);
          if (!bytes || same.is_copy(i, walked[i].language, *bytes)) continue;
          results[i] = parse_bytes(*bytes, walked[i].language, clock);
          present[i] = 1;
        }
      },
      tbb::simple_partitioner());
  same.fill(results, present);
  ParseArena::release_spare();
  return results;
}

// Below this a map's text is written as fast as it would be readied.
constexpr size_t kReadyTextBytes = size_t{1} << 20;

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// Whether a change at `id` may alter more than the files at and below it:
// ignore files, the configuration the resolution reads, the repository's
// exclude file, or where git tracks a skip-listed folder.
bool changes_more_than_files(std::string_view id, const std::vector<std::string>& tracked_skipped) {
  if (id.empty()) return true;
  std::string_view name =
      id.substr(id.rfind('/') == std::string_view::npos ? 0 : id.rfind('/') + 1);
  if (name == ".gitignore" || name == ".ignore" || name == ".git" || name == "package.json" ||
      name == "Cargo.toml")
    return true;
  if ((name.starts_with("tsconfig") || name.starts_with("jsconfig")) && name.ends_with(".json"))
    return true;
  if (id.ends_with("info/exclude") &&
      (id.starts_with(".git/") || id.find("/.git/") != std::string_view::npos))
    return true;
  for (const std::string& f : tracked_skipped) {
    if (id == f) return true;
    if (id.size() > f.size() && id.starts_with(f) && id[f.size()] == '/') return true;
    if (f.size() > id.size() && std::string_view(f).starts_with(id) && f[id.size()] == '/')
      return true;
  }
  return false;
}

// Whether a change of what git tracks (TrackedFiles::paths before and
// after) can alter the map: a skip-listed folder or a file the walk passes
// over began or ceased to be tracked. Files the walk visits are mapped
// whether tracked or not, and their own changes are followed as files.
bool tracking_change_matters(std::string_view before, std::string_view after,
                             walk::PathRules& rules) {
  auto entries = [](std::string_view listing) {
    std::unordered_set<std::string_view> out;
    for (std::string_view rest = listing; !rest.empty();) {
      const size_t end = std::min(rest.find('\0'), rest.size());
      out.insert(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
  };
  const auto was = entries(before), is = entries(after);
  auto differs = [&](std::string_view rel) {
    return rel.ends_with('/') || !rules.visits(rel, walk::EntryType::kFile);
  };
  for (std::string_view rel : was)
    if (!is.count(rel) && differs(rel)) return true;
  for (std::string_view rel : is)
    if (!was.count(rel) && differs(rel)) return true;
  return false;
}

}  // namespace

struct MapTracker::Memory {
  std::filesystem::path root;
  const ParseCache* cache = nullptr;
  std::unique_ptr<walk::PathRules> rules;
  Pruned pruned;  // filled by the rules' filter
  FolderHook on_folder = std::make_shared<FolderListed>();
  bool in_repository = false;
  // The repository's index and info/exclude files, when there is one.
  std::filesystem::path git_index, git_exclude;
  std::vector<std::string> tracked_skipped;
  bool followable = false;  // false: the next change builds afresh
  ModuleGraph graph;
};

MapTracker::MapTracker() = default;
MapTracker::~MapTracker() = default;
MapTracker::MapTracker(MapTracker&&) noexcept = default;
MapTracker& MapTracker::operator=(MapTracker&&) noexcept = default;

std::string tracked_paths_for_map(std::string_view listing) {
  std::string out;
  std::unordered_set<std::string_view> cuts;
  for (std::string_view rest = listing; !rest.empty();) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view rel = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (rel.empty()) continue;
    const bool hidden = rel.starts_with(".") || rel.find("/.") != std::string_view::npos;
    if (!hidden && language_for_path(rel)) {
      out.append(rel);
      out.push_back('\0');
      continue;
    }
    size_t cut = std::string_view::npos;
    for (size_t from = 0, slash = rel.find('/'); slash != std::string_view::npos;
         from = slash + 1, slash = rel.find('/', from))
      if (is_skipped_dir_name(rel.substr(from, slash - from))) cut = slash + 1;
    if (cut != std::string_view::npos && cuts.insert(rel.substr(0, cut)).second) {
      out.append(rel.substr(0, cut));
      out.push_back('\0');
    }
  }
  return out;
}

std::optional<std::string> relative_slash_path(const std::filesystem::path& root,
                                               const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // the empty last component of a root ending in "/"
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    append_escaped_name(rel, p->native());
  }
  return rel;
}

std::string file_id_of_path(std::string_view path) {
  std::string id;
  for (size_t at = 0;;) {
    const size_t slash = path.find('/', at);
    append_escaped_name(id, path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) return id;
    id.push_back('/');
    at = slash + 1;
  }
}

std::string file_id_path(std::string_view id) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(id.size());
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '%' && i + 2 < id.size() && hex(id[i + 1]) >= 0 && hex(id[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex(id[i + 1]) * 16 + hex(id[i + 2])));
      i += 2;
      continue;
    }
    path.push_back(id[i]);
  }
  return path;
}

MapTracker::Outcome MapTracker::full(const std::filesystem::path& root, uint64_t max_files,
                                     ParseCache& cache, std::vector<std::string>* tracked_skipped,
                                     const CacheFill& fill_cache, const FolderListed& on_folder) {
  auto start = std::chrono::steady_clock::now();
  const long faults_at_start = minor_faults();
  stages_ = {};
  m_.reset();
  auto m = std::make_unique<Memory>();
  m->root = root;
  m->cache = &cache;
  *m->on_folder = on_folder;
  m->rules = std::make_unique<walk::PathRules>(
      m->root, source_walk_options(m->root, m->root, m->pruned, m->on_folder));

  // What git tracks does not depend on the walk. Outside a repository
  // nothing is; while the index is the one of the list at hand (this
  // tracker's, or the one the cache fill brings), that list holds; else git
  // is asked, once, while the walk runs.
  const GitStanding git = git_standing(root);
  m->in_repository = git.in_repository;
  if (git.stamp) m->git_index = git.stamp->file;
  m->git_exclude = git.exclude;
  const bool listed = git.stamp && tracked_ && tracked_->index == *git.stamp;
  const bool listed_ahead = !listed && git.stamp && expected_ == git.stamp && fill_cache;
  expected_.reset();
  std::future<std::optional<std::string>> asking;
  auto ask = [this, &root, stamp = git.stamp] {
    std::optional<std::string> paths = ask_git_tracked(root);
    if (paths) paths = tracked_paths_for_map(*paths);
    tracked_asked_ = true;
    tracked_.reset();
    if (paths && stamp) tracked_ = TrackedFiles{*stamp, *paths};
    return paths;
  };
  const bool asked = (git.in_repository || git.ask) && !listed && !listed_ahead;
  if (asked) asking = std::async(std::launch::async, ask);
  if (!git.in_repository && !git.ask) tracked_.reset();
  bool filled = false;
  auto tracked = [&]() -> std::string {
    if (asking.valid()) return asking.get().value_or("");
    if (listed) return tracked_->paths;
    if (!listed_ahead) return {};
    fill_cache();
    filled = true;
    if (tracked_ && tracked_->index == *git.stamp) return tracked_->paths;
    return ask().value_or("");
  };

  std::vector<WalkedFile> walked;
  bool truncated = false;
  std::vector<std::string> skipped_but_tracked, tracked_ignored;
  // The configuration files the resolution reads are picked out on the
  // way, so that the tree is not walked a second time for them.
  std::vector<walk::Entry> configs;
  walk_sources(root, max_files, *m->rules, m->pruned, m->on_folder, tracked, walked, truncated,
               skipped_but_tracked, tracked_ignored, configs);
  // A walk cut at the file limit does not wait for git's answer, which
  // still comes before the build ends.
  if (asking.valid()) asking.get();
  std::optional<TrackedFiles> asked_now;
  if (asked) asked_now = tracked_;
  *m->on_folder = nullptr;
  if (tracked_skipped) *tracked_skipped = skipped_but_tracked;
  auto lap = SteadyClock::now();
  stages_.walk = ms_between(start, lap);
  long faults = minor_faults();
  stages_.walk_faults = faults - faults_at_start;

  if (fill_cache && !filled) {
    fill_cache();
    // The list git has just given stands over a stored one.
    if (asked) tracked_ = std::move(asked_now);
    const auto filled_at = SteadyClock::now();
    stages_.cache_wait = ms_between(lap, filled_at);
    lap = filled_at;
  }
  const bool had_entries = !cache.empty();
  // A start from a stored cache knows about how long the text will be: its
  // memory is readied meanwhile, where that costs the most (tens of MB).
  if (text_ahead_ && had_entries) {
    size_t bytes = 0;
    for (const auto& [id, entry] : cache)
      bytes += node_text_room(id, entry.parsed) + import_edges_room(id, entry.parsed);
    if (bytes >= kReadyTextBytes) {
      try {
        readying_ = std::async(std::launch::async,
                               [text = text_ahead_, bytes] { ready_map_text(*text, bytes); });
      } catch (const std::system_error&) {
        // Without a thread for it, the text's memory comes as it is written.
      }
    }
  }
  std::vector<char> present;
  ParseClock clock;
  std::vector<std::optional<ParsedFile>> results =
      parse_changed(root, walked, cache, present, clock);
  stages_.parse = ms_between(lap, SteadyClock::now());
  stages_.read_cpu = static_cast<double>(clock.read_ns.load()) / 1e6;
  stages_.parse_cpu = static_cast<double>(clock.parse_ns.load()) / 1e6;
  for (size_t l = 0; l < std::size(stages_.parse_cpu_by_language); ++l)
    stages_.parse_cpu_by_language[l] = static_cast<double>(clock.parse_ns_by_language[l]) / 1e6;
  lap = SteadyClock::now();

  // Ids that left the map come first in `changed`.
  std::vector<std::string> changed;
  std::unordered_set<std::string_view> kept;
  kept.reserve(walked.size());
  for (size_t i = 0; i < walked.size(); ++i)
    if (present[i]) kept.insert(walked[i].id);
  for (const auto& [id, entry] : cache)
    if (!kept.count(id)) changed.push_back(id);

  // The cache ends up holding exactly this build's files; entries of
  // unchanged files stay where they are.
  for (const auto& id : changed) cache.erase(id);
  for (size_t i = 0; i < walked.size(); ++i) {
    if (results.empty() || !results[i]) continue;
    WalkedFile& w = walked[i];
    if (had_entries) changed.push_back(w.id);
    cache.insert_or_assign(std::move(w.id),
                           ParseCacheEntry{std::move(*results[i]), w.modified_ns, w.size, w.inode,
                                           w.language, w.changed_ns});
  }

  const uint64_t took = ms_since(start);
  std::vector<GraphFile> files;
  files.reserve(cache.size());
  for (const auto& [id, entry] : cache)
    files.push_back(GraphFile{id, entry.language, &entry.parsed});
  stages_.cache = ms_between(lap, SteadyClock::now());
  stages_.parse_faults = minor_faults() - faults;
  faults = minor_faults();
  lap = SteadyClock::now();
  m->graph.rebuild(root, std::move(files), &stages_.context, &configs);
  stages_.link = ms_between(lap, SteadyClock::now()) - stages_.context;
  stages_.link_faults = minor_faults() - faults;
  // A map cut at the file limit depends on the walk's order: the next
  // change builds it whole again.
  m->followable = !truncated;
  m->tracked_skipped = std::move(skipped_but_tracked);
  m_ = std::move(m);
  return Outcome{truncated, took, std::move(changed), true};
}

ProjectMap MapTracker::build(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache, std::vector<std::string>* tracked_skipped,
                             const CacheFill& fill_cache) {
  Outcome o = full(root, max_files, cache, tracked_skipped, fill_cache);
  const auto start = SteadyClock::now();
  const long faults = minor_faults();
  ProjectMap map = m_->graph.map(root, o.truncated, o.took_ms, std::move(o.changed));
  stages_.text = ms_between(start, SteadyClock::now());
  stages_.text_faults = minor_faults() - faults;
  return map;
}

void MapTracker::build_json(const std::filesystem::path& root, uint64_t max_files,
                            ParseCache& cache, std::string& out,
                            std::vector<std::string>* tracked_skipped,
                            std::vector<std::string>* changed, const CacheFill& fill_cache,
                            const FolderListed& on_folder) {
  text_ahead_ = &out;
  Outcome o;
  try {
    o = full(root, max_files, cache, tracked_skipped, fill_cache, on_folder);
  } catch (...) {
    text_ahead_ = nullptr;
    if (readying_.valid()) readying_.get();
    throw;
  }
  text_ahead_ = nullptr;
  if (readying_.valid()) readying_.get();
  const auto start = SteadyClock::now();
  const long faults = minor_faults();
  m_->graph.map_json(root, o.truncated, o.took_ms, o.changed, out);
  stages_.text = ms_between(start, SteadyClock::now());
  stages_.text_faults = minor_faults() - faults;
  if (changed) *changed = std::move(o.changed);
}

ProjectMap MapTracker::update(const std::filesystem::path& root, uint64_t max_files,
                              ParseCache& cache, const std::vector<std::filesystem::path>& paths,
                              std::vector<std::string>* tracked_skipped, ProjectMap* previous) {
  Outcome o = follow(root, max_files, cache, paths, tracked_skipped);
  if (previous && !o.whole)
    return m_->graph.patch_map(std::move(*previous), root, o.truncated, o.took_ms,
                               std::move(o.changed));
  return m_->graph.map(root, o.truncated, o.took_ms, std::move(o.changed));
}

void MapTracker::update_json(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache, const std::vector<std::filesystem::path>& paths,
                             std::string& out, std::vector<std::string>* tracked_skipped,
                             std::vector<std::string>* changed) {
  Outcome o = follow(root, max_files, cache, paths, tracked_skipped);
  m_->graph.keep_texts();
  m_->graph.map_json(root, o.truncated, o.took_ms, o.changed, out);
  if (changed) *changed = std::move(o.changed);
}

void MapTracker::keep_texts() {
  if (!m_) return;
  m_->graph.keep_texts();
  m_->graph.index_askers();
}

std::vector<std::filesystem::path> MapTracker::git_files() const {
  std::vector<std::filesystem::path> out;
  if (!m_) return out;
  for (const std::filesystem::path* p : {&m_->git_index, &m_->git_exclude})
    if (!p->empty()) out.push_back(*p);
  return out;
}

std::function<void()> MapTracker::askers_indexer() {
  if (!m_) return [] {};
  return [graph = &m_->graph] { graph->index_askers(); };
}

bool MapTracker::maps_at_or_below(const std::filesystem::path& root,
                                  const std::filesystem::path& path) const {
  if (!m_ || m_->root != root) return false;
  if ((!m_->git_index.empty() && path == m_->git_index) ||
      (!m_->git_exclude.empty() && path == m_->git_exclude))
    return true;
  auto id = relative_slash_path(root, path);
  if (!id) return false;
  if (*id == ".git" || id->ends_with("/.git")) return true;
  return !m_->graph.files_at_or_below(*id).empty() ||
         m_->graph.asked_disk_at_or_below(raw_relative_path(root, path));
}

ProjectMap build_project_map(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache, std::vector<std::string>* tracked_skipped) {
  return MapTracker().build(root, max_files, cache, tracked_skipped);
}

MapTracker::Outcome MapTracker::follow(const std::filesystem::path& root, uint64_t max_files,
                                       ParseCache& cache,
                                       const std::vector<std::filesystem::path>& paths,
                                       std::vector<std::string>* tracked_skipped) {
  if (!m_ || !m_->followable || m_->root != root || m_->cache != &cache)
    return full(root, max_files, cache, tracked_skipped);
  try {
    return update_paths(root, max_files, cache, paths, tracked_skipped);
  } catch (...) {
    // Half an update is no base for the next: that one builds afresh.
    m_.reset();
    throw;
  }
}

MapTracker::Outcome MapTracker::update_paths(const std::filesystem::path& root, uint64_t max_files,
                                             ParseCache& cache,
                                             const std::vector<std::filesystem::path>& paths,
                                             std::vector<std::string>* tracked_skipped) {
  auto start = std::chrono::steady_clock::now();
  Memory& m = *m_;

  // Each changed path as its id and as the names on disk below the root.
  std::vector<std::pair<std::string, std::string>> changes;
  bool index_replaced = false;
  for (const std::filesystem::path& p : paths) {
    if (!m.git_index.empty() && p == m.git_index) {
      index_replaced = true;
      continue;
    }
    if (!m.git_exclude.empty() && p == m.git_exclude)
      return full(root, max_files, cache, tracked_skipped);
    auto id = relative_slash_path(root, p);
    if (!id) continue;
    if (changes_more_than_files(*id, m.tracked_skipped))
      return full(root, max_files, cache, tracked_skipped);
    changes.emplace_back(std::move(*id), raw_relative_path(root, p));
  }
  // What git tracks decides which ignored files and skip-listed folders
  // are mapped: a new index that tracks other such paths builds afresh.
  if (index_replaced) {
    const GitStanding git = git_standing(root);
    if (!git.stamp || !tracked_ || tracked_->index != *git.stamp) {
      std::optional<std::string> listing = ask_git_tracked(root);
      tracked_asked_ = true;
      if (!listing || !git.stamp) {
        tracked_.reset();
        return full(root, max_files, cache, tracked_skipped);
      }
      TrackedFiles now{*git.stamp, tracked_paths_for_map(*listing)};
      const bool matters =
          !tracked_ || tracking_change_matters(tracked_->paths, now.paths, *m.rules);
      tracked_ = std::move(now);
      if (matters) return full(root, max_files, cache, tracked_skipped);
    }
  }
  std::sort(changes.begin(), changes.end());
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());

  // What each changed path holds now: the source files the walk would map
  // there, and the ids (files or folders) it no longer maps.
  std::vector<WalkedFile> found;
  std::vector<std::string> gone_folders;  // everything below is looked at again
  std::vector<std::string> ask_git;       // not walked: git may still keep files there
  std::unordered_set<std::string> folders_done;
  // A folder walked again covers every path below it.
  auto inside_done = [&](std::string_view id) {
    for (std::string_view f = folder_of(id); !f.empty(); f = folder_of(f))
      if (folders_done.count(std::string(f))) return true;
    return false;
  };
  auto add_found = [&](const std::filesystem::path& path) {
    auto id = relative_slash_path(root, path);
    if (!id) return;
    if (auto file = source_file(std::move(*id), path)) found.push_back(std::move(*file));
  };
  for (const auto& [id, raw] : changes) {
    if (!folders_done.empty() && inside_done(id)) continue;
    const std::filesystem::path path = root / raw;
    struct stat st;
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    gone_folders.push_back(id);  // what was mapped there is looked at again
    if (exists && S_ISDIR(st.st_mode)) {
      folders_done.insert(id);
      if (m.rules->visits(raw, walk::EntryType::kDir)) {
        m.pruned.take();
        m.rules->walk_below(raw, [&](const walk::Entry& e) {
          if (e.type == walk::EntryType::kFile) add_found(e.path);
          return true;
        });
        // A skip-listed folder inside that git tracks is walked on its own
        // terms, as a full build does.
        std::vector<std::string> pruned = m.pruned.take();
        if (!pruned.empty() && m.in_repository && !tracked_folders(root, pruned).empty())
          return full(root, max_files, cache, tracked_skipped);
      }
      ask_git.push_back(raw);
      continue;
    }
    if (!exists || !S_ISREG(st.st_mode)) continue;
    if (m.rules->visits(raw, walk::EntryType::kFile))
      add_found(path);
    else if (language_for_path(id))
      ask_git.push_back(raw);
  }
  // Files git tracks although the rules pass over them (git keeps them).
  if (m.in_repository && !ask_git.empty()) {
    std::unordered_set<std::string> have;
    for (const WalkedFile& w : found) have.insert(w.id);
    for (std::string& rel : tracked_ignored_files(root, ask_git))
      if (!have.count(file_id_of_path(rel))) add_found(root / rel);
  }

  std::vector<char> present;
  ParseClock clock;
  std::vector<std::optional<ParsedFile>> results =
      parse_changed(root, found, cache, present, clock);

  // Ids the map held at or below the changed paths that are not found
  // there now leave it.
  std::unordered_set<std::string_view> still;
  for (size_t i = 0; i < found.size(); ++i)
    if (present[i]) still.insert(found[i].id);
  std::vector<std::string> removed;
  for (const std::string& g : gone_folders)
    for (std::string& id : m.graph.files_at_or_below(g))
      if (!still.count(id)) removed.push_back(std::move(id));
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());

  size_t added = 0;
  for (size_t i = 0; i < found.size(); ++i)
    if (present[i] && !cache.count(found[i].id)) ++added;
  // Past the file limit the walk's order decides which files stay.
  if (cache.size() - removed.size() + added > max_files)
    return full(root, max_files, cache, tracked_skipped);

  std::vector<std::string> changed = removed;
  for (const std::string& id : removed) cache.erase(id);
  std::vector<GraphFile> upserted;
  for (size_t i = 0; i < found.size(); ++i) {
    if (results.empty() || !results[i]) continue;
    WalkedFile& w = found[i];
    auto [it, fresh] = cache.insert_or_assign(
        std::move(w.id), ParseCacheEntry{std::move(*results[i]), w.modified_ns, w.size, w.inode,
                                         w.language, w.changed_ns});
    changed.push_back(it->first);
    upserted.push_back(GraphFile{it->first, it->second.language, &it->second.parsed});
  }
  std::sort(changed.begin() + static_cast<std::ptrdiff_t>(removed.size()), changed.end());
  const uint64_t took = ms_since(start);
  std::vector<std::string> touched;
  touched.reserve(changes.size());
  for (const auto& [id, raw] : changes) touched.push_back(raw);
  m.graph.update(root, upserted, removed, touched);
  if (tracked_skipped) *tracked_skipped = m.tracked_skipped;
  return Outcome{false, took, std::move(changed)};
}

}  // namespace qv
