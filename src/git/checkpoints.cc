#include "git/checkpoints.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/appdata.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/exact_files.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

namespace {

// Snapshots running at once in this process each get their own file, also
// within one millisecond.
fs::path temp_index_path(const fs::path& tmp) {
  static std::atomic<uint64_t> sequence{0};
  return tmp / ("index-" + std::to_string(::getpid()) + "-" + std::to_string(unix_time_ms()) + "-" +
                std::to_string(sequence.fetch_add(1)));
}

// A path as one printable ASCII word: other bytes and "%" as "%XX".
std::string escape_path(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string unescape_path(std::string_view word) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() && hex(word[i + 1]) >= 0 && hex(word[i + 2]) >= 0) {
      out += static_cast<char>(hex(word[i + 1]) * 16 + hex(word[i + 2]));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

// The empty folders at or below `dir`, not following links.
void collect_empty(const fs::path& top, const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  bool empty = true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    empty = false;
    if (out.size() >= kMaxEmptyFolders) return;
    if (it->is_directory(ec) && !it->is_symlink(ec)) collect_empty(top, it->path(), out);
  }
  if (empty && !ec && out.size() < kMaxEmptyFolders)
    out.push_back(dir.lexically_relative(top).string());
}

std::string_view id_of(std::string_view refname) {
  size_t slash = refname.rfind('/');
  return slash == std::string_view::npos ? refname : refname.substr(slash + 1);
}

}  // namespace

std::vector<std::string> empty_folders(const fs::path& folder) {
  std::vector<std::string> out;
  // Untracked folders, each named once at its top (an empty folder is one).
  auto listed =
      git_bytes(folder, {"ls-files", "--others", "--directory", "--exclude-standard", "-z"});
  if (!listed) return out;
  for (auto entry : split_nonempty(*listed, '\0')) {
    if (!entry.ends_with('/')) continue;
    entry.remove_suffix(1);
    collect_empty(folder, folder / std::string(entry), out);
  }
  return out;
}

