#include "git/worktree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <unordered_set>

#include "base/appdata.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/protect.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

namespace {

constexpr std::string_view kNoWorktree = "That worktree no longer exists";
constexpr std::string_view kDiscardedRefs = "refs/quorvallen/discarded";

// Folders that agents share with the project instead of installing again.
const char* const kSharedFolders[] = {"node_modules", ".venv", "venv"};

std::string branch_of(const std::string& name) { return "quorv/" + name; }

EnvPairs app_identity() {
  std::string name(kCheckpointAuthor), email(kCheckpointEmail);
  return {{"GIT_AUTHOR_NAME", name},
          {"GIT_AUTHOR_EMAIL", email},
          {"GIT_COMMITTER_NAME", name},
          {"GIT_COMMITTER_EMAIL", email}};
}

// Creates each missing folder of `dir` below `base` with mode 0700, so the
// worktrees and the .env copies in them are reachable by this user alone.
Status make_private_dirs(const fs::path& base, const fs::path& dir) {
  fs::path p = base;
  for (const auto& part : dir.lexically_relative(base)) {
    p /= part;
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error(errno));
  }
  return {};
}

// Copies a regular file (links followed) to a new file with the source's
// permission bits, so a private .env stays private.
bool copy_keeping_mode(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  mode_t mode = st.st_mode & 0777;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ::fchmod(out, mode) == 0;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        ok = false;
      else
        done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// git's ignore rule "node_modules/" matches folders only, and a link is no
// folder to git, so an agent's own "git add -A" would commit the link. The
// info/exclude file is shared by all worktrees of a repository (git has no
// per-worktree one), so each linked name goes in once, anchored at the top
// and without the trailing "/" so that it matches the link too.
void exclude_links(const fs::path& folder, const std::vector<std::string>& linked) {
  std::vector<std::string> needed;
  for (const auto& name : linked)
    if (!git_text(folder, {"check-ignore", "-q", "--", name})) needed.push_back(name);
  if (needed.empty()) return;
  auto exclude = git_path(folder, "info/exclude");
  if (!exclude) return;
  std::error_code ec;
  fs::create_directories(exclude->parent_path(), ec);
  std::string text;
  {
    std::ifstream in(*exclude, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::string add;
  if (!text.empty() && text.back() != '\n') add += '\n';
  for (const auto& name : needed) add += "/" + name + "\n";
  int fd = ::open(exclude->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, add.data(), add.size());
  ::close(fd);
}

json merge_result(bool merged, std::vector<std::string> conflicts, const std::string& message) {
  json j = json::object();
  j["merged"] = merged;
  j["conflicts"] = std::move(conflicts);
  j["message"] = message;
  return j;
}

bool is_ancestor_of_head(const std::string& top, const std::string& rev) {
  return git_text(top, {"merge-base", "--is-ancestor", rev, "HEAD"}).ok();
}

// When the pending work cannot be committed on the branch, it is written as
// a commit of a snapshot of the folder on top of the branch, so removal can
// keep it under the discarded-work ref.
Result<std::string> snapshot_commit(const fs::path& folder, const WorktreeMeta& m,
                                    const std::string& message) {
  QV_TRY(SnapshotTree snap, snapshot_tree(folder, m.links));
  if (!snap.complete) return Err("too many untracked files to keep");
  Args args = {"commit-tree", "--no-gpg-sign", snap.tree, "-m", message};
  if (auto tip = head_commit(folder)) {
    args.push_back("-p");
    args.push_back(*tip);
  }
  QV_TRY(std::string out, git_text_env(folder, args, app_identity()));
  return std::string(trim_ascii(out));
}

}  // namespace

std::string meta_to_text(const WorktreeMeta& m) {
  json j = json::object();
  j["name"] = m.name;
  j["agent"] = m.agent;
  j["base"] = m.base;
  j["fromBranch"] = m.from_branch ? json(*m.from_branch) : json(nullptr);
  j["created"] = m.created;
  j["links"] = m.links;
  return to_pretty_text(j);
}

Result<WorktreeMeta> parse_meta(std::string_view text) {
  static const std::set<std::string> kKnown = {"name",       "agent",   "base",
                                               "fromBranch", "created", "links"};
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnown.count(k) && !seen.insert(k).second) duplicate = true;
    }
    return true;
  };
  json j = json::parse(text, cb, false);
  const auto bad = Err("unreadable worktree record");
  if (j.is_discarded() || duplicate || !j.is_object()) return bad;
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  WorktreeMeta m;
  if (!str("name", m.name) || !str("agent", m.agent) || !str("base", m.base)) return bad;
  auto created = j.find("created");
  if (created == j.end() || !created->is_number_unsigned()) return bad;
  m.created = created->get<uint64_t>();
  if (auto it = j.find("fromBranch"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return bad;
    m.from_branch = it->get<std::string>();
  }
  if (auto it = j.find("links"); it != j.end()) {
    if (!it->is_array()) return bad;
    for (const auto& l : *it) {
      if (!l.is_string()) return bad;
      m.links.push_back(l.get<std::string>());
    }
  }
  return m;
}

