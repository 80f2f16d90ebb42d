#include "map/build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "map/graph.h"
#include "map/parse.h"
#include "walk/walk.h"

namespace qv {

namespace {

struct WalkedFile {
  std::string id;
  std::filesystem::path path;
  int64_t modified_ns;
  SourceLanguage language;
  uint64_t size;
  uint64_t inode;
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

// Of the skip-listed folders (paths below root), those under which git tracks
// files. None outside a repository or when git cannot run: there the names
// are dependencies and build output.
std::vector<std::string> tracked_folders(const std::filesystem::path& root,
                                         const std::vector<std::string>& folders) {
  git::Args args{"ls-files", "-z", "--"};
  for (const std::string& f : folders) args.push_back(git::literal_pathspec(f));
  auto listed = git::run_git(root, args);
  if (!listed.ok() || !listed->ok) return {};
  std::vector<std::string> out;
  std::string_view rest = listed->out;
  for (const std::string& f : folders) {
    // ls-files lists in path order, so a folder's files are found by search.
    for (size_t at = rest.find(f + "/"); at != std::string_view::npos;
         at = rest.find(f + "/", at + 1))
      if (at == 0 || rest[at - 1] == '\0') {
        out.push_back(f);
        break;
      }
  }
  return out;
}

// Adds the file at `path` when it is a source file the map reads; false once
// the file limit stops the walk.
bool add_source(const std::filesystem::path& root, const std::filesystem::path& path,
                uint64_t max_files, std::vector<WalkedFile>& walked, bool& truncated) {
  auto id = relative_slash_path(root, path);
  if (!id) return true;
  auto lang = language_for_path(*id);
  if (!lang) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (static_cast<uint64_t>(st.st_size) > kMaxMappedFileBytes) return true;
  if (walked.size() >= max_files) {
    truncated = true;
    return false;
  }
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  walked.push_back(WalkedFile{std::move(*id), path, mtime, *lang, static_cast<uint64_t>(st.st_size),
                              static_cast<uint64_t>(st.st_ino)});
  return true;
}

// Files git tracks although an ignore rule matches them (git keeps them),
// outside hidden folders; none outside a repository.
std::vector<std::string> tracked_ignored_files(const std::filesystem::path& root) {
  auto listed = git::run_git(root, {"ls-files", "-z", "-c", "-i", "--exclude-standard"});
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

// The source files below root, as git sees them: a skip-listed folder
// (dependencies, build output) is passed over unless git tracks files under
// it, as real projects keep sources in folders named vendor, env or build;
// a tracked file stays even where an ignore rule matches it.
void walk_sources(const std::filesystem::path& root, uint64_t max_files,
                  std::vector<WalkedFile>& walked, bool& truncated,
                  std::vector<std::string>& tracked_skipped) {
  std::vector<std::filesystem::path> tops{root};
  while (!tops.empty() && !truncated) {
    std::vector<std::string> pruned;
    for (const std::filesystem::path& top : tops) {
      walk::Options options;
      options.parent_ignores = top != root;
      options.filter = [&](const walk::Entry& e) {
        if (skip_listed_dirs(e.path, e.type == walk::EntryType::kDir,
                             e.type == walk::EntryType::kSymlink))
          return true;
        pruned.push_back(e.path.lexically_relative(root).native());
        return false;
      };
      walk::walk(top, options, [&](const walk::Entry& e) {
        if (e.type != walk::EntryType::kFile) return true;
        return add_source(root, e.path, max_files, walked, truncated);
      });
      if (truncated) return;
    }
    tops.clear();
    if (pruned.empty()) break;
    for (std::string& f : tracked_folders(root, pruned)) {
      tops.push_back(root / f);
      tracked_skipped.push_back(std::move(f));
    }
  }
  std::vector<std::string> kept = tracked_ignored_files(root);
  if (kept.empty()) return;
  std::unordered_set<std::string_view> seen;
  for (const WalkedFile& w : walked) seen.insert(w.id);
  for (const std::string& rel : kept) {
    std::filesystem::path path = root / rel;
    auto id = relative_slash_path(root, path);
    if (!id || seen.count(*id)) continue;
    if (!add_source(root, path, max_files, walked, truncated)) return;
  }
}

}  // namespace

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

ProjectMap build_project_map(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache, std::vector<std::string>* tracked_skipped) {
  auto start = std::chrono::steady_clock::now();

  std::vector<WalkedFile> walked;
  bool truncated = false;
  std::vector<std::string> skipped_but_tracked;
  walk_sources(root, max_files, walked, truncated, skipped_but_tracked);
  if (tracked_skipped) *tracked_skipped = std::move(skipped_but_tracked);

  const bool had_entries = !cache.empty();

  // Largest files first, so that no big file is left to run alone at the
  // end; results still land in walk order.
  std::vector<size_t> order(walked.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return walked[a].size > walked[b].size; });
  std::vector<FileParse> results(walked.size());
  tbb::parallel_for(size_t{0}, order.size(), [&](size_t k) {
    const size_t i = order[k];
    const WalkedFile& w = walked[i];
    FileParse& r = results[i];
    auto hit = cache.find(w.id);
    if (hit != cache.end() && hit->second.modified_ns == w.modified_ns &&
        hit->second.size == w.size && hit->second.inode == w.inode &&
        hit->second.language == w.language) {
      r.present = true;
      return;
    }
    auto bytes = read_regular_file(w.path, kMaxMappedFileBytes);
    if (!bytes) return;
    r.present = true;
    r.reparsed = true;
    if (is_valid_utf8(*bytes))
      r.parsed = parse_source_file(*bytes, w.language);
    else
      r.parsed = parse_source_file(utf8_lossy(*bytes), w.language);
  });

  // Ids that left the map come first in `changed`.
  std::vector<std::string> changed;
  std::unordered_set<std::string_view> kept;
  kept.reserve(walked.size());
  for (size_t i = 0; i < walked.size(); ++i)
    if (results[i].present) kept.insert(walked[i].id);
  for (const auto& [id, entry] : cache)
    if (!kept.count(id)) changed.push_back(id);

  // The cache ends up holding exactly this build's files; entries of
  // unchanged files stay where they are.
  for (const auto& id : changed) cache.erase(id);
  for (size_t i = 0; i < walked.size(); ++i) {
    FileParse& r = results[i];
    if (!r.present || !r.reparsed) continue;
    WalkedFile& w = walked[i];
    if (had_entries) changed.push_back(w.id);
    cache.insert_or_assign(std::move(w.id), ParseCacheEntry{std::move(r.parsed), w.modified_ns,
                                                            w.size, w.inode, w.language});
  }

  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::vector<GraphFile> files;
  files.reserve(cache.size());
  for (const auto& [id, entry] : cache)
    files.push_back(GraphFile{id, entry.language, &entry.parsed});
  return build_module_graph(root, std::move(files), truncated, static_cast<uint64_t>(took.count()),
                            std::move(changed));
}

}  // namespace qv