namespace {

// A work tree's snapshots start from a private index that is kept between
// them, so that a file is hashed (and run through a clean filter) once after
// it changes rather than on every refresh of the checkpoint list. It is
// copied from the real index again whenever that one changes.
struct KeptIndex {
  fs::path real;            // the real index file
  std::string copied_from;  // its stat signature when it was copied
  // Each path of the real index at that time with "{mode} {id}" of its
  // first entry: what a fresh copy would hold.
  std::shared_ptr<const std::unordered_map<std::string, std::string>> real_entries;
};

std::mutex kept_mu;
// Never destroyed: a refresh on a pool thread may still use it while the
// process ends.
std::unordered_map<std::string, KeptIndex>& kept_indexes() {
  static auto& m = *new std::unordered_map<std::string, KeptIndex>;
  return m;
}

// One private index per work tree and set of linked names left out.
std::string kept_key(const fs::path& folder, const std::vector<std::string>& links) {
  std::string key = folder.string();
  for (const auto& l : links) key += '\0' + l;
  return key;
}

std::unordered_set<std::string> index_paths(std::string_view listed) {
  std::unordered_set<std::string> out;
  for (auto p : split_nonempty(listed, '\0')) out.emplace(p);
  return out;
}

// The records of `ls-files -s -z`: path -> "{mode} {id}" of its first stage.
std::unordered_map<std::string, std::string> staged_entries(std::string_view listed) {
  std::unordered_map<std::string, std::string> out;
  for (auto rec : split_nonempty(listed, '\0')) {
    size_t tab = rec.find('\t');
    size_t sp = rec.find(' ');
    if (tab == std::string_view::npos || sp == std::string_view::npos || sp > tab) continue;
    size_t sp2 = rec.find(' ', sp + 1);
    if (sp2 == std::string_view::npos || sp2 > tab) continue;
    out.emplace(std::string(rec.substr(tab + 1)), std::string(rec.substr(0, sp2)));
  }
  return out;
}

// Brings the kept index to the paths a fresh copy of the real index would
// start from, keeping the cached stats: entries of the real index that a
// snapshot dropped since (the file was gone then) come back, and untracked
// files taken in earlier that git now ignores go out. The coming `add -A`
// does the rest, as it would on a fresh copy.
Status reconcile_kept(const fs::path& folder, const KeptIndex& kept, const EnvPairs& env) {
  // Both listings at once: each costs a git start, and a refresh waits.
  auto ignored_run = std::async(std::launch::async, [&] {
    return git_bytes(folder, {"ls-files", "-z", "--cached", "--ignored", "--exclude-standard"},
                     env);
  });
  auto listed_run = git_bytes(folder, {"ls-files", "-z", "--cached"}, env);
  QV_TRY(std::string ignored, ignored_run.get());
  QV_TRY(std::string listed, std::move(listed_run));
  const auto held = index_paths(listed);
  const auto& real = *kept.real_entries;
  std::string back;
  for (const auto& [path, entry] : real)
    if (!held.count(path)) back += entry + "\t" + path + '\0';
  const bool extra =
      std::any_of(held.begin(), held.end(), [&](const auto& path) { return !real.count(path); });
  if (!back.empty()) {
    Args args = {"update-index", "-z", "--index-info"};
    QV_TRY(GitOutput out, run_git(folder, args, env, back));
    if (!out.ok) return Err(git_error_message(out.err, args));
  }
  if (!extra) return {};
  std::string gone;
  for (auto path : split_nonempty(ignored, '\0'))
    if (!real.count(std::string(path))) gone.append(path) += '\0';
  if (gone.empty()) return {};
  Args remove = {"update-index", "-z", "--force-remove", "--stdin"};
  QV_TRY(GitOutput removed, run_git(folder, remove, env, gone));
  if (!removed.ok) return Err(git_error_message(removed.err, remove));
  return {};
}

// The kept index of `folder`, copied afresh when the real index changed;
// the caller holds the index's lock file.
Result<fs::path> kept_index(const fs::path& folder, const std::vector<std::string>& links,
                            const fs::path& path) {
  const std::string key = kept_key(folder, links);
  KeptIndex kept;
  {
    std::lock_guard lock(kept_mu);
    kept = kept_indexes()[key];
  }
  if (kept.real.empty()) {
    auto real = git_path(folder, "index");
    if (!real) return Err("Could not find the repository's index");
    kept.real = *real;
  }
  EnvPairs env = {{"GIT_INDEX_FILE", path.string()}};
  const std::string now = stat_signature(kept.real);
  bool reuse = !now.empty() && now == kept.copied_from && kept.real_entries && path_exists(path);
  if (reuse && !reconcile_kept(folder, kept, env)) reuse = false;
  if (!reuse) {
    std::error_code ec;
    fs::remove(path, ec);
    kept.copied_from.clear();
    kept.real_entries.reset();
    // No real index yet (nothing was ever added): an empty start is right.
    if (!now.empty()) {
      if (!copy_index_file(kept.real, path)) return Err("Could not copy the repository's index");
      QV_TRY(std::string listed, git_bytes(folder, {"ls-files", "-z", "--stage"}, env));
      kept.real_entries = std::make_shared<const std::unordered_map<std::string, std::string>>(
          staged_entries(listed));
      // Compared again after the copy: a change in between copies anew next time.
      kept.copied_from = now;
    }
  }
  std::lock_guard lock(kept_mu);
  kept_indexes()[key] = std::move(kept);
  return path;
}

Result<fs::path> snapshot_dir() {
  QV_TRY(const fs::path data, ensure_app_data_dir());
  fs::path tmp = data / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Err(ec.message());
  return tmp;
}

// What a snapshot is asked for.
struct SnapshotAsk {
  const std::vector<std::string>& links;
  const std::vector<std::string>& must_hold;
  bool exact;  // the files' own bytes rather than git's converted ones
};

// `add` of the work tree into the index that `env` names, with the untracked
// paths that must be held, then the tree.
Result<std::string> write_snapshot(const fs::path& folder, const SnapshotAsk& ask, bool complete,
                                   const EnvPairs& env, const fs::path& tmp) {
  // A checkpoint keeps the executable bit that is on disk also where the
  // repository tells git to pass over it (core.fileMode false), as a
  // restore writes the bit the checkpoint holds.
  EnvPairs add_env = env;
  if (ask.exact)
    add_env.insert(add_env.end(), {{"GIT_CONFIG_COUNT", "1"},
                                   {"GIT_CONFIG_KEY_0", "core.fileMode"},
                                   {"GIT_CONFIG_VALUE_0", "true"}});
  // --sparse: in a sparse checkout, a file written outside the cone is a
  // change like any other (git refuses the whole add without it); the
  // entries kept off the disk stay as they are.
  Args add = {"add", complete ? "-A" : "-u", "--sparse", "--ignore-errors", "--", "."};
  for (auto& exclude : link_excludes(folder, ask.links)) add.push_back(std::move(exclude));
  // With --ignore-errors git still ends with 1 when it passed over a file it
  // could not read (another user's, say); the snapshot holds the rest, and a
  // restore leaves alone what no snapshot holds. Anything else fails it.
  QV_TRY(GitOutput added, run_git(folder, add, add_env));
  if (!added.ok && added.code != 1) return Err(git_error_message(added.err, add));
  // No --ignore-errors here: a path that cannot be added fails the
  // snapshot, so nothing is deleted that the tree does not hold.
  QV_CHECK_OK(git_with_pathspecs(folder, {"add", "--sparse"}, ask.must_hold, add_env));
  if (ask.exact) return write_exact_tree(folder, env, tmp);
  QV_TRY(std::string tree, git_text_env(folder, {"write-tree"}, env));
  return std::string(trim_ascii(tree));
}

Result<SnapshotTree> take_snapshot(const fs::path& folder, const SnapshotAsk& ask);

}  // namespace

