#include "organizer/apply.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/appdata.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "organizer/journal.h"
#include "organizer/paths.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

// Owner-only: the bin holds the project's files, secrets among them.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kNewFileMode = 0644;

// A fresh run folder named by the time; a name already taken (two applies
// in one millisecond) moves on to the next millisecond, so every apply has
// its own folder and names still sort by time.
Result<fs::path> make_run_folder(std::string_view root, uint64_t millis) {
  QV_CHECK_OK(ensure_app_data_dir());
  const fs::path dir = organizer_dir(root);
  QV_CHECK_OK(make_dirs(dir, kPrivateDir));
  for (;; ++millis) {
    char name[32];
    std::snprintf(name, sizeof name, "%015llu", static_cast<unsigned long long>(millis));
    fs::path run = dir / name;
    if (::mkdir(run.c_str(), kPrivateDir) == 0) {
      if (::mkdir((run / "bin").c_str(), kPrivateDir) != 0) {
        int err = errno;
        ::rmdir(run.c_str());
        return Err(os_error_text(err));
      }
      sync_folder(dir);
      return run;
    }
    if (errno != EEXIST) return Err(os_error_text(errno));
  }
}

// Index entries by path ("{mode} {blob} {stage}" each), of the paths below
// the root as git lists them (-z: the path's bytes as they are). Only
// `wanted` are kept, and git is asked for them alone while they are few
// enough for its command line; a large index is then never listed whole.
using IndexEntries = std::unordered_map<std::string, std::vector<std::string>>;

Result<IndexEntries> read_index(std::string_view root, const std::vector<std::string>& wanted) {
  constexpr size_t kMostNamed = 1000;
  git::Args args{"ls-files", "--stage", "-z"};
  if (wanted.size() <= kMostNamed) {
    args.push_back("--");
    for (const std::string& path : wanted) args.push_back(git::literal_pathspec(path));
  }
  QV_TRY(std::string listed, git::git_bytes(fs::path(root), args));
  const std::unordered_set<std::string_view> keep(wanted.begin(), wanted.end());
  IndexEntries out;
  for (std::string_view record : split_nonempty(listed, '\0')) {
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos || !keep.count(record.substr(tab + 1))) continue;
    out[std::string(record.substr(tab + 1))].emplace_back(record.substr(0, tab));
  }
  return out;
}

// The paths an operation touches: operations whose paths are apart (none
// the same as, or a folder of, another's) can be prepared together.
std::vector<std::string> touched(const Op& op) {
  if (op.kind == OpKind::kMove) return {normal_rel(op.from), normal_rel(op.to)};
  return {normal_rel(op.path)};
}

class PathSet {
 public:
  bool clashes(const std::vector<std::string>& paths) const {
    for (const std::string& p : paths) {
      if (paths_.count(p) || folders_.count(p)) return true;
      for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
        if (paths_.count(p.substr(0, slash))) return true;
    }
    return false;
  }
  void add(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      paths_.insert(p);
      for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
        folders_.insert(p.substr(0, slash));
    }
  }
  void clear() {
    paths_.clear();
    folders_.clear();
  }

 private:
  std::unordered_set<std::string> paths_, folders_;
};

// One operation ready to run: its journal entry, written ahead, and what
// running it needs.
struct Step {
  Undo entry;
  std::string source;
  std::string target;
  std::string text;      // create, append: the whole new text
  std::string old_sha;   // append: hash of the text it was prepared from
  bool existed = false;  // append: the file was there
  mode_t mode = kNewFileMode;
};

class Applier {
 public:
  Applier(std::string_view root, ProjectPaths paths, fs::path run, JournalLog log,
          const ApplyProgress& after_each, size_t count)
      : root_(root),
        paths_(std::move(paths)),
        run_(std::move(run)),
        bin_(run_ / "bin"),
        log_(std::move(log)),
        after_each_(after_each),
        entries_(count),
        failures_(count) {
    folders_.insert(bin_.native());
  }

  Status run(const std::vector<Op>& ops) {
    PathSet group;
    for (size_t first = 0; first < ops.size();) {
      size_t end = first;
      group.clear();
      for (; end < ops.size(); ++end) {
        auto paths = touched(ops[end]);
        if (end > first && group.clashes(paths)) break;
        group.add(paths);
      }
      QV_CHECK_OK(run_group(ops, first, end));
      first = end;
    }
    // No flush to disk: journal.json, flushed, follows at once, and until
    // then the intents on disk tell every operation already.
    return log_.write_held();
  }

