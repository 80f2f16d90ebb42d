// The disk where the map holds no file, listed a folder at a time.
#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/files.h"
#include "map/build.h"
#include "map/resolve.h"

namespace qv {

namespace {

// A package.json is small; anything larger is not one.
constexpr uint64_t kMaxManifestBytes = 4 << 20;

// The folder and the last name of a slash path ("" and the path when it
// has no slash).
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  // Only the last slash splits: "src/net/a.ts" gives "src/net" and "a.ts", while "src/" gives
  // "src" and an empty name. Both views point into the caller's path.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// stat follows links, so a link counts as what it leads to. A dangling link, a socket or a device
// is kNone, just like a missing entry.
DiskView::Type type_of(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return DiskView::Type::kNone;
  if (S_ISREG(st.st_mode)) return DiskView::Type::kFile;
  if (S_ISDIR(st.st_mode)) return DiskView::Type::kFolder;
  return DiskView::Type::kNone;
}

}  // namespace

struct DiskView::Listing {
  std::unordered_map<std::string, Type> entries;
};

// Listings by folder, in shards so that threads seldom wait for each other.
struct DiskView::Cache {
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const Listing>> listings;
    std::unordered_map<std::string, json> manifests;
  };
  std::array<Shard, kShards> shards;
  Shard& shard(std::string_view key) {
    return shards[std::hash<std::string_view>{}(key) % kShards];
  }
};

DiskView::DiskView(std::filesystem::path root)
    : root_(std::move(root)), cache_(std::make_unique<Cache>()) {
  // realpath allocates its result with malloc, hence the free deleter. If the root can't be
  // resolved, real_root_ stays empty and real_id answers nullopt.
  std::unique_ptr<char, decltype(&std::free)> top(::realpath(root_.c_str(), nullptr), &std::free);
  if (top) real_root_ = top.get();
}
DiskView::~DiskView() = default;

// The lock is dropped while the folder is read, so two threads may list one folder at the same
// time; emplace then keeps the first listing stored and both callers get that one. A folder that
// can't be opened is stored as an empty listing until forget().
std::shared_ptr<const DiskView::Listing> DiskView::listing(std::string_view folder) const {
  Cache::Shard& shard = cache_->shard(folder);
  {
    std::lock_guard lock(shard.mu);
    auto it = shard.listings.find(std::string(folder));
    if (it != shard.listings.end()) return it->second;
  }
  auto out = std::make_shared<Listing>();
  const std::filesystem::path dir = folder.empty() ? root_ : root_ / std::string(folder);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const struct dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // The type that readdir reports saves a stat for plain files and folders.
      Type t = e->d_type == DT_REG   ? Type::kFile
               : e->d_type == DT_DIR ? Type::kFolder
                                     : type_of(dir / e->d_name);  // a link, or unknown
      if (t != Type::kNone) out->entries.emplace(name, t);
    }
    ::closedir(d);
  }
  std::lock_guard lock(shard.mu);
  return shard.listings.emplace(std::string(folder), std::move(out)).first->second;
}

DiskView::Type DiskView::type(std::string_view path) const {
  auto [folder, name] = split_last(path);
  // A listing holds no such names, so these paths go to stat directly: "" is the root, and "src/"
  // or "src/.." names a folder.
  if (name.empty() || name == "." || name == "..")
    return type_of(path.empty() ? root_ : root_ / std::string(path));
  const auto l = listing(folder);
  auto it = l->entries.find(std::string(name));
  return it == l->entries.end() ? Type::kNone : it->second;
}

std::vector<std::string> DiskView::names_starting(std::string_view path,
                                                  std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& [name, type] : listing(path)->entries)
    if (name.starts_with(prefix)) out.push_back(name);
  // The hash map has no set order, so the names are sorted to give a stable answer.
  std::sort(out.begin(), out.end());
  return out;
}

// realpath resolves the links in the path, so the result is compared with the resolved root, not
// with root_, which may itself run through a link.
std::optional<std::string> DiskView::real_id(std::string_view path) const {
  std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath((root_ / std::string(path)).c_str(), nullptr), &std::free);
  if (!real || real_root_.empty()) return std::nullopt;
  auto id = relative_slash_path(real_root_, real.get());
  if (!id || id->empty()) return std::nullopt;
  return id;
}

json DiskView::manifest(std::string_view path) const {
  const std::string key(path);
  Cache::Shard& shard = cache_->shard(key);
  {
    std::lock_guard lock(shard.mu);
    auto it = shard.manifests.find(key);
    if (it != shard.manifests.end()) return it->second;
  }
  json doc = nullptr;
  const std::filesystem::path dir = path.empty() ? root_ : root_ / key;
  if (auto text = read_regular_file(dir / "package.json", kMaxManifestBytes)) {
    // With exceptions off, bad JSON comes back as a discarded value. That, and a value such as [],
    // becomes null like a missing file, and the null is cached too.
    doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) doc = nullptr;
  }
  std::lock_guard lock(shard.mu);
  return shard.manifests.emplace(key, std::move(doc)).first->second;
}

// A listing already handed out outlives the clear, because its shared_ptr keeps it.
void DiskView::forget() {
  for (Cache::Shard& shard : cache_->shards) {
    std::lock_guard lock(shard.mu);
    shard.listings.clear();
    shard.manifests.clear();
  }
}

}  // namespace qv