Result<SnapshotTree> snapshot_tree(const fs::path& folder, const std::vector<std::string>& links,
                                   const std::vector<std::string>& must_hold) {
  return take_snapshot(folder, {links, must_hold, false});
}

Result<SnapshotTree> checkpoint_tree(const fs::path& folder,
                                     const std::vector<std::string>& must_hold) {
  return take_snapshot(folder, {{}, must_hold, true});
}

namespace {

Result<SnapshotTree> take_snapshot(const fs::path& folder, const SnapshotAsk& ask) {
  const std::vector<std::string>& links = ask.links;
  QV_TRY(const fs::path tmp, snapshot_dir());
  // The untracked files are counted (against the real index) while the
  // kept index is made ready.
  auto others_run = std::async(std::launch::async, [&] {
    return git_text(folder, {"ls-files", "--others", "--exclude-standard", "-z"});
  });
  const fs::path path = tmp / ("snapshot-" + project_key(kept_key(folder, links)) + ".index");
  fs::path guard = path;
  guard += ".hold";
  // Snapshots of one work tree, from any thread or process, take turns.
  auto hold = FileLock::take(guard);
  auto index = hold ? kept_index(folder, links, path) : Result<fs::path>(hold.error());
  auto others = others_run.get();
  if (!others) return Err(others.error());
  size_t untracked = static_cast<size_t>(std::count(others->begin(), others->end(), '\0'));
  bool complete = untracked <= kMaxUntrackedInSnapshot;

  if (complete) {
    if (!index) return Err(index.error());
    EnvPairs env = {{"GIT_INDEX_FILE", index->string()}};
    const std::string before = stat_signature(*index);
    QV_TRY(std::string tree, write_snapshot(folder, ask, true, env, tmp));
    // Files that git found unchanged but could not trust by their stat
    // (written in the same second as the index) get their stat stored, so
    // the next snapshot need not read them again. Only a written index can
    // hold such entries.
    if (stat_signature(*index) != before)
      (void)run_git(folder, {"update-index", "-q", "--refresh"}, env);
    return SnapshotTree{std::move(tree), true};
  }

  // Tracked files only: a copy of the real index made for this snapshot
  // alone, as the untracked files are not to be kept.
  fs::path alone = temp_index_path(tmp);
  if (auto real = git_path(folder, "index"); real && path_exists(*real)) {
    if (!copy_index_file(*real, alone)) {
      std::error_code ec;
      fs::remove(alone, ec);  // an empty start is slower but never wrong
    }
  }
  EnvPairs env = {{"GIT_INDEX_FILE", alone.string()}};
  auto tree = write_snapshot(folder, ask, false, env, tmp);
  std::error_code ignored;
  fs::remove(alone, ignored);
  if (!tree) return Err(tree.error());
  return SnapshotTree{std::move(*tree), false};
}

}  // namespace

