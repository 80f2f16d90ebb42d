#include "git/changes.h"

#include <unordered_map>
#include <unordered_set>

#include "base/appdata.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/protect.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

namespace {

// The old names of the staged renames among `paths`: git stages a rename as
// the old name's deletion and the new name's addition, and the page names
// the new one only.
Result<std::vector<std::string>> rename_sources(const fs::path& top,
                                                const std::vector<std::string>& paths) {
  QV_TRY(std::string listed,
         git_bytes(top, {"diff-index", "--cached", "-M", "-z", "--name-status", "HEAD"}));
  std::unordered_set<std::string_view> named(paths.begin(), paths.end());
  std::vector<std::string> sources;
  auto pieces = split_nonempty(listed, '\0');
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].starts_with('R') && !pieces[i].starts_with('C')) {
      ++i;  // a status and one path
      continue;
    }
    if (i + 2 >= pieces.size()) break;
    if (pieces[i].starts_with('R') && named.count(pieces[i + 2]) && !named.count(pieces[i + 1]))
      sources.emplace_back(pieces[i + 1]);
    i += 2;
  }
  return sources;
}

// What `add -v` reports it changed in the index: the paths it added and
// those it removed.
struct Reported {
  std::vector<std::string_view> added, removed;
};

// None when a line cannot be read or a path comes twice (a name with a line
// break in it).
std::optional<Reported> reported_paths(std::string_view out) {
  Reported r;
  std::unordered_set<std::string_view> seen;
  for (auto line : split_nonempty(out, '\n')) {
    std::string_view rest;
    bool removed = line.starts_with("remove '");
    if (line.starts_with("add '"))
      rest = line.substr(5);
    else if (removed)
      rest = line.substr(8);
    else
      return std::nullopt;
    if (!rest.ends_with('\'')) return std::nullopt;
    rest.remove_suffix(1);
    (removed ? r.removed : r.added).push_back(rest);
    if (!seen.insert(rest).second) return std::nullopt;
  }
  return r;
}

// Index entries as `ls-files -s -z` lists them ("mode id stage<TAB>path"),
// by path; the stages of a conflict are several entries of one path.
std::unordered_map<std::string, std::vector<std::string>> index_entries(std::string_view listed) {
  std::unordered_map<std::string, std::vector<std::string>> entries;
  for (auto rec : split_nonempty(listed, '\0')) {
    size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) continue;
    entries[std::string(rec.substr(tab + 1))].emplace_back(rec);
  }
  return entries;
}

// Stages every change of the work tree with one `add -A` without paths,
// when `paths` are what the last status listed: git then matches no
// thousand paths against every file. Anything else it staged (changed since
// that status) gets its earlier index entry back, so the outcome is that of
// staging `paths` alone. Answers whether nothing is left unstaged or
// untracked, and the paths it staged as deleted or new; none when nothing
// was staged (the literal form then runs, and tells a failure as it always
// does).
Result<std::optional<Staged>> stage_every_change(const fs::path& top, const fs::path& index,
                                                 const std::vector<std::string>& paths) {
  auto data = ensure_app_data_dir();
  if (!data.ok()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*data / "tmp", ec);
  const fs::path before = *data / "tmp" / ("stage-" + project_key(top.string()) + ".index");
  const bool had_index = path_exists(index);
  if (had_index && !copy_index_file(index, before)) return std::nullopt;
  auto out = git_bytes(top, {"add", "-A", "--sparse", "-v"});
  if (!out) return std::nullopt;  // git left the index as it was

  std::unordered_set<std::string_view> asked;
  for (const auto& p : paths) asked.insert(without_slash(p));
  auto old_entries = [&]() -> Result<std::unordered_map<std::string, std::vector<std::string>>> {
    if (!had_index) return std::unordered_map<std::string, std::vector<std::string>>{};
    QV_TRY(std::string listed,
           git_bytes(top, {"ls-files", "-s", "-z"}, {{"GIT_INDEX_FILE", before.string()}}));
    return index_entries(listed);
  };
  std::vector<std::string> extra;
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> old;
  Staged staged;
  if (auto reported = reported_paths(*out)) {
    for (const auto* list : {&reported->added, &reported->removed})
      for (auto p : *list)
        if (!asked.count(utf8_lossy(p))) extra.emplace_back(p);
    if (extra.empty()) {
      // A deleted file and a new one may now be paired as a rename.
      staged.rename_sides = listed_untracked(top.string(), reported->added);
      staged.rename_sides.insert(staged.rename_sides.end(), reported->removed.begin(),
                                 reported->removed.end());
    }
  } else {
    // Compare the whole index with the copy instead.
    QV_TRY(auto was, old_entries());
    QV_TRY(std::string now, git_bytes(top, {"ls-files", "-s", "-z"}));
    auto is = index_entries(now);
    for (const auto& [p, e] : is) {
      auto it = was.find(p);
      if ((it == was.end() || it->second != e) && !asked.count(utf8_lossy(p))) extra.push_back(p);
    }
    for (const auto& [p, e] : was)
      if (!is.count(p) && !asked.count(utf8_lossy(p))) extra.push_back(p);
    old = std::move(was);
  }
  if (extra.empty()) {
    staged.everything = true;
    return staged;
  }

  if (!old) {
    QV_TRY(auto was, old_entries());
    old = std::move(was);
  }
  std::string removal, entries;
  for (const auto& p : extra) {
    removal += p;
    removal.push_back('\0');
    if (auto it = old->find(p); it != old->end())
      for (const auto& e : it->second) {
        entries += e;
        entries.push_back('\0');
      }
  }
  QV_CHECK_OK(git_bytes_input(top, {"update-index", "-z", "--force-remove", "--stdin"}, removal));
  if (!entries.empty())
    QV_CHECK_OK(git_bytes_input(top, {"update-index", "-z", "--index-info"}, entries));
  return staged;
}

}  // namespace