fs::path worktrees_dir(const std::string& top) {
  return app_data_dir() / "worktrees" / project_key(top);
}

fs::path worktree_meta_path(const std::string& top, const std::string& name) {
  return worktrees_dir(top) / (name + ".json");
}

std::vector<WorktreeMeta> list_worktree_metas(const std::string& top) {
  std::vector<WorktreeMeta> out;
  std::error_code ec;
  fs::directory_iterator it(worktrees_dir(top), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    auto meta = parse_meta(ss.str());
    if (meta.ok()) out.push_back(std::move(*meta));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorktreeMeta& a, const WorktreeMeta& b) {
    return a.created < b.created;
  });
  return out;
}

Result<WorktreeMeta> find_worktree_meta(const std::string& top, const std::string& name) {
  for (auto& m : list_worktree_metas(top))
    if (m.name == name) return std::move(m);
  return Err(std::string(kNoWorktree));
}

Status write_worktree_meta(const std::string& top, const WorktreeMeta& m) {
  // The temporary name does not end in ".json", so a leftover is never read as a record.
  return replace_file(worktree_meta_path(top, m.name), meta_to_text(m));
}

std::string worktree_slug(const std::string& agent, const std::optional<std::string>& label) {
  std::string slug = label && !trim_unicode(*label).empty() ? slugify(*label) : slugify(agent);
  if (slug.size() > 32) {
    slug.resize(32);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  if (slug.empty()) slug = slugify(agent);
  return slug;
}

json worktree_info(const std::string& top, const WorktreeMeta& m) {
  const fs::path folder = worktrees_dir(top) / m.name;
  const std::string branch = branch_of(m.name);
  const bool missing = !path_exists(folder);
  uint32_t commits = 0, adds = 0, dels = 0;
  bool merged = false;
  json files = json::array();
  if (!missing) {
    if (auto out = git_text(top, {"rev-list", "--count", m.base + ".." + branch}))
      commits = parse_u32(trim_ascii(*out)).value_or(0);
    if (auto snap = snapshot_tree(folder, m.links)) {
      NumstatMap counts = numstat_map(folder, {"--no-renames", m.base, snap->tree});
      if (auto out = git_text(
              folder, {"diff", "--name-status", "--no-renames", "-z", m.base, snap->tree})) {
        std::string_view rest = *out;
        std::vector<std::string_view> pieces;
        while (!rest.empty()) {
          size_t nul = rest.find('\0');
          pieces.push_back(rest.substr(0, nul));
          if (nul == std::string_view::npos) break;
          rest.remove_prefix(nul + 1);
        }
        for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
          ChangedFile f;
          f.path = std::string(pieces[i + 1]);
          f.kind = change_kind(pieces[i].empty() ? 'M' : pieces[i].front());
          LineCounts c;
          if (auto it = counts.find(f.path); it != counts.end()) c = it->second;
          f.adds = c.adds;
          f.dels = c.dels;
          f.binary = c.binary;
          adds += c.adds;
          dels += c.dels;
          files.push_back(to_json(f));
        }
      }
    }
    if (commits > 0) merged = is_ancestor_of_head(top, branch);
  }
  json j = json::object();
  j["name"] = m.name;
  j["agent"] = m.agent;
  j["branch"] = branch;
  j["path"] = utf8_lossy(folder.string());
  j["base"] = m.base.substr(0, 7);
  j["fromBranch"] = m.from_branch ? json(*m.from_branch) : json(nullptr);
  j["created"] = m.created;
  j["commits"] = commits;
  j["files"] = std::move(files);
  j["adds"] = adds;
  j["dels"] = dels;
  j["merged"] = merged;
  j["missing"] = missing;
  j["shared"] = m.links;
  return j;
}