  ApplyResult result(std::vector<Undo>& journal) {
    ApplyResult r;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i]) journal.push_back(std::move(*entries_[i]));
      if (failures_[i]) r.failed.push_back(std::move(*failures_[i]));
    }
    r.applied = journal.size();
    return r;
  }

 private:
  // Prepares the operations [first, end), writes their entries ahead, then
  // runs them in order.
  Status run_group(const std::vector<Op>& ops, size_t first, size_t end) {
    std::vector<std::string> to_untrack;
    for (size_t i = first; i < end; ++i)
      if (ops[i].kind == OpKind::kUntrack) to_untrack.push_back(normal_rel(ops[i].path));
    std::optional<Result<IndexEntries>> index;
    if (!to_untrack.empty()) index = read_index(root_, to_untrack);

    std::vector<std::optional<Step>> steps(end - first);
    std::vector<std::pair<size_t, const Undo*>> intents;
    for (size_t i = first; i < end; ++i) {
      auto step = prepare(ops[i], index ? &*index : nullptr);
      if (!step) {
        failures_[i] = ops[i].id + ": " + step.error();
        continue;
      }
      steps[i - first] = std::move(*step);
      intents.emplace_back(i, &steps[i - first]->entry);
    }
    QV_CHECK_OK(log_.intend(intents));

    bool untracked = false;
    for (size_t i = first; i < end; ++i) {
      auto& step = steps[i - first];
      if (step && ops[i].kind == OpKind::kUntrack) {
        if (!untracked) untrack_all(ops, steps, first);
        untracked = true;
      } else if (step) {
        Status done = execute(ops[i], *step);
        finish(i, ops[i], *step, done);
      }
      if (after_each_) after_each_(i + 1);
    }
    return {};
  }

  void finish(size_t i, const Op& op, Step& step, const Status& done) {
    log_.outcome(i, done.ok());
    if (done.ok())
      entries_[i] = std::move(step.entry);
    else
      failures_[i] = op.id + ": " + done.error();
  }

  Result<Step> prepare(const Op& op, const Result<IndexEntries>* index) {
    Step step;
    switch (op.kind) {
      case OpKind::kCreate: {
        QV_TRY(step.target, paths_.place(op.path));
        if (lexists(step.target)) return Err(op.path + " already exists");
        step.text = op.content;
        step.entry.kind = UndoKind::kDelete;
        step.entry.path = op.path;
        step.entry.sha256 = sha256_hex(op.content);
        return step;
      }
      case OpKind::kAppend: {
        QV_TRY(fs::path target, paths_.contents(op.path));
        step.target = target.native();
        struct stat st {};
        std::string old_text;
        if (::stat(step.target.c_str(), &st) == 0) {
          if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
          if (!S_ISREG(st.st_mode)) return Err(os_error_text(EINVAL));
          QV_TRY(FileBytes old, read_file_and_stat(step.target));
          // The journal keeps the old text as JSON text: bytes that are not
          // UTF-8 could not come back exactly, so such a file is left alone.
          if (!is_valid_utf8(old.bytes)) return Err(op.path + " is not UTF-8 text");
          old_text = std::move(old.bytes);
          step.existed = true;
          step.mode = st.st_mode & 07777;
        } else if (errno != ENOENT) {
          return Err(os_error_text(errno));
        }
        step.text = old_text + op.content;
        step.old_sha = sha256_hex(old_text);
        step.entry.kind = UndoKind::kRestore;
        step.entry.path = op.path;
        step.entry.old_text = std::move(old_text);
        step.entry.sha256 = sha256_hex(step.text);
        return step;
      }
      case OpKind::kMove: {
        QV_TRY(step.source, paths_.place(op.from));
        QV_TRY(step.target, paths_.place(op.to));
        if (lexists(step.target)) return Err(op.to + " already exists");
        auto file = identity_of(step.source.c_str());
        if (!file) return Err(os_error_text(errno));
        step.entry.kind = UndoKind::kMoveBack;
        step.entry.from = op.to;
        step.entry.to = op.from;
        step.entry.file = file;
        // The folders the move will make, so that undo removes only those.
        step.entry.made.emplace();
        const std::string rel = normal_rel(op.to);
        for (size_t slash = rel.find('/'); slash != std::string::npos;
             slash = rel.find('/', slash + 1)) {
          std::string folder = rel.substr(0, slash);
          if (!lexists(paths_.root() / folder)) step.entry.made->push_back(std::move(folder));
        }
        return step;
      }
      case OpKind::kBin: {
        QV_TRY(step.source, paths_.place(op.path));
        auto file = identity_of(step.source.c_str());
        if (!file) return Err(os_error_text(errno));
        const std::string rel = normal_rel(op.path);
        step.target = bin_.native() + "/" + rel;
        step.entry.kind = UndoKind::kFromBin;
        step.entry.to = op.path;
        step.entry.bin = "bin/" + rel;
        step.entry.file = file;
        return step;
      }
      case OpKind::kUntrack: {
        QV_CHECK_OK(paths_.entry(op.path));
        const std::string rel = normal_rel(op.path);
        const IndexEntries* entries = index && *index ? &**index : nullptr;
        auto it = entries ? entries->find(rel) : IndexEntries::const_iterator();
        if (!entries || it == entries->end()) return Err("git could not untrack " + op.path);
        step.text = rel;
        step.entry.kind = UndoKind::kRetrack;
        step.entry.path = op.path;
        step.entry.index = it->second;
        return step;
      }
    }
    return Err(std::string("unknown operation"));
  }

  // make_dirs once per folder of the apply.
  Status ensure_folder_of(const std::string& file) {
    std::string_view dir(file.data(), file.rfind('/'));
    if (dir == last_folder_) return {};
    if (!folders_.count(std::string(dir))) {
      QV_CHECK_OK(make_dirs(std::string(dir)));
      folders_.emplace(dir);
    }
    last_folder_ = dir;
    return {};
  }

  Status execute(const Op& op, const Step& step) {
    switch (op.kind) {
      case OpKind::kCreate: {
        QV_CHECK_OK(ensure_folder_of(step.target));
        Status written = write_whole(step.target, step.text, kNewFileMode, false);
        if (!written && lexists(step.target)) return Err(op.path + " already exists");
        return written;
      }
      case OpKind::kAppend: {
        // What was read is what is written back on undo: a file changed
        // since is left alone.
        bool same = step.existed ? file_sha256(step.target) == step.old_sha : !lexists(step.target);
        if (!same) return Err(op.path + " changed while the cleanup ran");
        return write_whole(step.target, step.text, step.mode, true);
      }
      case OpKind::kMove:
      case OpKind::kBin:
        QV_CHECK_OK(ensure_folder_of(step.target));
        return move_file(step.source, step.target);
      case OpKind::kUntrack:
        break;
    }
    return Err(std::string("unknown operation"));
  }

  // Every prepared untrack of the group in one git run: the paths leave the
  // index, the files stay on disk.
  void untrack_all(const std::vector<Op>& ops, std::vector<std::optional<Step>>& steps,
                   size_t first) {
    std::string input;
    for (size_t k = 0; k < steps.size(); ++k)
      if (steps[k] && ops[first + k].kind == OpKind::kUntrack) {
        input += steps[k]->text;
        input.push_back('\0');
      }
    auto out = git::run_git(fs::path(root_), {"update-index", "--force-remove", "-z", "--stdin"},
                            {}, input);
    const bool ok = out && out->ok;
    for (size_t k = 0; k < steps.size(); ++k) {
      const Op& op = ops[first + k];
      if (!steps[k] || op.kind != OpKind::kUntrack) continue;
      Status done = {};
      if (!ok) done = Err("git could not untrack " + op.path);
      finish(first + k, op, *steps[k], done);
    }
  }

  std::string root_;
  ProjectPaths paths_;
  fs::path run_;
  fs::path bin_;
  JournalLog log_;
  const ApplyProgress& after_each_;
  std::vector<std::optional<Undo>> entries_;
  std::vector<std::optional<std::string>> failures_;
  std::unordered_set<std::string> folders_;
  std::string last_folder_;
};

