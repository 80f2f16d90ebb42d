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
};

struct FileParse {
  bool present = false;   // false: the file could not be read
  bool reparsed = false;  // false: the cache entry stays as it is
  ParsedFile parsed;
};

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
    rel.append(p->native());
  }
  if (!is_valid_utf8(rel)) rel = utf8_lossy(rel);
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

std::optional<SourceLanguage> language_for_path(std::string_view id) {
  size_t dot = id.rfind('.');
  std::string ext(dot == std::string_view::npos ? id : id.substr(dot + 1));
  if (ext.empty()) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "ts" || ext == "mts" || ext == "cts") return SourceLanguage::kTypeScript;
  if (ext == "tsx") return SourceLanguage::kTsx;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs")
    return SourceLanguage::kJavaScript;
  if (ext == "py" || ext == "pyi") return SourceLanguage::kPython;
  if (ext == "rs") return SourceLanguage::kRust;
  return std::nullopt;
}

ProjectMap build_project_map(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache) {
  auto start = std::chrono::steady_clock::now();

  std::vector<WalkedFile> walked;
  bool truncated = false;
  walk::Options options;
  options.filter = [](const walk::Entry& e) {
    return skip_listed_dirs(e.path, e.type == walk::EntryType::kDir,
                            e.type == walk::EntryType::kSymlink);
  };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.type != walk::EntryType::kFile) return true;
    auto id = relative_slash_path(root, e.path);
    if (!id) return true;
    auto lang = language_for_path(*id);
    if (!lang) return true;
    struct stat st;
    if (::lstat(e.path.c_str(), &st) != 0) return true;
    if (static_cast<uint64_t>(st.st_size) > kMaxMappedFileBytes) return true;
    if (walked.size() >= max_files) {
      truncated = true;
      return false;
    }
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    walked.push_back(
        WalkedFile{std::move(*id), e.path, mtime, *lang, static_cast<uint64_t>(st.st_size)});
    return true;
  });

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
        hit->second.size == w.size && hit->second.language == w.language) {
      r.present = true;
      return;
    }
    auto bytes = read_file_bytes(w.path);
    if (!bytes.ok()) return;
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
    cache.insert_or_assign(std::move(w.id),
                           ParseCacheEntry{std::move(r.parsed), w.modified_ns, w.size, w.language});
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
