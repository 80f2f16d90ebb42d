#include "files/paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"
#include "walk/walk.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool has_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// True when `path` is `root` or lies below it, by whole segments, so that
// /work/app-old is not inside /work/app.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty name after a trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> resolve_project_path(std::string_view root, std::string_view rel) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(fs::path(root), ec);
  if (ec) return Err(os_error_text(ec.value()));

  std::string path(rel);
  std::replace(path.begin(), path.end(), '\\', '/');
  // An absolute path names a place of its own, never one inside the project.
  if (!path.empty() && path.front() == '/') return Err(std::string(kOutsideProject));

  fs::path resolved = canonical_root;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string_view segment = std::string_view(path).substr(start, slash - start);
    // Refused even where it would stay inside (src/../main.rs): the page
    // never sends one, so it can only be a way out.
    if (segment == "..") return Err(std::string(kOutsideProject));
    if (!segment.empty() && segment != ".") resolved /= segment;
    start = slash + 1;
  }

  // A link anywhere along the existing part could lead out: judge the
  // nearest existing ancestor by where it really is.
  fs::path existing = resolved;
  while (!has_metadata(existing) && existing != canonical_root) existing = existing.parent_path();
  fs::path real = fs::canonical(existing, ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (!is_within(real, canonical_root)) return Err(std::string(kOutsideProject));
  return resolved;
}

std::vector<std::string> list_project_files(const fs::path& root, uint64_t limit) {
  std::vector<std::string> files;
  if (limit == 0) return files;
  walk::Options options;
  options.skip_hidden = false;
  options.parent_ignores = true;
  // Neither the repository folder nor the ".git" file of a linked worktree
  // or submodule is listed; the name is compared byte for byte.
  options.filter = [](const walk::Entry& e) { return e.name != ".git"; };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.type != walk::EntryType::kFile) return true;
    files.push_back(utf8_lossy(e.rel));
    return files.size() < limit;
  });
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qv