std::vector<CheckpointRef> parse_checkpoint_refs(std::string_view output) {
  std::vector<CheckpointRef> refs;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\x01', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view piece = output.substr(start, end - start);
    start = end + 1;
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    std::vector<std::string_view> parts;
    size_t p = 0;
    while (true) {
      size_t nul = piece.find('\0', p);
      if (nul == std::string_view::npos) {
        parts.push_back(piece.substr(p));
        break;
      }
      parts.push_back(piece.substr(p, nul - p));
      p = nul + 1;
    }
    if (parts.size() < 5 || parts[0].empty()) continue;
    CheckpointRef r;
    r.refname = parts[0];
    r.commit = parts[1];
    r.tree = parts[2];
    r.subject = parts[3];
    r.tracked_only = parts[4].find(kTrackedOnlyTrailer) != std::string_view::npos;
    for (auto line : split_nonempty(parts[4], '\n')) {
      if (line.starts_with(kEmptyFolderTrailer))
        r.empty_folders.push_back(unescape_path(line.substr(kEmptyFolderTrailer.size())));
      else if (line.starts_with(kWorkTreeTrailer))
        r.work_tree = unescape_path(line.substr(kWorkTreeTrailer.size()));
    }
    refs.push_back(std::move(r));
  }
  return refs;
}

namespace {

// Every work tree's checkpoints, newest first.
std::vector<CheckpointRef> all_checkpoints(const fs::path& folder) {
  auto out =
      git_text(folder, {"for-each-ref", "--sort=-refname",
                        "--format=%(refname)%00%(objectname)%00%(tree)%00%(subject)%00%(body)%01",
                        std::string(kCheckpointRefs)});
  if (!out) return {};
  return parse_checkpoint_refs(*out);
}

// The top folder of `folder`'s work tree when it is a linked one (its git
// folder is not the repository's common one); none for the main work tree,
// or when git cannot tell.
std::optional<std::string> linked_work_tree(const fs::path& folder) {
  auto out =
      git_bytes(folder, {"rev-parse", "--absolute-git-dir", "--git-common-dir", "--show-toplevel"});
  if (!out) return std::nullopt;
  auto lines = split_nonempty(*out, '\n');
  if (lines.size() < 3) return std::nullopt;
  fs::path common(lines[1]);
  if (common.is_relative()) common = folder / common;
  std::error_code ec1, ec2;
  auto own = fs::weakly_canonical(fs::path(lines[0]), ec1);
  auto shared = fs::weakly_canonical(common, ec2);
  if (ec1 || ec2 || own == shared) return std::nullopt;
  return std::string(lines[2]);
}

std::vector<CheckpointRef> of_work_tree(std::vector<CheckpointRef> all,
                                        const std::optional<std::string>& work_tree) {
  std::erase_if(all, [&](const CheckpointRef& r) { return r.work_tree != work_tree; });
  return all;
}

}  // namespace

std::vector<CheckpointRef> list_checkpoints(const fs::path& folder) {
  auto all = all_checkpoints(folder);
  if (all.empty()) return all;
  return of_work_tree(std::move(all), linked_work_tree(folder));
}

std::string checkpoint_ref_name(uint64_t ms) {
  return std::string(kCheckpointRefs) + "/" + std::to_string(ms);
}

namespace {

// Ref names are creation times; two checkpoints in one millisecond, or a
// clock that went back, must still give a new name that sorts newest.
uint64_t next_checkpoint_ms(const std::vector<CheckpointRef>& existing) {
  static std::mutex mu;
  static uint64_t last = 0;
  std::lock_guard lock(mu);
  uint64_t ms = unix_time_ms();
  if (ms <= last) ms = last + 1;
  if (!existing.empty())
    if (auto newest = parse_u64(id_of(existing.front().refname)); newest && ms <= *newest)
      ms = *newest + 1;
  last = ms;
  return ms;
}

}  // namespace