// ---- undo ----

// The entry's file in this run's bin. The journal names it from the run
// folder ("bin/..."); an absolute path of an older journal is read from the
// run folder's own name on, so a moved data folder still finds it. Anything
// that would lead elsewhere is refused.
std::optional<fs::path> bin_file(const std::string& bin, const fs::path& run) {
  fs::path named(bin);
  std::vector<std::string> parts;
  for (const auto& part : named) parts.push_back(part.string());
  if (named.is_absolute()) {
    const std::string run_name = run.filename().string();
    size_t at = parts.size();
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i] == run_name) at = i;
    if (at == parts.size()) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  if (parts.size() < 2 || parts.front() != "bin") return std::nullopt;
  fs::path out = run;
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

enum class Outcome {
  kUndone,   // taken back
  kNothing,  // nothing to take back: it never happened, or is back already
  kKept,     // could not be taken back now: the entry stays in the journal
  kDropped,  // can never be taken back (the user changed or removed the file)
};

struct EntryResult {
  Outcome outcome;
  std::string message;
};

EntryResult undone() { return {Outcome::kUndone, {}}; }
EntryResult nothing() { return {Outcome::kNothing, {}}; }
EntryResult kept(std::string message) { return {Outcome::kKept, std::move(message)}; }
EntryResult dropped(std::string message) { return {Outcome::kDropped, std::move(message)}; }