json list_worktrees(const std::string& top) {
  json out = json::array();
  for (const auto& m : list_worktree_metas(top)) out.push_back(worktree_info(top, m));
  return out;
}

Result<json> create_worktree(const std::string& top, const std::string& agent,
                             const std::optional<std::string>& label) {
  auto base = head_commit(top);
  if (!base) return Err("Make a first commit before starting agents in worktrees");
  std::optional<std::string> from_branch;
  if (auto out = git_text(top, {"symbolic-ref", "--short", "-q", "HEAD"});
      out && !trim_ascii(*out).empty())
    from_branch = std::string(trim_ascii(*out));

  const std::string slug = worktree_slug(agent, label);
  const fs::path dir = worktrees_dir(top);
  QV_TRY(const fs::path data, ensure_app_data_dir());
  QV_CHECK_OK(make_private_dirs(data, dir));
  // The free name and the branch are taken under one lock, so creations
  // running at once (two panes, two windows) pick different names.
  QV_TRY(FileLock creating, FileLock::take(dir / ".create.lock"));

  std::vector<std::string> taken;
  if (auto out =
          git_text(top, {"for-each-ref", "--format=%(refname:short)", "refs/heads/quorv/"})) {
    for (auto line : split_nonempty(*out, '\n')) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      taken.emplace_back(line);
    }
  }
  std::string name;
  for (uint32_t n = 1;; ++n) {
    name = slug + "-" + std::to_string(n);
    bool used = std::find(taken.begin(), taken.end(), branch_of(name)) != taken.end() ||
                path_exists(dir / name) || path_exists(worktree_meta_path(top, name));
    if (!used) break;
  }

  const fs::path folder = dir / name;
  QV_TRY(std::string added,
         git_text(top, {"worktree", "add", "-q", "-b", branch_of(name), folder.string(), *base}));
  (void)added;

  WorktreeMeta m{name, agent, *base, from_branch, 0, {}};
  const fs::path top_dir = fs::absolute(fs::path(top));
  std::vector<std::string> linked;
  for (const char* shared : kSharedFolders) {
    std::error_code ec;
    if (!fs::is_directory(top_dir / shared, ec) || lexists(folder / shared)) continue;
    // A link with an absolute target: the project's own folder, never a copy.
    if (::symlink((top_dir / shared).c_str(), (folder / shared).c_str()) == 0) {
      m.links.push_back(shared);
      linked.push_back(shared);
    }
  }
  std::error_code ec;
  fs::directory_iterator it(top_dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string file = it->path().filename().string();
      if (file.size() < 4 || file.compare(0, 4, ".env") != 0) continue;
      std::error_code type_ec;
      if (!fs::is_regular_file(it->path(), type_ec) || lexists(folder / file)) continue;
      if (copy_keeping_mode(it->path(), folder / file)) {
        m.links.push_back(file);
        linked.push_back(file);
      }
    }
  }
  // The copies are the project's secrets: an agent's "git add -A" must not
  // commit them, and later merges must not trip over them.
  exclude_links(folder, linked);

  m.created = unix_time_ms();
  QV_CHECK_OK(write_worktree_meta(top, m));
  return worktree_info(top, m);
}

Status commit_pending_work(const fs::path& folder, const std::vector<std::string>& links,
                           const std::string& message) {
  QV_TRY(std::string status, git_text(folder, {"status", "--porcelain", "--untracked-files=all"}));
  if (trim_ascii(status).empty()) return {};
  Args add = {"add", "-A", "--sparse", "--", "."};
  for (auto& exclude : link_excludes(folder, links)) add.push_back(std::move(exclude));
  QV_TRY(std::string added, git_text(folder, add));
  (void)added;
  // The index, not git's wording, says whether anything is left to commit:
  // a folder whose only untracked entries are the shared links and copies
  // stages nothing.
  Args staged = {"diff", "--cached", "--quiet", "--no-ext-diff"};
  QV_TRY(GitOutput diff, run_git(folder, staged));
  if (diff.ok) return {};
  if (diff.code != 1) return Err(git_error_message(diff.err, staged));

  Args commit = {"commit", "-q", "--no-verify", "-F", "-"};
  QV_TRY(GitOutput first, run_git(folder, commit, {}, message));
  if (first.ok) return {};
  QV_TRY(GitOutput second, run_git(folder, commit, app_identity(), message));
  if (second.ok) return {};
  return Err(git_error_message(second.err, {"commit"}));
}