Result<std::string> create_checkpoint(const fs::path& folder, const std::string& label,
                                      const std::vector<std::string>& must_hold) {
  QV_TRY(SnapshotTree snap, checkpoint_tree(folder, must_hold));
  const std::vector<std::string> empty = empty_folders(folder);
  const auto work_tree = linked_work_tree(folder);
  const auto every = all_checkpoints(folder);
  const auto existing = of_work_tree(every, work_tree);
  if (!existing.empty() && existing.front().tree == snap.tree &&
      existing.front().empty_folders == empty)
    return existing.front().commit;

  std::vector<std::string> trailers;
  if (!snap.complete) trailers.emplace_back(kTrackedOnlyTrailer);
  for (const auto& f : empty) trailers.push_back(std::string(kEmptyFolderTrailer) + escape_path(f));
  if (work_tree) trailers.push_back(std::string(kWorkTreeTrailer) + escape_path(*work_tree));
  // The label is one line (a file name in it may hold line breaks), so no
  // part of it reads as one of the trailers.
  std::string message = label;
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  for (size_t i = 0; i < trailers.size(); ++i) message += (i ? "\n" : "\n\n") + trailers[i];
  // Checkpoints are the application's own commits: never signed, so no
  // signing program from the repository's configuration runs for them.
  Args args = {"commit-tree", "--no-gpg-sign", snap.tree, "-m", message};
  if (auto head = head_commit(folder)) {
    args.push_back("-p");
    args.push_back(*head);
  }
  std::string author(kCheckpointAuthor), email(kCheckpointEmail);
  EnvPairs env = {{"GIT_AUTHOR_NAME", author},
                  {"GIT_AUTHOR_EMAIL", email},
                  {"GIT_COMMITTER_NAME", author},
                  {"GIT_COMMITTER_EMAIL", email}};
  QV_TRY(std::string commit_out, git_text_env(folder, args, env));
  std::string commit(trim_ascii(commit_out));

  // "create" refuses to replace a ref that exists already.
  std::string ref = checkpoint_ref_name(next_checkpoint_ms(every));
  Args update = {"update-ref", "--stdin"};
  QV_TRY(GitOutput written, run_git(folder, update, {}, "create " + ref + " " + commit + "\n"));
  if (!written.ok) return Err(git_error_message(written.err, update));

  auto all = of_work_tree(all_checkpoints(folder), work_tree);
  for (size_t i = kKeptCheckpoints; i < all.size(); ++i)
    (void)git_text(folder, {"update-ref", "-d", all[i].refname});
  return commit;
}

namespace {

// Line counts between each of the newest checkpoints and the current tree.
// The page asks for the list on every refresh, so the diffs run side by side.
std::vector<NumstatMap> counts_since(const fs::path& top, const std::vector<CheckpointRef>& refs,
                                     const std::string& current_tree) {
  constexpr size_t kWorkers = 4;
  std::vector<NumstatMap> counts(std::min(refs.size(), kCountedCheckpoints));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < counts.size();)
      counts[i] = numstat_map(top, {refs[i].tree, current_tree});
  };
  std::vector<std::thread> workers;
  for (size_t w = 1; w < std::min(kWorkers, counts.size()); ++w) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
  return counts;
}

}  // namespace

json checkpoint_list(const fs::path& top) {
  json out = json::array();
  auto refs = list_checkpoints(top);
  if (refs.empty()) return out;
  auto snap = checkpoint_tree(top);
  std::vector<NumstatMap> counts;
  if (snap) counts = counts_since(top, refs, snap->tree);
  for (size_t i = 0; i < refs.size(); ++i) {
    const auto& r = refs[i];
    std::string_view id = id_of(r.refname);
    json j = json::object();
    j["id"] = id;
    j["commit"] = r.commit.substr(0, 7);
    j["label"] = r.subject;
    j["at"] = parse_u64(id).value_or(0);
    j["trackedOnly"] = r.tracked_only;
    j["files"] = nullptr;
    j["adds"] = nullptr;
    j["dels"] = nullptr;
    if (i < counts.size()) {
      uint64_t adds = 0, dels = 0;
      for (const auto& [path, c] : counts[i]) adds += c.adds, dels += c.dels;
      auto u32 = [](uint64_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
      };
      j["files"] = u32(counts[i].size());
      j["adds"] = u32(adds);
      j["dels"] = u32(dels);
    }
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qv::git