Result<Staged> stage_paths(const fs::path& top, const std::vector<std::string>& paths, bool stage) {
  if (stage) {
    if (auto index = index_if_every_change(top.string(), paths)) {
      QV_TRY(std::optional<Staged> all, stage_every_change(top, *index, paths));
      if (all) return std::move(*all);
    }
    QV_TRY(std::vector<std::string> named, listed_paths(top, paths));
    QV_CHECK_OK(git_with_pathspecs(top, {"add", "-A", "--sparse"}, named));
    return Staged{};
  }
  if (paths.empty()) return Staged{};
  QV_TRY(std::vector<std::string> named, listed_paths(top, paths));
  auto sources = rename_sources(top, named);
  if (!sources) {
    // Nothing to restore from before the first commit, where the comparison
    // with HEAD fails.
    if (!head_commit(top)) {
      QV_CHECK_OK(git_with_pathspecs(top, {"rm", "--cached", "--sparse", "-r", "-q"}, named));
      return Staged{};
    }
    return std::move(sources).take_error();
  }
  std::vector<std::string> both = named;
  both.insert(both.end(), sources->begin(), sources->end());
  QV_CHECK_OK(git_with_pathspecs(top, {"restore", "--staged"}, both));
  return Staged{};
}

Result<std::string> commit(const fs::path& top, const std::string& message, bool all) {
  std::string text = trim_unicode(message);
  if (text.empty()) return Err("Write a commit message first");
  if (all) {
    // Staging everything would take an unresolved file, conflict markers and
    // all, as its resolution (git's own commit -a refuses the same way).
    QV_TRY(std::string unmerged, git_bytes(top, {"ls-files", "-u", "-z"}));
    std::vector<std::string> names;
    for (auto rec : split_nonempty(unmerged, '\0')) {
      size_t tab = rec.find('\t');
      if (tab == std::string_view::npos) continue;
      std::string name = utf8_lossy(rec.substr(tab + 1));
      if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
    if (!names.empty()) return Err("Resolve the conflicts in " + name_list(names) + " first");
    QV_CHECK_OK(git_text_env(top, {"add", "-A", "--sparse"}, {}, {.user_hooks = true}));
  }
  Args args = {"commit", "-q", "-F", "-"};
  // The user's own commit: the repository's hooks are the user's and run.
  QV_TRY(GitOutput out, run_git(top, args, {}, text, {.user_hooks = true}));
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
  // from the page names no entry and so discards nothing. Paths stay the
  // bytes git gave; the page's text of a name that is not UTF-8 is matched
  // back to those bytes.
  QV_TRY(std::string listed,
         git_bytes(top, {"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
  PorcelainStatus st = parse_porcelain_v2(listed);
  enum class Kind { kUntracked, kIntentToAdd, kConflicted, kTracked };
  std::unordered_map<std::string, std::vector<std::pair<std::string, Kind>>> by_text;
  auto list = [&](const std::string& raw, Kind kind) {
    auto& found = by_text[utf8_lossy(raw)];
    for (const auto& [r, k] : found)
      if (r == raw) return;
    found.emplace_back(raw, kind);
  };
  for (const auto& p : st.untracked) list(p, Kind::kUntracked);
  for (const auto& f : st.conflicts) list(f.path, Kind::kConflicted);
  for (const auto& f : st.unstaged)
    list(f.path, f.kind == "added" ? Kind::kIntentToAdd : Kind::kTracked);

  std::vector<std::string> failed;
  std::vector<std::string> untracked, intent, conflicted, tracked;
  for (const auto& p : paths) {
    auto it = by_text.find(p);
    if (it == by_text.end()) continue;
    if (it->second.size() > 1) {
      failed.push_back(p + " (several files have this name once shown as text)");
      continue;
    }
    const auto& [raw, kind] = it->second.front();
    switch (kind) {
      case Kind::kUntracked:
        if (safe_to_delete(top, raw)) untracked.push_back(raw);
        break;
      case Kind::kIntentToAdd:
        intent.push_back(raw);
        break;
      case Kind::kConflicted:
        conflicted.push_back(raw);
        break;
      case Kind::kTracked:
        // git restore passes over a submodule without a word; its commit
        // and files are its own repository's to discard.
        if (auto ids = st.ids.find(raw);
            ids != st.ids.end() && std::string_view(ids->second).ends_with(kGitlinkMode))
          failed.push_back(utf8_lossy(raw) +
                           " (a submodule is a repository of its own: discard inside it)");
        else
          tracked.push_back(raw);
        break;
    }
  }

  // The checkpoint must hold every file the discard deletes or writes over,
  // also when the untracked files are too many for a full snapshot.
  std::unordered_set<std::string> written(tracked.begin(), tracked.end());
  written.insert(conflicted.begin(), conflicted.end());
  std::vector<std::string> must_hold = overlapping(st.untracked, written);
  must_hold.insert(must_hold.end(), untracked.begin(), untracked.end());
  must_hold.insert(must_hold.end(), intent.begin(), intent.end());
  QV_TRY(std::string safety, create_checkpoint(top, label, must_hold));
  QV_TRY(std::string tree_out, git_text(top, {"rev-parse", safety + "^{tree}"}));
  QV_TRY(HeldFiles held, HeldFiles::of_tree(top, std::string(trim_ascii(tree_out))));

  // Each path on its own terms: one that cannot be discarded is reported,
  // and the others are discarded all the same.
  auto refuse_unheld = [&](std::vector<std::string>& group) {
    std::vector<std::string> kept;
    for (auto& p : group) {
      std::vector<std::string> unheld;
      held.collect_in_the_way(top, p, unheld);
      if (unheld.empty())
        kept.push_back(std::move(p));
      else
        failed.push_back(utf8_lossy(p) + " (it would delete " + name_list(unheld) +
                         ", which no checkpoint holds)");
    }
    group = std::move(kept);
  };
  refuse_unheld(tracked);
  refuse_unheld(conflicted);
  for (const auto& p : untracked) {
    if (!held.holds(p)) {
      failed.push_back(utf8_lossy(p) + " (no checkpoint holds it)");
      continue;
    }
    if (std::error_code ec; !fs::remove(top / p, ec) && ec) {
      failed.push_back(utf8_lossy(p) + " (" + ec.message() + ")");
      continue;
    }
    remove_emptied_folders(top, p);
  }
  // A file only announced to git (add -N) goes altogether: out of the index
  // and off the disk.
  for (const auto& p : intent) {
    if (auto r = git_with_pathspecs(top, {"rm", "--cached", "--sparse", "-q"}, {p}); !r) {
      failed.push_back(utf8_lossy(p) + " (" + r.error() + ")");
      continue;
    }
    if (std::error_code ec; !fs::remove(top / p, ec) && ec) {
      failed.push_back(utf8_lossy(p) + " (" + ec.message() + ")");
      continue;
    }
    remove_emptied_folders(top, p);
  }
  // A conflicted file goes back to git's conflicted merge result.
  for (const auto& p : conflicted)
    if (auto r = git_with_pathspecs(top, {"checkout", "-m"}, {p}); !r)
      failed.push_back(utf8_lossy(p) + " (" + r.error() + ")");
  for (const auto& p : tracked) remove_empty_tree(top / p);
  if (!git_with_pathspecs(top, {"restore", "--worktree"}, tracked)) {
    for (const auto& p : tracked)
      if (auto r = git_with_pathspecs(top, {"restore", "--worktree"}, {p}); !r)
        failed.push_back(utf8_lossy(p) + " (" + r.error() + ")");
  }
  if (!failed.empty()) {
    std::string message = "Could not discard ";
    for (size_t i = 0; i < failed.size(); ++i) message += (i ? "; " : "") + failed[i];
    return Err(message);
  }
  return {};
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
