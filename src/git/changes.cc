#include "git/changes.h"

#include <unordered_set>

#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

Status stage_paths(const fs::path& top, const std::vector<std::string>& paths, bool stage) {
  Args args;
  if (stage)
    args = {"add", "-A"};
  else if (head_commit(top))
    args = {"restore", "--staged"};
  else
    args = {"rm", "--cached", "-r", "-q"};  // nothing to restore from before the first commit
  return git_with_pathspecs(top, args, paths);
}

Result<std::string> commit(const fs::path& top, const std::string& message, bool all) {
  std::string text = trim_unicode(message);
  if (text.empty()) return Err("Write a commit message first");
  if (all) QV_CHECK_OK(git_text(top, {"add", "-A"}));
  Args args = {"commit", "-q", "-F", "-"};
  QV_TRY(GitOutput out, run_git(top, args, {}, text));
  if (!out.ok) return Err(identity_error(git_error_message(out.err, args)));
  auto head = head_commit(top);
  return head ? head->substr(0, 7) : std::string();
}

namespace {

// Inside the top folder, compared component by component, and no ".." in
// the path as given.
bool safe_to_delete(const fs::path& top, const std::string& rel) {
  if (rel.find("..") != std::string::npos) return false;
  fs::path joined = (top / rel).lexically_normal();
  fs::path base = top.lexically_normal();
  auto b = base.begin(), j = joined.begin();
  for (; b != base.end(); ++b, ++j) {
    if (b->empty()) continue;  // the trailing "" of a folder path
    if (j == joined.end() || *b != *j) return false;
  }
  return j != joined.end();
}

}  // namespace

Status discard_paths(const fs::path& top, const std::vector<std::string>& paths) {
  std::string label = paths.size() == 1
                          ? "Before discarding " + paths.front()
                          : "Before discarding " + std::to_string(paths.size()) + " files";

  // What the status lists is what may be discarded: a "." or a pattern
  // from the page names no entry and so discards nothing.
  QV_TRY(std::string listed,
         git_text(top, {"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
  PorcelainStatus st = parse_porcelain_v2(listed);
  std::unordered_set<std::string> untracked_set(st.untracked.begin(), st.untracked.end());
  std::unordered_set<std::string> tracked_set;
  for (const auto& f : st.unstaged) tracked_set.insert(f.path);
  for (const auto& f : st.conflicts) tracked_set.insert(f.path);

  std::vector<std::string> untracked, tracked;
  for (const auto& p : paths) {
    if (untracked_set.count(p)) {
      if (safe_to_delete(top, p)) untracked.push_back(p);
    } else if (tracked_set.count(p)) {
      tracked.push_back(p);
    }
  }

  // The checkpoint must hold every file deleted below, also when the
  // untracked files are too many for a full snapshot.
  QV_CHECK_OK(create_checkpoint(top, label, untracked));

  for (const auto& p : untracked) {
    std::error_code ignored;
    fs::remove(top / p, ignored);
  }
  return git_with_pathspecs(top, {"restore", "--worktree"}, tracked);
}

Status set_identity(const fs::path& root, const std::string& name, const std::string& email) {
  std::string n = trim_unicode(name), e = trim_unicode(email);
  if (n.empty() || e.empty() || e.find('@') == std::string::npos)
    return Err("Enter a name and an email address");
  QV_CHECK_OK(git_text(root, {"config", "--global", "user.name", n}));
  QV_CHECK_OK(git_text(root, {"config", "--global", "user.email", e}));
  return {};
}

Status init_repository(const fs::path& root) {
  QV_CHECK_OK(git_text(root, {"init", "-q"}));
  return {};
}

}  // namespace qv::git