namespace {

// The operation the repository is in the middle of ("merge", "rebase",
// "cherry-pick" or "revert"), if any; one git run asks for all markers.
std::optional<std::string> operation_in_progress(const fs::path& top) {
  static const std::pair<const char*, const char*> kMarkers[] = {
      {"MERGE_HEAD", "merge"},
      {"rebase-merge", "rebase"},
      {"rebase-apply", "rebase"},
      {"CHERRY_PICK_HEAD", "cherry-pick"},
      {"REVERT_HEAD", "revert"}};
  Args args = {"rev-parse"};
  for (const auto& [marker, what] : kMarkers) {
    args.push_back("--git-path");
    args.push_back(marker);
  }
  auto out = git_bytes(top, args);
  if (!out) return std::nullopt;
  size_t i = 0;
  for (auto line : split_nonempty(*out, '\n')) {
    if (i >= std::size(kMarkers)) break;
    fs::path p(line);
    if (p.is_relative()) p = top / p;
    if (lexists(p)) return kMarkers[i].second;
    ++i;
  }
  return std::nullopt;
}

// The commit the worktree folder holds (its HEAD, whatever branch or none
// it is on), after its pending work was committed there.
std::optional<std::string> folder_head(const fs::path& folder) { return head_commit(folder); }

std::optional<std::string> rev_of(const std::string& top, const std::string& rev) {
  auto out = git_text(top, {"rev-parse", "--verify", "-q", rev + "^{commit}"});
  if (!out) return std::nullopt;
  return std::string(trim_ascii(*out));
}

constexpr std::string_view kOverwriteMessage =
    "Your uncommitted changes touch the same files. Commit or discard them, then merge.";

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Whether a file the merged tree adds would land on something in the work
// tree that the index does not track: an untracked or ignored file at its
// place, a folder there holding one, or one where a folder of its path goes.
Result<bool> untracked_in_the_way(const std::string& top, const std::string& merged) {
  QV_TRY(std::string added, git_bytes(top, {"diff-tree", "-r", "-z", "--name-only", "--no-renames",
                                            "--diff-filter=A", "HEAD", merged}));
  if (added.empty()) return false;
  QV_TRY(std::string listed, git_bytes(top, {"ls-files", "-z"}));
  std::unordered_set<std::string_view> tracked;
  for (auto p : split_nonempty(listed, '\0')) tracked.insert(p);
  const fs::path base(top);
  auto untracked = [&](std::string_view rel) { return !tracked.count(rel); };
  for (auto rel : split_nonempty(added, '\0')) {
    struct stat st {};
    bool below = true;
    for (size_t slash = rel.find('/'); below && slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
      std::string_view folder = rel.substr(0, slash);
      if (::lstat((base / std::string(folder)).c_str(), &st) != 0) {
        below = false;
      } else if (!S_ISDIR(st.st_mode)) {
        if (untracked(folder)) return true;
        below = false;  // a tracked file, which git itself replaces
      }
    }
    if (!below || ::lstat((base / std::string(rel)).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (untracked(rel)) return true;
      continue;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(base / std::string(rel), ec), end; it != end;
         it.increment(ec)) {
      if (ec) return true;  // what cannot be looked at cannot be vouched for
      if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
      if (untracked(it->path().lexically_relative(base).native())) return true;
    }
    if (ec) return true;
  }
  return false;
}

bool is_ancestor(const std::string& top, const std::string& a, const std::string& b) {
  return git_text(top, {"merge-base", "--is-ancestor", a, b}).ok();
}

// An agent that left its branch (a detached HEAD, another branch) still
// has its work reach the listing: the branch follows the folder when that
// only moves it forward.
void follow_folder(const std::string& top, const std::string& branch, const std::string& tip) {
  auto at = rev_of(top, branch);
  if (!at || *at == tip || !is_ancestor(top, *at, tip)) return;
  (void)git_text(top, {"update-ref", "refs/heads/" + branch, tip, *at});
}

}  // namespace

Result<json> merge_worktree(const std::string& top, const std::string& name,
                            const std::string& message) {
  QV_TRY(WorktreeMeta m, find_worktree_meta(top, name));
  const fs::path folder = worktrees_dir(top) / m.name;
  const std::string branch = branch_of(m.name);
  std::string work_message = trim_unicode(message);
  if (work_message.empty()) work_message = m.agent + " work in " + m.name;

  // The user's own merge (or rebase) is theirs: merging into it would mix
  // the agent's work into a half-resolved state, and aborting it would
  // throw the user's resolution away.
  if (auto busy = operation_in_progress(top))
    return Err("Finish or abort the " + *busy + " in progress first");
  // While another git holds the index (or a git that died left its lock),
  // git's merge cannot write the index yet leaves a merge of the agent's
  // commit in progress, which the next commit would record as merged
  // without its changes. The lock is that git's to remove.
  if (auto lock = git_path(top, "index.lock"); lock && lexists(*lock))
    return Err("Another git is working in this repository (" + lock->string() +
               " exists), so nothing was merged. Merge again when it has finished; if no git is "
               "running, one that stopped early left that file behind and it can be deleted.");

  QV_CHECK_OK(commit_pending_work(folder, m.links, work_message));
  // What the folder holds is what is merged, also when the agent left the
  // branch for a detached HEAD or another branch.
  auto tip = folder_head(folder);
  if (!tip) return Err("The worktree folder has no commit to merge");
  follow_folder(top, branch, *tip);
  if (is_ancestor_of_head(top, *tip)) return merge_result(true, {}, "Already merged");

  const Args drivers = merge_driver_overrides(top);
  Args tree_args = drivers;
  for (const char* a : {"merge-tree", "--write-tree", "--name-only", "--no-messages", "HEAD"})
    tree_args.push_back(a);
  tree_args.push_back(*tip);
  QV_TRY(GitOutput tree, run_git(top, tree_args));
  if (tree.code == 1) {
    std::vector<std::string> conflicts;
    std::string_view out = tree.out;
    bool first = true;
    while (!out.empty()) {
      size_t nl = out.find('\n');
      std::string_view line = out.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!first && !line.empty()) conflicts.emplace_back(line);
      first = false;
      if (nl == std::string_view::npos) break;
      out.remove_prefix(nl + 1);
    }
    return merge_result(false, std::move(conflicts), "These files were changed in both places");
  }
  if (tree.code != 0) return Err(git_error_message(tree.err, {"merge-tree"}));
  // git writes over an ignored file that the agent's branch brings (a .env
  // it committed by force) without a word, and no checkpoint holds ignored
  // files: such a merge stops, as git stops one over an untracked file.
  QV_TRY(bool blocked, untracked_in_the_way(top, std::string(trim_ascii(first_line(tree.out)))));
  if (blocked) return Err(std::string(kOverwriteMessage));

