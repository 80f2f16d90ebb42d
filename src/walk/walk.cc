#include "walk/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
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
  std::shared_ptr<const IgnoreFile> gitignore;
  std::shared_ptr<const IgnoreFile> dotignore;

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

std::shared_ptr<const IgnoreFile> load(const std::filesystem::path& file) {
  auto f = std::make_shared<const IgnoreFile>(IgnoreFile::read(file));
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

// A folder's own part in the rules: whether it holds ".git" and its ignore
// files.
struct FolderRules {
  bool git = false;
  std::shared_ptr<const IgnoreFile> gitignore;
  std::shared_ptr<const IgnoreFile> dotignore;
};

// The folders' rules read so far, by path below the root.
struct SharedFolders {
  std::mutex mu;
  std::unordered_map<std::string, FolderRules> rules;
};

class Walker {
 public:
  Walker(const std::filesystem::path& root, const Options& o) : root_(root), o_(&o) {}
  // A copy answers with the options at `o` (equal to this one's).
  void rebind(const Options& o) { o_ = &o; }

  void run(const std::function<bool(const Entry&)>& visit) {
    Frame top;
    top.path = root_;
    if (!list(root_, top.items)) return;

    if (o_->git_ignore || o_->dot_ignore) setup_outer(top);
    push_levels(top);
    frames_.push_back(std::move(top));
    loop(visit);
  }

  // Whether ignore files of folders above the root take part in the rules.
  bool reads_ignores_above() {
    set_up_outer_once();
    return outer_levels_ > 0;
  }

  // Whether run() would visit the entry at rel: each folder on the way is
  // visited and entered, and the entry itself passes.
  bool visits(std::string_view rel, EntryType type) {
    bool git_active = false;
    return enter_chain(rel, type, false, git_active);
  }

  // Visits what run() visits below the folder at rel, when run() enters it.
  // With `descend` false only the folder's own entries.
  void walk_below(std::string_view rel, bool descend,
                  const std::function<bool(const Entry&)>& visit) {
    bool git_active = false;
    Frame f;
    f.depth = rel.empty() ? 0 : static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) + 1;
    if (rel.empty()) {
      set_up_outer_once();
      levels_.resize(outer_levels_);
      git_active = root_git_;
    } else if (!enter_chain(rel, EntryType::kDir, false, git_active) ||
               (o_->max_depth && f.depth >= *o_->max_depth)) {
      return;
    }
    f.path = rel.empty() ? root_ : root_ / std::string(rel);
    f.rel = std::string(rel);
    f.git_active = git_active;
    if (!list(f.path, f.items)) return;
    // The folder's own rules come from its names, as run() reads them; kept
    // for the walks of the folders below it, on any thread.
    const FolderRules own = rules_from_listing(f.path, f.items);
    remember(f.rel, own);
    f.has_level = push_rules(f.rel, own, f.git_active);
    frames_.push_back(std::move(f));
    descend_ = descend;
    loop(visit);
    descend_ = true;
    frames_.clear();
  }

 private:
  bool list(const std::filesystem::path& dir, std::vector<DirItem>& out) const {
    if (o_->on_list) o_->on_list(dir);
    return list_dir(dir, out);
  }

  void loop(const std::function<bool(const Entry&)>& visit) {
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
      e.path = f.path / item.name;
      e.rel = f.rel.empty() ? item.name : f.rel + "/" + item.name;
      e.type = item.type;
      e.name = std::move(item.name);
      if (!passes(e, f.git_active)) continue;
      if (!visit(e)) {
        frames_.clear();
        return;
      }
      if (descend_ && e.type == EntryType::kDir && !(o_->max_depth && e.depth >= *o_->max_depth)) {
        Frame child;
        if (!list(e.path, child.items)) continue;
        child.path = e.path;
        child.rel = e.rel;
        child.depth = e.depth;
        child.git_active = f.git_active;
        push_levels(child);
        frames_.push_back(std::move(child));
      }
    }
  }

  bool passes(const Entry& e, bool git_active) const {
    if (o_->max_depth && e.depth > *o_->max_depth) return false;
    if (o_->skip_hidden && !e.name.empty() && e.name[0] == '.') return false;
    if (o_->filter && !o_->filter(e)) return false;
    return !ignored(e, git_active);
  }

  FolderRules folder_rules(const std::string& rel) {
    {
      std::lock_guard lock(folders_->mu);
      auto it = folders_->rules.find(rel);
      if (it != folders_->rules.end()) return it->second;
    }
    std::filesystem::path dir = rel.empty() ? root_ : root_ / rel;
    FolderRules r;
    struct stat st;
    r.git = ::lstat((dir / ".git").c_str(), &st) == 0;
    if (o_->git_ignore) r.gitignore = load(dir / ".gitignore");
    if (o_->dot_ignore) r.dotignore = load(dir / ".ignore");
    remember(rel, r);
    return r;
  }

  // The rules of a folder whose names are at hand: the same files
  // folder_rules() reads, looked for among the names.
  FolderRules rules_from_listing(const std::filesystem::path& dir,
                                 const std::vector<DirItem>& items) const {
    FolderRules r;
    bool has_gitignore = false, has_dotignore = false;
    for (const auto& it : items) {
      if (it.name == ".git") r.git = true;
      if (it.name == ".gitignore") has_gitignore = true;
      if (it.name == ".ignore") has_dotignore = true;
    }
    if (o_->git_ignore && has_gitignore) r.gitignore = load(dir / ".gitignore");
    if (o_->dot_ignore && has_dotignore) r.dotignore = load(dir / ".ignore");
    return r;
  }

  void remember(const std::string& rel, const FolderRules& r) {
    std::lock_guard lock(folders_->mu);
    folders_->rules.emplace(rel, r);
  }

  // Adds a folder's rules below those of the folders above it; true when it
  // has ignore files of its own.
  bool push_rules(const std::string& rel, const FolderRules& r, bool& git_active) {
    if (r.git && o_->git_ignore) git_active = true;
    if (!r.gitignore && !r.dotignore) return false;
    IgnoreLevel lvl;
    lvl.rel = rel;
    lvl.gitignore = r.gitignore;
    lvl.dotignore = r.dotignore;
    levels_.push_back(std::move(lvl));
    return true;
  }

  void push_folder(const std::string& rel, bool& git_active) {
    push_rules(rel, folder_rules(rel), git_active);
  }

  // The rules above the root, for visits() and walk_below(), read once.
  void set_up_outer_once() {
    if (chain_ready_) return;
    Frame top;
    if (o_->git_ignore || o_->dot_ignore) setup_outer(top);
    outer_levels_ = levels_.size();
    root_git_ = top.git_active;
    chain_ready_ = true;
  }

  // Sets the rules up for the folders from the root down to rel (and rel
  // itself when `enter_last`), checking each entry on the way as run()
  // would; false as soon as one is not visited or not entered.
  bool enter_chain(std::string_view rel, EntryType type, bool enter_last, bool& git_active) {
    set_up_outer_once();
    levels_.resize(outer_levels_);
    git_active = root_git_;
    push_folder("", git_active);
    if (rel.empty()) return type == EntryType::kDir && enter_last;
    std::string at;
    size_t depth = 0;
    for (size_t pos = 0; pos <= rel.size();) {
      size_t slash = rel.find('/', pos);
      if (slash == std::string_view::npos) slash = rel.size();
      const bool last = slash == rel.size();
      Entry e;
      e.name = std::string(rel.substr(pos, slash - pos));
      if (e.name.empty()) return false;
      if (!at.empty()) at.push_back('/');
      at.append(e.name);
      e.rel = at;
      e.path = root_ / at;
      e.depth = ++depth;
      e.type = last ? type : EntryType::kDir;
      if (!passes(e, git_active)) return false;
      if (!last || enter_last) {
        if (o_->max_depth && e.depth >= *o_->max_depth) return false;
        push_folder(at, git_active);
      }
      pos = slash + 1;
    }
    return true;
  }

 private:
  // Finds the repository around the root, its exclude files and, when asked
  // for, the ignore files of the folders above the root.
  void setup_outer(Frame& top) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root_, ec).lexically_normal();
    if (!abs.empty() && !abs.has_filename()) abs = abs.parent_path();
    if (o_->git_ignore) {
      repo_ = find_repository(abs);
      if (repo_) {
        top.git_active = true;
        std::filesystem::path rel = abs.lexically_relative(repo_->top);
        repo_prefix_ = rel == "." ? "" : rel.generic_string();
        exclude_ = load(resolved(repo_->common_dir / "info" / "exclude"));
        GitEnvironment env = o_->git_env ? *o_->git_env : GitEnvironment::from_process();
        std::filesystem::path global = global_excludes_path(env, &*repo_);
        if (!global.empty()) global_ = load(resolved(global));
      }
    }
    if (!o_->parent_ignores) return;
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
      if (o_->git_ignore && in_repo) lvl.gitignore = load(*it / ".gitignore");
      if (o_->dot_ignore) lvl.dotignore = load(*it / ".ignore");
      if (lvl.gitignore || lvl.dotignore) levels_.push_back(std::move(lvl));
    }
  }

  void push_levels(Frame& f) {
    f.has_level = push_rules(f.rel, rules_from_listing(f.path, f.items), f.git_active);
  }

  // .ignore files first (they override git's rules), then the .gitignore
  // files, each from the nearest folder outwards; then the repository's
  // exclude file and the global one.
  bool ignored(const Entry& e, bool git_active) const {
    bool dir = e.type == EntryType::kDir;
    if (o_->dot_ignore) {
      for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        if (!it->dotignore) continue;
        Verdict v = it->dotignore->match(it->relative(e.rel), dir);
        if (v != Verdict::kNone) return v == Verdict::kIgnore;
      }
    }
    if (!o_->git_ignore || !git_active) return false;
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
  const Options* o_;
  std::optional<Repository> repo_;
  std::string repo_prefix_;
  std::shared_ptr<const IgnoreFile> exclude_;
  std::shared_ptr<const IgnoreFile> global_;
  std::vector<IgnoreLevel> levels_;
  std::vector<Frame> frames_;
  // For visits() and walk_below(): the rules above the root, set up once.
  bool descend_ = true;
  bool chain_ready_ = false;
  size_t outer_levels_ = 0;
  bool root_git_ = false;
  // Shared by the copies of one judge: the files a folder's rules come from
  // are read once for all threads.
  std::shared_ptr<SharedFolders> folders_ = std::make_shared<SharedFolders>();
};

}  // namespace

void walk(const std::filesystem::path& root, const Options& options,
          const std::function<bool(const Entry&)>& visit) {
  Walker(root, options).run(visit);
}

struct PathRules::Impl {
  Impl(std::filesystem::path r, Options o)
      : root(std::move(r)), options(std::move(o)), walker(root, options) {}
  Impl(const Impl& other) : root(other.root), options(other.options), walker(other.walker) {
    walker.rebind(options);
  }
  std::filesystem::path root;
  Options options;
  Walker walker;
};

PathRules::PathRules(const std::filesystem::path& root, Options options)
    : impl_(std::make_unique<Impl>(root, std::move(options))) {}
PathRules::PathRules(const PathRules& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
PathRules::~PathRules() = default;

bool PathRules::reads_ignores_above() { return impl_->walker.reads_ignores_above(); }

bool PathRules::visits(std::string_view rel, EntryType type) {
  return impl_->walker.visits(rel, type);
}

void PathRules::walk_below(std::string_view rel, const std::function<bool(const Entry&)>& visit) {
  impl_->walker.walk_below(rel, true, visit);
}

void PathRules::list(std::string_view rel, const std::function<bool(const Entry&)>& visit) {
  impl_->walker.walk_below(rel, false, visit);
}

}  // namespace qv::walk
