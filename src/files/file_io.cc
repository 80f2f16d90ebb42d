#include "files/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <utility>

#include "base/files.h"
#include "base/utf8.h"
#include "files/paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A read is tried again this often when the file changes while it is read.
constexpr int kReadAttempts = 3;

uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

uint64_t current_mtime(const fs::path& p) {
  auto st = stat_of(p);
  return st ? mtime_ms(*st) : 0;
}

FileReadResult declined(std::string reason, uint64_t mtime) {
  FileReadResult r;
  r.unsupported = std::move(reason);
  r.mtime = mtime;
  return r;
}

std::string too_large(uint64_t size) {
  char mb[64];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1'000'000.0);
  return std::string(mb) + " MB is too large to open here";
}

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, kBinaryWindow).find('\0') != std::string_view::npos ||
         !is_valid_utf8(bytes);
}

// Every line break of `text` as "\n". Answers whether any was "\r\n", and
// the breaks' own endings when they are not all "\n" or all "\r\n".
std::pair<bool, std::optional<std::string>> normalise_line_ends(std::string& text) {
  std::string ends;
  bool any_lf = false, any_crlf = false, any_cr = false;
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      bool pair = i + 1 < text.size() && text[i + 1] == '\n';
      (pair ? any_crlf : any_cr) = true;
      ends += pair ? 'c' : 'r';
      if (pair) ++i;
      c = '\n';
    } else if (c == '\n') {
      any_lf = true;
      ends += 'n';
    }
    text[out++] = c;
  }
  text.resize(out);
  if (!any_cr && !(any_lf && any_crlf)) return {any_crlf, std::nullopt};
  return {any_crlf, std::move(ends)};
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The file the bytes go to: a link's target (inside the project, as the
// resolution checked), so the link stays a link; otherwise the path itself.
fs::path write_target(const fs::path& resolved) {
  std::error_code ec;
  if (!fs::is_symlink(resolved, ec)) return resolved;
  fs::path target = fs::canonical(resolved, ec);
  return ec ? resolved : target;
}

// No one may write the file (no write bit at all, which holds for root
// too), or this user may not.
bool is_read_only(const fs::path& file, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  return ::access(file.c_str(), W_OK) != 0 && errno == EACCES;
}

bool starts_with_bom(const fs::path& file) {
  auto head = read_file_and_stat(file, kUtf8Bom.size());
  return head.ok() && head->bytes == kUtf8Bom;
}

}  // namespace

Result<FileReadResult> read_project_file(std::string_view root, std::string_view path) {
  QV_TRY(fs::path file, resolve_project_path(root, path));
  auto first = stat_of(file);
  if (!first) {
    // Only a file that is not there is gone: one in a folder this user may
    // not enter is there all the same.
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) return Err(os_error_text(err));
    return Err(std::string(path) + " no longer exists");
  }
  // A pipe would hold the read until something writes to it; a folder is
  // left to the read, which names it.
  if (!S_ISREG(first->st_mode) && !S_ISDIR(first->st_mode))
    return Err(std::string(path) + " is not a regular file");
  if (static_cast<uint64_t>(first->st_size) > kMaxOpenBytes)
    return declined(too_large(first->st_size), mtime_ms(*first));

  for (int attempt = 1;; ++attempt) {
    // One more byte than allowed tells a file that grew past the limit.
    QV_TRY(FileBytes read, read_file_and_stat(file, kMaxOpenBytes + 1));
    uint64_t size = std::max<uint64_t>(static_cast<uint64_t>(read.st.st_size), read.bytes.size());
    if (size > kMaxOpenBytes) return declined(too_large(size), current_mtime(file));

    auto after = stat_of(file);
    bool steady = after && file_unchanged(read.st, *after);
    if (!steady && attempt < kReadAttempts) continue;
    // An unsteady file keeps the time from before the read: the text may
    // not be the file's latest, and a save of it must meet a conflict.
    uint64_t mtime = mtime_ms(read.st);

    if (looks_binary(read.bytes)) return declined("Binary file", mtime);
    FileReadResult r;
    r.text = std::move(read.bytes);
    // The mark is no text to edit; a save puts it back (write_project_file).
    if (r.text.starts_with(kUtf8Bom)) r.text.erase(0, kUtf8Bom.size());
    std::tie(r.crlf, r.line_ends) = normalise_line_ends(r.text);
    r.mtime = mtime;
    return r;
  }
}

Result<FileWriteResult> write_project_file(std::string_view root, std::string_view path,
                                           const FileWriteRequest& request) {
  return write_project_file(root, path, request, nullptr);
}

Result<FileWriteResult> write_project_file(std::string_view root, std::string_view path,
                                           const FileWriteRequest& request,
                                           const std::function<void()>& before_commit) {
  QV_TRY(fs::path resolved, resolve_project_path(root, path));
  const fs::path target = write_target(resolved);

  const std::optional<struct stat> before = stat_of(target);
  // A folder cannot be replaced by a file, and the new text would first be
  // written beside it: for the project itself ("") outside the project.
  if (before && S_ISDIR(before->st_mode)) return Err(os_error_text(EISDIR));
  const uint64_t current = before ? mtime_ms(*before) : 0;
  const bool may_write =
      request.force || request.expected == 0 || current == 0 || request.expected == current;
  if (!may_write) return FileWriteResult{current, true};
  // A file the user made read-only is not replaced behind its back: the
  // rename would go through where the file itself could not be written.
  if (before && is_read_only(target, *before)) return Err(os_error_text(EACCES));

  QV_CHECK_OK(make_dirs(target.parent_path()));
  ReplaceOptions options;
  if (before) {
    options.mode = before->st_mode & 07777;
    options.exact_mode = true;
    options.owner = std::pair{before->st_uid, before->st_gid};
  } else {
    options.mode = 0666;  // a new file gets the usual umask-narrowed mode
  }
  // The time was compared once above; an edit that lands while the new text
  // is written must not be silently overwritten either.
  const bool recheck = !request.force && request.expected != 0;
  if (recheck || before_commit) {
    options.before_rename = [&] {
      if (before_commit) before_commit();
      if (!recheck) return true;
      auto now = stat_of(target);
      if (!before || !now) return !before && !now;
      return file_unchanged(*before, *now);
    };
  }
  std::string crlf_text;
  if (request.crlf) crlf_text = with_crlf(request.text);
  std::string_view text = request.crlf ? crlf_text : request.text;
  // The file's byte order mark, which the read left out, stays its start.
  std::string marked;
  if (before && S_ISREG(before->st_mode) && starts_with_bom(target)) {
    marked.reserve(kUtf8Bom.size() + text.size());
    marked.append(kUtf8Bom).append(text);
    text = marked;
  }
  QV_TRY(bool replaced, replace_file(target, text, options));
  if (!replaced) return FileWriteResult{current_mtime(target), true};
  return FileWriteResult{current_mtime(target), false};
}

json to_json(const FileReadResult& r) {
  json j = json::object();
  j["text"] = r.text;
  j["unsupported"] = r.unsupported ? json(*r.unsupported) : json();
  j["crlf"] = r.crlf;
  j["mtime"] = r.mtime;
  j["lineEnds"] = r.line_ends ? json(*r.line_ends) : json();
  return j;
}

json to_json(const FileWriteResult& r) {
  json j = json::object();
  j["mtime"] = r.mtime;
  j["conflict"] = r.conflict;
  return j;
}

}  // namespace qv
