#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace qv {

namespace {

// Writes all of `text` to fd, retrying interrupted writes; 0 or an errno.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A sibling name no other call uses: process id and a random number.
std::filesystem::path unique_sibling(const std::filesystem::path& dest, const char* suffix) {
  std::random_device rd;
  std::filesystem::path p = dest;
  p += "." + std::to_string(::getpid()) + "-" + std::to_string(rd()) + suffix;
  return p;
}

// Creates `file` exclusively, writes `text` and flushes it; 0 or an errno.
// A failure removes what was created.
int create_file(const std::filesystem::path& file, std::string_view text, mode_t mode,
                bool exact_mode, const std::optional<std::pair<uid_t, gid_t>>& owner = {}) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = 0;
  // Only root may give a file away; anyone may pass it to a group of their
  // own. What this user may not do leaves the file theirs, as before. The
  // owner goes first: a change of owner clears the set-id bits.
  if (owner && ::fchown(fd, owner->first, owner->second) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), owner->second);
  if (exact_mode && ::fchmod(fd, mode) != 0) err = errno;
  if (!err) err = write_all(fd, text);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) ::unlink(file.c_str());
  return err;
}

// Appends what the descriptor holds from its position, at most `max_bytes`
// of it; 0, or the errno of a failed read.
int read_up_to(int fd, std::string& out, size_t max_bytes) {
  char buf[64 * 1024];
  size_t left = max_bytes;
  while (left > 0) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, left));
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buf, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf; unlike
  // strerror it is safe on the blocking pool's threads.
  return ::strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) {
  return os_error(err) + " (os error " + std::to_string(err) + ")";
}

Status read_rest(int fd, std::string& out) {
  if (int err = read_up_to(fd, out, SIZE_MAX)) return Err(os_error(err));
  return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error(errno));
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset)
    data.reserve(static_cast<size_t>(static_cast<uint64_t>(st.st_size) - offset));
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    int e = errno;
    ::close(fd);
    return Err(os_error(e));
  }
  Status read = read_rest(fd, data);
  ::close(fd);
  if (!read.ok()) return std::move(read).take_error();
  return data;
}

Result<FileBytes> read_file_and_stat(const std::filesystem::path& file, size_t max_bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  FileBytes r;
  int err = 0;
  if (::fstat(fd, &r.st) != 0) err = errno;
  if (!err && r.st.st_size > 0)
    r.bytes.reserve(std::min<size_t>(static_cast<size_t>(r.st.st_size), max_bytes));
  if (!err) err = read_up_to(fd, r.bytes, max_bytes);
  ::close(fd);
  if (err) return Err(os_error_text(err));
  return r;
}

bool file_unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool lexists(const std::filesystem::path& path) { return lstat_of(path).has_value(); }

std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> lstat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Status write_new_file(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  if (int err = create_file(file, text, mode, true)) return Err(os_error_text(err));
  return {};
}

Status make_dirs(const std::filesystem::path& dir, mode_t mode) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    if (::mkdir(p.c_str(), mode) == 0) continue;
    int err = errno;
    // An existing folder, or one we may not create (EACCES on "/home") but
    // that exists, is passed through; a file in the way is not.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = err == EEXIST ? ENOTDIR : err;
    }
    return Err(os_error_text(err));
  }
  return {};
}

Result<bool> replace_file(const std::filesystem::path& dest, std::string_view text,
                          const ReplaceOptions& options) {
  std::filesystem::path tmp = unique_sibling(dest, ".tmp");
  if (int err = create_file(tmp, text, options.mode, options.exact_mode, options.owner))
    return Err(os_error_text(err));
  if (options.before_rename && !options.before_rename()) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error_text(err));
  }
  // What an earlier replace cut short by the end of its process left beside it.
  remove_stale_temporaries(dest);
  return true;
}

Status replace_file(const std::filesystem::path& dest, std::string_view text, mode_t mode) {
  ReplaceOptions o;
  o.mode = mode;
  auto r = replace_file(dest, text, o);
  if (!r) return std::move(r).take_error();
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& target, std::string_view suffix) {
  const std::string prefix = target.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    std::string_view rest(name);
    rest = rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size());
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    auto digits = [](std::string_view v) {
      return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)) || dash > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) ::unlink(entry.path().c_str());
  }
}

void write_backup_once(const std::filesystem::path& backup, std::string_view text, mode_t mode) {
  // What a backup cut short by the end of its process left beside it (in
  // the user's home folder, for the agent tools' files).
  remove_stale_temporaries(backup, ".part");
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0 || errno != ENOENT) return;
  std::filesystem::path aside = unique_sibling(backup, ".part");
  if (create_file(aside, text, mode, true) != 0) return;
  // link() never replaces: a backup that appeared meanwhile stays.
  (void)::link(aside.c_str(), backup.c_str());
  ::unlink(aside.c_str());
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::pair<Fd, uint64_t>> open_regular_file(const std::filesystem::path& path,
                                                  uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Err(os_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Err(os_error(errno));
  if (!S_ISREG(st.st_mode)) return Err(std::string("not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Err(os_error(EFBIG));
  return std::pair<Fd, uint64_t>(std::move(fd), static_cast<uint64_t>(st.st_size));
}

Result<std::string> read_regular_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  auto opened = open_regular_file(path, max_bytes);
  if (!opened) return std::move(opened).take_error();
  auto& [fd, size] = *opened;
  std::string data;
  data.reserve(static_cast<size_t>(size));
  // One byte past the cap tells a file that grew beyond it while read.
  if (int err = read_up_to(fd.get(), data, max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes))
    return Err(os_error(err));
  if (data.size() > max_bytes) return Err(os_error(EFBIG));
  return data;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             uint64_t max_bytes) {
  auto data = read_regular_bytes(path, max_bytes);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

std::optional<std::string> read_project_config(const std::filesystem::path& root,
                                               const std::filesystem::path& path,
                                               uint64_t max_bytes) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return read_regular_file(path, max_bytes);
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path top = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  auto [t, r] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  if (t != top.end()) return std::nullopt;
  return read_regular_file(real, max_bytes);
}

std::filesystem::path resolve_folder_links(const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return path;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(path.parent_path(), ec);
  if (ec) return path;
  return folder / path.filename();
}

Result<FileLock> FileLock::take(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return Err(os_error(e));
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace qv
