/*
 * Keeps the record that lets a run be taken back, first as an append-only log and at the end as
 * one whole file. A caller creates the log, passes each group of entries to intend() before those
 * operations run, reports them with outcome(), and finishes with write_journal(). Intent and
 * outcome lines share one buffer, so they reach the log in the order of the calls. read_run()
 * prefers the finished journal and otherwise joins the log's lines by position.
 */
#include "organizer/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "base/json.h"
#include "base/text.h"

namespace qv::organizer {

namespace {

// Writes all of `text`; 0 or the errno.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Temporary files of a journal.json being replaced.
bool is_journal_temp(std::string_view name) {
  // Longer than 17 because the prefix takes 13 characters and the suffix 4, so at least one must
  // stand between them: "journal.json.7.tmp" passes, "journal.json.tmp" with its 16 characters
  // does not.
  return name.size() > 17 && name.substr(0, 13) == "journal.json." &&
         name.substr(name.size() - 4) == ".tmp";
}

// Removes the empty folders below and at `dir`, deepest first; collects
// every other entry that stays.
void remove_empty_folders(const fs::path& dir, std::vector<fs::path>& stayed) {
  if (DIR* d = ::opendir(dir.c_str())) {
    // The names are gathered and the folder closed first, so the recursion below holds no open
    // handle per level and removes nothing from a folder still being read.
    std::vector<std::pair<std::string, bool>> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // lstat does not follow links: a link to a folder counts as an entry that stays, and nothing
      // behind it is touched.
      bool is_dir = ::lstat((dir / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      names.emplace_back(e->d_name, is_dir);
    }
    ::closedir(d);
    for (const auto& [name, is_dir] : names) {
      if (is_dir)
        remove_empty_folders(dir / name, stayed);
      else
        stayed.push_back(dir / name);
    }
  }
  ::rmdir(dir.c_str());  // fails, as it should, while anything stays inside
}

}  // namespace

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<JournalLog> JournalLog::create(const fs::path& run) {
  Fd fd(::open((run / kJournalLog).c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Err(os_error_text(errno));
  sync_folder(run);
  return JournalLog(std::move(fd));
}

Status JournalLog::intend(const std::vector<std::pair<size_t, const Undo*>>& entries) {
  if (entries.empty()) return {};
  for (const auto& [position, undo] : entries) {
    held_ += "{\"intent\":";
    held_ += std::to_string(position);
    held_ += ",\"entry\":";
    append_undo_json(held_, *undo);
    held_ += "}\n";
  }
  return sync();
}

// Lines gather in held_ until it reaches 4096 bytes. With three-digit positions a "done" line
// takes 13 bytes, so 315 of them make 4095 and the 316th causes the write.
void JournalLog::outcome(size_t position, bool ok) {
  held_ += ok ? "{\"done\":" : "{\"failed\":";
  held_ += std::to_string(position);
  held_ += "}\n";
  // Written now and then, so a kill leaves few operations unknown.
  if (held_.size() >= 4096) (void)write_held();
}

Status JournalLog::write_held() {
  int err = write_all(fd_.get(), held_);
  held_.clear();
  if (err) return Err(os_error_text(err));
  return {};
}

Status JournalLog::sync() {
  QV_CHECK_OK(write_held());
  if (::fdatasync(fd_.get()) != 0) return Err(os_error_text(errno));
  return {};
}

Result<std::vector<RunEntry>> read_run(const fs::path& run) {
  const fs::path journal = run / kJournalFile;
  // A crash between the two steps of write_journal() leaves both files; the finished journal then
  // wins and the log is not read.
  if (is_regular(journal)) {
    QV_TRY(std::string text, read_file_bytes(journal));
    QV_TRY(std::vector<Undo> entries, parse_journal(text));
    std::vector<RunEntry> out;
    out.reserve(entries.size());
    for (Undo& u : entries) out.push_back({std::move(u), true});
    return out;
  }
  QV_TRY(std::string text, read_file_bytes(run / kJournalLog));
  std::map<size_t, Undo> intents;
  std::map<size_t, bool> outcomes;
  for (std::string_view line : split_nonempty(text, '\n')) {
    // A line cut off by a crash is the last one written; it names no
    // operation that has run to its end.
    auto j = parse_json(line);
    if (!j || !j->is_object()) continue;
    auto number = [&](const char* key) -> std::optional<size_t> {
      auto it = j->find(key);
      if (it == j->end() || !it->is_number_unsigned()) return std::nullopt;
      return it->get<size_t>();
    };
    if (auto at = number("intent")) {
      auto entry = j->find("entry");
      if (entry == j->end()) continue;
      QV_TRY(Undo u, undo_from_json(*entry));
      intents.emplace(*at, std::move(u));
    } else if (auto done = number("done")) {
      outcomes[*done] = true;
    } else if (auto failed = number("failed")) {
      outcomes[*failed] = false;
    }
  }
  std::vector<RunEntry> out;
  for (auto& [position, undo] : intents) {
    auto outcome = outcomes.find(position);
    // A failed operation changed nothing to take back, and one without an outcome is kept as
    // uncertain. Intents 0, 1 and 2 with "done" 0 and "failed" 1 give entry 0 as certain and entry
    // 2 as not.
    if (outcome != outcomes.end() && !outcome->second) continue;
    out.push_back({std::move(undo), outcome != outcomes.end()});
  }
  return out;
}

Status write_journal(const fs::path& run, const std::vector<Undo>& entries) {
  QV_CHECK_OK(replace_file(run / kJournalFile, journal_text(entries), 0600));
  sync_folder(run);
  // The log may go only after journal.json is in place: in the other order a crash could leave
  // neither record. A log that is already gone is no failure.
  if (::unlink((run / kJournalLog).c_str()) != 0 && errno != ENOENT)
    return Err(os_error_text(errno));
  return {};
}

std::vector<fs::path> remove_run(const fs::path& run) {
  ::unlink((run / kJournalFile).c_str());
  ::unlink((run / kJournalLog).c_str());
  std::vector<std::string> temps;
  if (DIR* d = ::opendir(run.c_str())) {
    while (dirent* e = ::readdir(d))
      if (is_journal_temp(e->d_name)) temps.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : temps) ::unlink((run / name).c_str());
  std::vector<fs::path> stayed;
  remove_empty_folders(run, stayed);
  return stayed;
}

}  // namespace qv::organizer