  QV_TRY(std::string checkpoint, create_checkpoint(top, "Before merging " + m.name));
  (void)checkpoint;
  const std::string merge_message = "Merge " + m.agent + " (" + branch + ")\n\n" + work_message;
  Args merge_args = drivers;
  for (const char* a : {"merge", "--no-ff", "--no-edit", "-q", "-m"}) merge_args.push_back(a);
  merge_args.push_back(merge_message);
  merge_args.push_back(*tip);
  QV_TRY(GitOutput merged, run_git(top, merge_args));
  if (merged.ok) return merge_result(true, {}, "Merged");
  // Only the merge this call started is aborted: none was in progress
  // before, and the one left now is of the agent's commit.
  if (auto head = git_path(top, "MERGE_HEAD"); head && path_exists(*head)) {
    std::ifstream in(*head);
    std::string first;
    std::getline(in, first);
    if (trim_ascii(first) == *tip) (void)git_text(top, {"merge", "--abort"});
  }
  std::string text = identity_error(git_error_message(merged.err, {"merge"}));
  if (text.find("would be overwritten") != std::string::npos) {
    // git merges over no staged change at all, whichever files the agent
    // changed: those are named, as they need not be the agent's files.
    if (auto staged = git_bytes(top, {"diff-index", "--cached", "--name-only", "-z", "HEAD"});
        staged && !staged->empty()) {
      std::vector<std::string> names;
      for (auto p : split_nonempty(*staged, '\0')) names.push_back(utf8_lossy(p));
      return Err("Your staged changes stop the merge: " + name_list(names) +
                 ". Commit or unstage them, then merge.");
    }
    return Err(std::string(kOverwriteMessage));
  }
  return Err(text);
}