bool is_recorded(const std::optional<FileIdentity>& file, const fs::path& path) {
  auto now = identity_of(path);
  return file && now && file->matches(*now);
}

class Undoer {
 public:
  Undoer(std::string_view root, ProjectPaths paths, fs::path run)
      : root_(root), paths_(std::move(paths)), run_(std::move(run)) {}

  // `earlier` are the run's entries before `e`, in the order of their
  // operations.
  EntryResult undo(const RunEntry& e, std::span<const RunEntry> earlier) {
    switch (e.undo.kind) {
      case UndoKind::kDelete:
        return delete_created(e);
      case UndoKind::kRestore:
        return restore(e, earlier);
      case UndoKind::kMoveBack:
        return move_back(e.undo.from, e.undo.to, e.undo.file, e.certain,
                         "move back from " + e.undo.from);
      case UndoKind::kFromBin:
        return from_bin(e);
      case UndoKind::kRetrack:
        break;
    }
    return dropped("unknown entry");
  }

  // The untracked paths go back into git's index as they were (mode and
  // blob), all in one git run.
  void retrack(const std::vector<const RunEntry*>& entries, std::vector<EntryResult*>& results) {
    std::string input;
    std::vector<size_t> pending;
    std::vector<std::string> paths;
    for (const RunEntry* e : entries)
      if (!e->undo.index.empty()) paths.push_back(normal_rel(e->undo.path));
    std::optional<Result<IndexEntries>> index;
    std::optional<Result<std::string>> prefix;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Undo& u = entries[i]->undo;
      EntryResult& r = *results[i];
      if (auto path = paths_.entry(u.path); !path) {
        r = dropped(path.error());
        continue;
      }
      const std::string rel = normal_rel(u.path);
      if (u.index.empty()) {
        // A journal of an older version knows no index entry: the file as
        // the disk holds it is all there is.
        auto out =
            git::run_git(fs::path(root_), {"add", "-f", "--", git::literal_pathspec(u.path)});
        const bool added = out && out->ok;
        r = added ? undone() : kept(u.path + " could not be tracked again");
        continue;
      }
      if (!index) index = read_index(root_, paths);
      if (!*index) {
        r = kept(u.path + " could not be tracked again: " + index->error());
        continue;
      }
      auto now = (*index)->find(rel);
      if (now == (*index)->end()) {
        if (!prefix) prefix = folder_in_repository();
        if (!*prefix) {
          r = kept(u.path + " could not be tracked again: " + prefix->error());
          continue;
        }
        for (const std::string& line : u.index) {
          input += line;
          input += '\t';
          input += **prefix;
          input += rel;
          input.push_back('\0');
        }
        pending.push_back(i);
      } else if (now->second == u.index || !entries[i]->certain) {
        r = nothing();
      } else {
        r = dropped(u.path + " is in git's index again with other content, so it stays as it is");
      }
    }
    if (pending.empty()) return;
    auto out = git::run_git(fs::path(root_), {"update-index", "-z", "--index-info"}, {}, input);
    std::string why;
    if (!out)
      why = out.error();
    else if (!out->ok)
      why = git::git_error_message(out->err, {"update-index"});
    for (size_t i : pending)
      *results[i] = why.empty()
                        ? undone()
                        : kept(entries[i]->undo.path + " could not be tracked again: " + why);
  }

 private:
  // The project's folder from the repository's top ("pkg/", or empty at the
  // top): the index lines that update-index reads name paths from the top,
  // whatever folder git runs in.
  Result<std::string> folder_in_repository() {
    auto out = git::run_git(fs::path(root_), {"rev-parse", "--show-prefix"});
    if (!out) return Err(out.error());
    if (!out->ok) return Err(git::git_error_message(out->err, {"rev-parse"}));
    std::string prefix = std::move(out->out);
    if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
    return prefix;
  }

  EntryResult delete_created(const RunEntry& e) {
    const Undo& u = e.undo;
    auto path = paths_.entry(u.path);
    if (!path) return dropped(path.error());
    // A create cut off leaves its text aside, never in the file's place.
    if (!e.certain) ::unlink(partial_copy_of(*path).c_str());
    if (!lexists(*path)) return nothing();
    if (file_sha256(*path) != u.sha256) {
      if (!e.certain) return nothing();
      return dropped(u.path + " was changed after the cleanup, so it stays");
    }
    if (::unlink(path->c_str()) != 0)
      return kept(u.path + " could not be removed: " + os_error_text(errno));
    return undone();
  }

  EntryResult restore(const RunEntry& e, std::span<const RunEntry> earlier) {
    const Undo& u = e.undo;
    auto path = paths_.contents(u.path);
    if (!path) return dropped(path.error());
    if (!e.certain) ::unlink(partial_copy_of(*path).c_str());
    auto now = file_sha256(*path);
    if (now != u.sha256) {
      if (!e.certain || now == sha256_hex(u.old_text) || written_before(now, u.path, earlier))
        return nothing();
      return dropped(u.path + " was changed after the cleanup, so it stays as it is");
    }
    struct stat st {};
    mode_t mode = ::stat(path->c_str(), &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
    if (Status written = write_whole(*path, u.old_text, mode, true); !written)
      return kept(u.path + " could not be restored: " + written.error());
    return undone();
  }

  // The file holds what an earlier write of the run to the same path left
  // (or found): an undo cut off midway had already taken this entry back,
  // and the earlier entries take the rest.
  // A file that is gone was made by the run, and already removed again.
  static bool written_before(const std::optional<std::string>& now, const std::string& rel,
                             std::span<const RunEntry> earlier) {
    return std::any_of(earlier.begin(), earlier.end(), [&](const RunEntry& e) {
      const Undo& u = e.undo;
      if (u.path != rel) return false;
      if (!now) return u.kind == UndoKind::kDelete;
      if (u.kind == UndoKind::kDelete) return u.sha256 == *now;
      return u.kind == UndoKind::kRestore && (u.sha256 == *now || sha256_hex(u.old_text) == *now);
    });
  }

  // Moves the file at `from` back to `to`. `file` is the file as it was
  // before the cleanup moved it.
  EntryResult move_back(const std::string& from_rel, const std::string& to_rel,
                        const std::optional<FileIdentity>& file, bool certain,
                        const std::string& doing) {
    auto to = paths_.entry(to_rel);
    if (!to) return dropped(to.error());
    auto from = paths_.entry(from_rel);
    if (!from) return dropped(from.error());
    return move_back(*from, *to, to_rel, file, certain, doing, {});
  }

  EntryResult move_back(const fs::path& from, const fs::path& to, const std::string& to_rel,
                        const std::optional<FileIdentity>& file, bool certain,
                        const std::string& doing, const std::string& stays) {
    if (certain) {
      // The common case first: the file moves back where nothing stands.
      if (ensure_folder(to.parent_path()) && move_path(from, to, false)) return undone();
    } else {
      // A copy between file systems cut off is never the file itself.
      ::unlink(partial_copy_of(from).c_str());
    }
    const bool back = is_recorded(file, to);
    if (!lexists(from)) {
      if (back || !certain) return nothing();
      return dropped(to_rel + " could not " + doing + ": it is no longer there");
    }
    if (lexists(to)) {
      // A copy between file systems cut off before its source went: the
      // file is back in its place, and what is left is the same bytes.
      if (back && same_entry(from, to)) {
        ::unlink(from.c_str());
        return nothing();
      }
      if (!certain && !is_recorded(file, from)) return nothing();
      return kept(to_rel + " could not " + doing + ": something else is in its place now" + stays);
    }
    if (!certain && !is_recorded(file, from)) return nothing();
    if (Status moved = move_path(from, to); !moved)
      return kept(to_rel + " could not " + doing + ": " + moved.error() + stays);
    return undone();
  }

  // make_dirs once per folder of the undo.
  bool ensure_folder(const fs::path& dir) {
    if (folders_.count(dir.native())) return true;
    if (!make_dirs(dir)) return false;
    folders_.insert(dir.native());
    return true;
  }

  EntryResult from_bin(const RunEntry& e) {
    const Undo& u = e.undo;
    auto binned = bin_file(u.bin, run_);
    if (!binned) return dropped(u.to + ": the journal names no file of this run's bin");
    const std::string stays = ". It stays at " + binned->string();
    auto to = paths_.entry(u.to);
    if (!to) return kept(to.error() + stays);
    // The bin's file, whatever happened, was moved there by this entry.
    return move_back(*binned, *to, u.to, u.file, e.certain || lexists(*binned),
                     "come back from the bin", stays);
  }

  std::string root_;
  ProjectPaths paths_;
  fs::path run_;
  std::unordered_set<std::string> folders_;
};

