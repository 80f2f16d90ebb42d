#include "walk/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace qv::walk {

namespace {

struct DirItem {
  std::string name;
  EntryType type;
};

EntryType type_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryType::kOther;
  if (S_ISLNK(st.st_mode)) return EntryType::kSymlink;
  if (S_ISDIR(st.st_mode)) return EntryType::kDir;
  if (S_ISREG(st.st_mode)) return EntryType::kFile;
  return EntryType::kOther;
}

// Reads a folder's names; false when it cannot be opened.
bool list_dir(const std::filesystem::path& dir, std::vector<DirItem>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    EntryType t;
    switch (e->d_type) {
      case DT_REG:
        t = EntryType::kFile;
        break;
      case DT_DIR:
        t = EntryType::kDir;
        break;
      case DT_LNK:
        t = EntryType::kSymlink;
        break;
      case DT_UNKNOWN:
        t = type_of(dir / e->d_name);
        break;
      default:
        t = EntryType::kOther;
        break;
    }
    out.push_back(DirItem{std::string(n), t});
  }
  ::closedir(d);
  return true;
}

// The ignore files of one folder. For a folder inside the walk `rel` is its
// path below the root; for a folder above the root `above` is the root's
// path below that folder.
struct IgnoreLevel {
  std::string rel;
  std::optional<std::string> above;
  std::unique_ptr<IgnoreFile> gitignore;
  std::unique_ptr<IgnoreFile> dotignore;

  // The entry's path as seen from this folder.
  std::string relative(const std::string& entry_rel) const {
    if (above) return above->empty() ? entry_rel : *above + "/" + entry_rel;
    return rel.empty() ? entry_rel : entry_rel.substr(rel.size() + 1);
  }
};

struct Frame {
  std::filesystem::path path;
  std::string rel;
  size_t depth = 0;
  bool git_active = false;
  std::vector<DirItem> items;
  size_t next = 0;
  bool has_level = false;  // pushed an IgnoreLevel of its own
};

std::unique_ptr<IgnoreFile> load(const std::filesystem::path& file) {
  auto f = std::make_unique<IgnoreFile>(IgnoreFile::read(file));
  if (f->empty()) return nullptr;
  return f;
}

// The repository's and the user's exclude files may be links (a dotfiles
// folder); they are read where they lead. Empty when it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  return ec ? std::filesystem::path() : real;
}

class Walker {
 public:
  Walker(const std::filesystem::path& root, const Options& o) : root_(root), o_(o) {}