namespace {

// A ref under refs/quorvallen/discarded/{name}- that already keeps `commit`
// (a retry of a removal that was refused after keeping the work).
bool already_kept(const std::string& top, const std::string& name, const std::string& commit) {
  auto out = git_text(top, {"for-each-ref", "--format=%(refname)", "--points-at", commit,
                            std::string(kDiscardedRefs) + "/"});
  if (!out) return false;
  const std::string prefix = std::string(kDiscardedRefs) + "/" + name + "-";
  for (auto line : split_nonempty(*out, '\n'))
    if (line.starts_with(prefix)) return true;
  return false;
}

// The repositories inside a worktree folder (checked-out submodules, or
// ones the agent cloned or made there) whose work exists nowhere else:
// uncommitted or untracked files in them, or a checked-out commit that is
// not the one the worktree started from, not in the project's own copy of
// the submodule and on no remote-tracking branch. A commit of the worktree
// records such a repository by its commit alone, and git keeps a
// submodule's data inside the worktree's own git folder: the removal
// deletes both.
std::vector<std::string> repositories_with_own_work(const std::string& top, const fs::path& folder,
                                                    const std::string& base) {
  std::vector<std::string> paths;
  if (auto listed = git_bytes(folder, {"ls-files", "-s", "-z"})) {
    for (auto rec : split_nonempty(*listed, '\0')) {
      size_t tab = rec.find('\t');
      if (rec.starts_with(kGitlinkMode) && tab != std::string_view::npos)
        paths.emplace_back(rec.substr(tab + 1));
    }
  }
  // An untracked repository is listed as its folder, with a closing "/".
  if (auto others =
          git_bytes(folder, {"ls-files", "--others", "--exclude-standard", "--directory", "-z"})) {
    for (auto entry : split_nonempty(*others, '\0'))
      if (entry.ends_with('/')) paths.emplace_back(entry.substr(0, entry.size() - 1));
  }
  std::vector<std::string> out;
  for (const auto& path : paths) {
    const fs::path repo = folder / path;
    if (!lexists(repo / ".git")) continue;  // not checked out: nothing of its own
    auto changed = git_bytes(repo, {"status", "--porcelain", "-z", "--ignore-submodules=none"});
    auto head = head_commit(repo);
    bool own = !changed || !changed->empty() || !head;
    if (!own) {
      auto at_base = git_text(top, {"rev-parse", "-q", "--verify", base + ":" + path});
      auto on_remote = git_text(
          repo, {"for-each-ref", "--count=1", "--contains", *head, "--format=x", "refs/remotes"});
      own = !(at_base && trim_ascii(*at_base) == *head) &&
            !(on_remote && !trim_ascii(*on_remote).empty()) &&
            !git_text(fs::path(top) / path, {"cat-file", "-e", *head + "^{commit}"});
    }
    if (own) out.push_back(utf8_lossy(path));
  }
  return out;
}

// Drops git's record of the worktree at `folder`, whose folder is gone, and
// of no other. "git worktree prune" would also drop the user's own
// worktrees whose folders are away (on a drive not mounted now), and with
// them their HEAD and index.
void forget_missing_worktree(const std::string& top, const fs::path& folder) {
  auto common = git_text(top, {"rev-parse", "--git-common-dir"});
  if (!common) return;
  fs::path admin(std::string(trim_ascii(*common)));
  if (admin.is_relative()) admin = fs::path(top) / admin;
  // git records the real path: the data folder may be reached through a link.
  std::error_code ec;
  const fs::path dot_git = fs::weakly_canonical(folder / ".git", ec);
  if (ec) return;
  for (const auto& entry : fs::directory_iterator(admin / "worktrees", ec)) {
    std::ifstream in(entry.path() / "gitdir");
    std::string gitdir;
    if (!std::getline(in, gitdir)) continue;
    if (fs::weakly_canonical(std::string(trim_ascii(gitdir)), ec) != dot_git) continue;
    // A locked record is kept, as git keeps it.
    if (!lexists(entry.path() / "locked")) fs::remove_all(entry.path(), ec);
    return;
  }
}

}  // namespace