// The documentation folders that the run's moves made, or none when an
// entry of an older journal does not say (then any emptied one goes).
std::optional<std::unordered_set<std::string>> folders_made(const std::vector<RunEntry>& entries) {
  std::unordered_set<std::string> made;
  for (const RunEntry& e : entries) {
    if (e.undo.kind != UndoKind::kMoveBack) continue;
    if (!e.undo.made) return std::nullopt;
    made.insert(e.undo.made->begin(), e.undo.made->end());
  }
  return made;
}

// Removes a documentation folder that the undo left empty; never follows a
// link and ignores every error.
void remove_if_empty(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::rmdir(dir.c_str());  // fails, as it should, while anything is inside
}

}  // namespace

json apply_result_to_json(const ApplyResult& r) {
  return {{"applied", r.applied}, {"failed", r.failed}};
}

json undo_result_to_json(const UndoResult& r) {
  return {{"undone", r.undone}, {"failed", r.failed}};
}

Result<ApplyResult> apply_ops(std::string_view root, const std::vector<Op>& ops,
                              std::chrono::system_clock::time_point now,
                              const ApplyProgress& after_each) {
  struct stat root_st {};
  if (::stat(std::string(root).c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
    return Err(std::string(root) + " is not a folder");
  QV_TRY(ProjectPaths paths, ProjectPaths::open(root));
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  uint64_t millis = since_epoch.count() > 0 ? static_cast<uint64_t>(since_epoch.count()) : 0;
  QV_TRY(fs::path run, make_run_folder(root, millis));
  auto log = JournalLog::create(run);
  if (!log) {
    remove_run(run);
    return std::move(log).take_error();
  }

  Applier applier(root, std::move(paths), run, std::move(*log), after_each, ops.size());
  // A failed journal write stops the apply; what ran is in the log.
  QV_CHECK_OK(applier.run(ops));
  std::vector<Undo> journal;
  ApplyResult result = applier.result(journal);
  if (journal.empty())
    remove_run(run);
  else
    QV_CHECK_OK(write_journal(run, journal));
  return result;
}

Result<UndoResult> undo_latest(std::string_view root) {
  auto run = latest_run(root);
  if (!run) return Err(std::string("Nothing to undo"));
  QV_TRY(std::vector<RunEntry> entries, read_run(*run));
  QV_TRY(ProjectPaths paths, ProjectPaths::open(root));

  Undoer undoer(root, std::move(paths), *run);
  std::vector<EntryResult> results(entries.size(), nothing());
  std::vector<const RunEntry*> retracks;
  std::vector<EntryResult*> retrack_results;
  std::vector<size_t> order;  // entries in the order they were taken back
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].undo.kind == UndoKind::kRetrack) {
      retracks.push_back(&entries[i]);
      retrack_results.push_back(&results[i]);
    } else {
      results[i] = undoer.undo(entries[i], std::span<const RunEntry>(entries).first(i));
      order.push_back(i);
    }
  }
  undoer.retrack(retracks, retrack_results);
  for (size_t i = entries.size(); i-- > 0;)
    if (entries[i].undo.kind == UndoKind::kRetrack) order.push_back(i);

  // A folder that was there before the cleanup stays, empty or not.
  const auto made = folders_made(entries);
  for (const char* dir : {"docs/screenshots", "docs/assets", "docs"})
    if (!made || made->count(dir))
      if (auto path = safe_join(root, dir)) remove_if_empty(*path);

  UndoResult r;
  std::vector<Undo> left;
  for (size_t i : order) {
    if (results[i].outcome == Outcome::kUndone) ++r.undone;
    if (!results[i].message.empty()) r.failed.push_back(results[i].message);
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (results[i].outcome == Outcome::kKept) left.push_back(entries[i].undo);

  if (!left.empty()) {
    // The run stays with what is still to be taken back, so that nothing
    // of it is lost with the folder and nothing is undone twice.
    QV_CHECK_OK(write_journal(*run, left));
    return r;
  }
  for (const fs::path& stayed : remove_run(*run))
    r.failed.push_back(stayed.string() + " stays: no journal entry names it");
  return r;
}

}  // namespace qv::organizer