  void run(const std::function<bool(const Entry&)>& visit) {
    Frame top;
    top.path = root_;
    if (!list_dir(root_, top.items)) return;

    if (o_.git_ignore || o_.dot_ignore) setup_outer(top);
    push_levels(top);
    frames_.push_back(std::move(top));

    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next >= f.items.size()) {
        if (f.has_level) levels_.pop_back();
        frames_.pop_back();
        continue;
      }
      DirItem item = std::move(f.items[f.next++]);
      Entry e;
      e.depth = f.depth + 1;
      if (o_.max_depth && e.depth > *o_.max_depth) continue;
      if (o_.skip_hidden && !item.name.empty() && item.name[0] == '.') continue;
      e.path = f.path / item.name;
      e.rel = f.rel.empty() ? item.name : f.rel + "/" + item.name;
      e.type = item.type;
      e.name = std::move(item.name);
      if (o_.filter && !o_.filter(e)) continue;
      if (ignored(e, f.git_active)) continue;
      if (!visit(e)) return;
      if (e.type == EntryType::kDir && !(o_.max_depth && e.depth >= *o_.max_depth)) {
        Frame child;
        if (!list_dir(e.path, child.items)) continue;
        child.path = e.path;
        child.rel = e.rel;
        child.depth = e.depth;
        child.git_active = f.git_active;
        push_levels(child);
        frames_.push_back(std::move(child));
      }
    }
  }

 private:
  // Finds the repository around the root, its exclude files and, when asked
  // for, the ignore files of the folders above the root.
  void setup_outer(Frame& top) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root_, ec).lexically_normal();
    if (!abs.empty() && !abs.has_filename()) abs = abs.parent_path();
    if (o_.git_ignore) {
      repo_ = find_repository(abs);
      if (repo_) {
        top.git_active = true;
        std::filesystem::path rel = abs.lexically_relative(repo_->top);
        repo_prefix_ = rel == "." ? "" : rel.generic_string();
        exclude_ = load(resolved(repo_->common_dir / "info" / "exclude"));
        GitEnvironment env = o_.git_env ? *o_.git_env : GitEnvironment::from_process();
        std::filesystem::path global = global_excludes_path(env, &*repo_);
        if (!global.empty()) global_ = load(resolved(global));
      }
    }
    if (!o_.parent_ignores) return;
    // Folders above the root, outermost first, so the innermost comes last.
    std::vector<std::filesystem::path> ancestors;
    for (std::filesystem::path p = abs; p.has_parent_path() && p.parent_path() != p;) {
      p = p.parent_path();
      ancestors.push_back(p);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      IgnoreLevel lvl;
      lvl.above = abs.lexically_relative(*it).generic_string();
      bool in_repo = repo_ && (it->native().size() >= repo_->top.native().size()) &&
                     it->native().compare(0, repo_->top.native().size(), repo_->top.native()) == 0;
      if (o_.git_ignore && in_repo) lvl.gitignore = load(*it / ".gitignore");
      if (o_.dot_ignore) lvl.dotignore = load(*it / ".ignore");
      if (lvl.gitignore || lvl.dotignore) levels_.push_back(std::move(lvl));
    }
  }

  void push_levels(Frame& f) {
    bool has_gitignore = false, has_dotignore = false;
    for (const auto& it : f.items) {
      if (it.name == ".git") f.git_active = f.git_active || o_.git_ignore;
      if (it.name == ".gitignore") has_gitignore = true;
      if (it.name == ".ignore") has_dotignore = true;
    }
    IgnoreLevel lvl;
    lvl.rel = f.rel;
    if (o_.git_ignore && has_gitignore) lvl.gitignore = load(f.path / ".gitignore");
    if (o_.dot_ignore && has_dotignore) lvl.dotignore = load(f.path / ".ignore");
    if (lvl.gitignore || lvl.dotignore) {
      levels_.push_back(std::move(lvl));
      f.has_level = true;
    }
  }

  // .ignore files first (they override git's rules), then the .gitignore
  // files, each from the nearest folder outwards; then the repository's
  // exclude file and the global one.
  bool ignored(const Entry& e, bool git_active) const {
    bool dir = e.type == EntryType::kDir;
    if (o_.dot_ignore) {
      for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        if (!it->dotignore) continue;
        Verdict v = it->dotignore->match(it->relative(e.rel), dir);
        if (v != Verdict::kNone) return v == Verdict::kIgnore;
      }
    }
    if (!o_.git_ignore || !git_active) return false;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      if (!it->gitignore) continue;
      Verdict v = it->gitignore->match(it->relative(e.rel), dir);
      if (v != Verdict::kNone) return v == Verdict::kIgnore;
    }
    if (!exclude_ && !global_) return false;
    std::string from_top = repo_prefix_.empty() ? e.rel : repo_prefix_ + "/" + e.rel;
    for (const IgnoreFile* f : {exclude_.get(), global_.get()}) {
      if (!f) continue;
      Verdict v = f->match(from_top, dir);
      if (v != Verdict::kNone) return v == Verdict::kIgnore;
    }
    return false;
  }

  std::filesystem::path root_;
  const Options& o_;
  std::optional<Repository> repo_;
  std::string repo_prefix_;
  std::unique_ptr<IgnoreFile> exclude_;
  std::unique_ptr<IgnoreFile> global_;
  std::vector<IgnoreLevel> levels_;
  std::vector<Frame> frames_;
};

}  // namespace

void walk(const std::filesystem::path& root, const Options& options,
          const std::function<bool(const Entry&)>& visit) {
  Walker(root, options).run(visit);
}

}  // namespace qv::walk