Result<fs::path> remove_worktree(const std::string& top, const std::string& name) {
  QV_TRY(WorktreeMeta m, find_worktree_meta(top, name));
  const fs::path folder = worktrees_dir(top) / m.name;
  const std::string branch = branch_of(m.name);
  const bool present = path_exists(folder);

  // What would refuse the removal is looked at before any work is kept, so
  // a refused removal leaves no ref behind for each try.
  if (present) {
    for (const auto& link : m.links) {
      const fs::path entry = folder / link;
      std::error_code ec;
      if (!fs::is_directory(entry, ec)) continue;  // gone, or a copied file
      if (!fs::is_symlink(entry, ec))
        return Err("Could not unlink the shared " + link +
                   " folder, so the worktree was left in place");
    }
    if (auto repos = repositories_with_own_work(top, folder, m.base); !repos.empty())
      return Err("The repository " + name_list(repos) + " inside " + m.name +
                 " holds work found nowhere else (changes or commits of its own), so the "
                 "worktree was left in place");
  }

  // Nothing the agent left may be lost: its pending work is committed where
  // the folder's HEAD is (or kept as a snapshot commit), and every commit
  // that HEAD does not hold yet is kept under a ref.
  std::vector<std::pair<std::string, std::string>> keep;  // (ref suffix, commit)
  const std::string stamp = std::to_string(unix_time_ms());
  std::optional<std::string> tip;
  if (present) {
    const std::string message = m.agent + " work in " + m.name + " (discarded)";
    if (auto committed = commit_pending_work(folder, m.links, message); !committed) {
      auto snap = snapshot_commit(folder, m, message);
      if (!snap)
        return Err("Could not save the uncommitted work in " + m.name + " (" + committed.error() +
                   "), so the worktree was left in place");
      tip = *snap;
    } else {
      tip = folder_head(folder);
    }
  }
  if (tip && !is_ancestor_of_head(top, *tip)) keep.emplace_back(m.name + "-" + stamp, *tip);
  if (auto at = rev_of(top, branch);
      at && !is_ancestor_of_head(top, *at) && (!tip || !is_ancestor(top, *at, *tip)))
    keep.emplace_back(m.name + "-branch-" + stamp, *at);
  for (const auto& [suffix, commit] : keep) {
    if (already_kept(top, m.name, commit)) continue;
    const std::string ref = std::string(kDiscardedRefs) + "/" + suffix;
    if (auto r = git_text(top, {"update-ref", ref, commit}); !r)
      return Err("Could not keep the unmerged work of " + m.name + " (" + r.error() +
                 "), so the worktree was left in place");
  }

  if (present) {
    for (const auto& link : m.links) {
      const fs::path entry = folder / link;
      std::error_code ec;
      if (!fs::is_directory(entry, ec)) continue;
      struct stat st {};
      // Only the link itself goes; what it points to is the project's own.
      if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(entry.c_str());
      if (lexists(entry))
        return Err("Could not unlink the shared " + link +
                   " folder, so the worktree was left in place");
    }
    if (auto r = git_text(top, {"worktree", "remove", "--force", folder.string()}); !r) {
      const std::string& e = r.error();
      if (e.find("Permission denied") != std::string::npos ||
          e.find("being used") != std::string::npos ||
          e.find("Invalid argument") != std::string::npos)
        return Err(
            "A program is still using the worktree folder. Close its terminal and try again.");
      return Err(e);
    }
  }
  if (!present) forget_missing_worktree(top, folder);
  (void)git_text(top, {"branch", "-D", "-q", branch});
  std::error_code ec;
  fs::remove(worktree_meta_path(top, m.name), ec);
  return folder;
}

std::string slugify(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '-';
      // A multi-byte character is one character: one hyphen.
      if (c >= 0xC0)
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

}  // namespace qv::git
