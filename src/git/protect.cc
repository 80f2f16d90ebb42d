#include "git/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include "git/runner.h"
#include "git/text.h"

namespace qv::git {

namespace {

bool lstat_of(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

}  // namespace

Result<HeldFiles> HeldFiles::of_tree(const fs::path& top, const std::string& tree) {
  QV_TRY(std::string listing,
         git_bytes(top, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", tree}));
  HeldFiles held;
  for (auto p : split_nonempty(listing, '\0')) held.files_.emplace(p);
  return held;
}

void HeldFiles::collect_in_the_way(const fs::path& top, const std::string& rel,
                                   std::vector<std::string>& out) const {
  struct stat st {};
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    std::string folder = rel.substr(0, slash);
    if (!lstat_of(top / folder, st)) return;  // nothing further down exists either
    if (S_ISDIR(st.st_mode)) continue;
    if (!holds(folder)) out.push_back(folder);
    return;
  }
  if (!lstat_of(top / rel, st)) return;
  if (!S_ISDIR(st.st_mode)) {
    if (!holds(rel)) out.push_back(rel);
    return;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top / rel, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    std::string inner = rel + "/" + it->path().lexically_relative(top / rel).string();
    if (!holds(inner)) out.push_back(inner);
  }
  if (ec) out.push_back(rel);  // what cannot be looked at cannot be vouched for
}

std::vector<std::string> overlapping(const std::vector<std::string>& paths,
                                     const std::unordered_set<std::string>& files) {
  std::unordered_set<std::string> folders;
  for (const auto& f : files)
    for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
      folders.insert(f.substr(0, slash));
  std::vector<std::string> out;
  for (const auto& p : paths) {
    bool hit = files.count(p) || folders.count(p);
    for (size_t slash = p.find('/'); !hit && slash != std::string::npos;
         slash = p.find('/', slash + 1))
      hit = files.count(p.substr(0, slash)) > 0;
    if (hit) out.push_back(p);
  }
  return out;
}

std::string name_list(const std::vector<std::string>& paths) {
  constexpr size_t kShown = 10;
  std::string out;
  for (size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (i) out += ", ";
    out += utf8_lossy(paths[i]);
  }
  if (paths.size() > kShown) out += " and " + std::to_string(paths.size() - kShown) + " more";
  return out;
}

void remove_emptied_folders(const fs::path& top, const std::string& rel) {
  std::string p = rel;
  for (size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0; slash = p.rfind('/')) {
    p.resize(slash);
    if (::rmdir((top / p).c_str()) != 0) return;  // not empty, or not ours to remove
  }
}

void remove_empty_tree(const fs::path& dir) {
  struct stat st {};
  if (!lstat_of(dir, st) || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) remove_empty_tree(it->path());
  ::rmdir(dir.c_str());
}

}  // namespace qv::git
