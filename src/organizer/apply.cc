#include "organizer/apply.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/appdata.h"
#include "base/files.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "organizer/paths.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

// Owner-only: the bin holds the project's files, secrets among them.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kNewFileMode = 0644;

bool lexists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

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
      return run;
    }
    if (errno != EEXIST) return Err(os_error_text(errno));
  }
}

Status write_journal(const fs::path& run, const std::vector<Undo>& entries) {
  return replace_file(run / "journal.json", journal_text(entries), 0600);
}

// The text of a file before an append: empty when there is none. Any other
// failure to read it fails the append, which never writes over what it
// could not read.
Result<std::optional<struct stat>> stat_for_append(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return Err(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(os_error_text(EINVAL));
  return std::optional<struct stat>(st);
}

Result<Undo> run_create(std::string_view root, const Op& op) {
  QV_TRY(fs::path target, safe_join(root, op.path));
  if (lexists(target)) return Err(op.path + " already exists");
  if (target.has_parent_path()) QV_CHECK_OK(make_dirs(target.parent_path()));
  QV_CHECK_OK(write_new_file(target, op.content, kNewFileMode));
  return Undo{UndoKind::kDelete, op.path, {}, {}, {}, {}, sha256_hex(op.content)};
}

Result<Undo> run_append(std::string_view root, const Op& op) {
  QV_TRY(fs::path target, safe_join(root, op.path));
  QV_TRY(std::optional<struct stat> st, stat_for_append(target));
  std::string old_text;
  if (st) {
    QV_TRY(FileBytes old, read_file_and_stat(target));
    // The journal keeps the old text as JSON text: bytes that are not UTF-8
    // could not come back exactly, so such a file is left alone.
    if (!is_valid_utf8(old.bytes)) return Err(op.path + " is not UTF-8 text");
    old_text = std::move(old.bytes);
  }
  const std::string new_text = old_text + op.content;
  ReplaceOptions options;
  options.mode = st ? (st->st_mode & 07777) : kNewFileMode;
  options.exact_mode = true;
  QV_TRY(bool replaced, replace_file(target, new_text, options));
  (void)replaced;
  return Undo{UndoKind::kRestore, op.path, std::move(old_text), {}, {}, {}, sha256_hex(new_text)};
}

Result<Undo> run_move(std::string_view root, const Op& op) {
  QV_TRY(fs::path source, safe_join(root, op.from));
  QV_TRY(fs::path target, safe_join(root, op.to));
  if (lexists(target)) return Err(op.to + " already exists");
  QV_CHECK_OK(move_path(source, target));
  return Undo{UndoKind::kMoveBack, {}, {}, op.to, op.from, {}, {}};
}

Result<Undo> run_bin(std::string_view root, const Op& op, const fs::path& bin) {
  QV_TRY(fs::path source, safe_join(root, op.path));
  fs::path target = bin / op.path;
  QV_CHECK_OK(move_path(source, target));
  return Undo{UndoKind::kFromBin, {}, {}, {}, op.path, target.string(), {}};
}

Result<Undo> run_untrack(std::string_view root, const Op& op) {
  QV_CHECK_OK(safe_join(root, op.path));
  if (!organizer_git(root, {"rm", "--cached", "--quiet", "--", git::literal_pathspec(op.path)}))
    return Err("git could not untrack " + op.path);
  return Undo{UndoKind::kRetrack, op.path, {}, {}, {}, {}, {}};
}

Result<Undo> run_op(std::string_view root, const Op& op, const fs::path& bin) {
  switch (op.kind) {
    case OpKind::kCreate:
      return run_create(root, op);
    case OpKind::kAppend:
      return run_append(root, op);
    case OpKind::kMove:
      return run_move(root, op);
    case OpKind::kBin:
      return run_bin(root, op, bin);
    case OpKind::kUntrack:
      return run_untrack(root, op);
  }
  return Err(std::string("unknown operation"));
}

// The file at `path` still holds exactly what the apply wrote.
bool still_as_written(const fs::path& path, const std::string& sha256) {
  auto now = file_sha256(path);
  return now && *now == sha256;
}

// A bin path from the journal, accepted only inside this run's bin folder
// (links resolved): a journal is a file on disk, not a licence to move any
// file into the project.
std::optional<fs::path> bin_path_inside(const std::string& bin, const fs::path& bin_dir) {
  std::error_code ec;
  fs::path canonical_bin = fs::canonical(bin_dir, ec);
  if (ec) return std::nullopt;
  fs::path p(bin);
  if (!p.is_absolute()) return std::nullopt;
  fs::path real = fs::weakly_canonical(p.parent_path(), ec) / p.filename();
  if (ec) return std::nullopt;
  fs::path rel = real.lexically_relative(canonical_bin);
  if (rel.empty() || rel == ".") return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  return real;
}

bool undo_one(std::string_view root, const Undo& u, const fs::path& bin_dir) {
  switch (u.kind) {
    case UndoKind::kDelete: {
      auto path = safe_join(root, u.path);
      if (!path || !still_as_written(*path, u.sha256)) return false;
      return ::unlink(path->c_str()) == 0;
    }
    case UndoKind::kRestore: {
      auto path = safe_join(root, u.path);
      if (!path || !still_as_written(*path, u.sha256)) return false;
      struct stat st {};
      ReplaceOptions options;
      options.mode = ::stat(path->c_str(), &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
      options.exact_mode = true;
      auto replaced = replace_file(*path, u.old_text, options);
      return replaced && *replaced;
    }
    case UndoKind::kMoveBack: {
      auto from = safe_join(root, u.from);
      auto to = safe_join(root, u.to);
      if (!from || !to || lexists(*to)) return false;
      return move_path(*from, *to).ok();
    }
    case UndoKind::kFromBin: {
      auto from = bin_path_inside(u.bin, bin_dir);
      auto to = safe_join(root, u.to);
      if (!from || !to || lexists(*to)) return false;
      return move_path(*from, *to).ok();
    }
    case UndoKind::kRetrack:
      return organizer_git(root, {"add", "-f", "--", git::literal_pathspec(u.path)}).has_value();
  }
  return false;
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

Result<ApplyResult> apply_ops(std::string_view root, const std::vector<Op>& ops,
                              std::chrono::system_clock::time_point now,
                              const ApplyProgress& after_each) {
  struct stat root_st {};
  if (::stat(std::string(root).c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
    return Err(std::string(root) + " is not a folder");
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  uint64_t millis = since_epoch.count() > 0 ? static_cast<uint64_t>(since_epoch.count()) : 0;
  QV_TRY(fs::path run, make_run_folder(root, millis));
  const fs::path bin = run / "bin";

  ApplyResult result;
  std::vector<Undo> journal;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    auto entry = run_op(root, op, bin);
    if (entry) {
      journal.push_back(std::move(*entry));
      // Written ahead of the next op: whatever happens later, what is done
      // so far can be undone.
      if (auto written = write_journal(run, journal); !written)
        return std::move(written).take_error();
    } else {
      result.failed.push_back(op.id + ": " + entry.error());
    }
    if (after_each) after_each(i + 1);
  }
  result.applied = journal.size();
  if (journal.empty()) {
    std::error_code ec;
    fs::remove_all(run, ec);
  }
  return result;
}

Result<uint64_t> undo_latest(std::string_view root) {
  auto run = latest_run(root);
  if (!run) return Err(std::string("Nothing to undo"));
  const fs::path journal_file = *run / "journal.json";
  QV_TRY(std::string text, read_file_bytes(journal_file));
  QV_TRY(std::vector<Undo> entries, parse_journal(text));

  const fs::path bin_dir = *run / "bin";
  uint64_t undone = 0;
  std::vector<Undo> kept;  // bin entries whose file is still in the bin
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (undo_one(root, *it, bin_dir)) {
      ++undone;
    } else if (it->kind == UndoKind::kFromBin && bin_path_inside(it->bin, bin_dir) &&
               lexists(it->bin)) {
      kept.insert(kept.begin(), *it);
    }
  }

  for (const char* dir : {"docs/screenshots", "docs/assets", "docs"})
    if (auto path = safe_join(root, dir)) remove_if_empty(*path);

  if (!kept.empty()) {
    // The run stays with only what could not come back, so that its files
    // are neither lost with the folder nor undone twice.
    QV_CHECK_OK(write_journal(*run, kept));
    return undone;
  }
  std::error_code ec;
  fs::remove_all(*run, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return undone;
}

}  // namespace qv::organizer
