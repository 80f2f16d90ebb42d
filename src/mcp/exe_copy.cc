#include "mcp/exe_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "base/appdata.h"
#include "base/files.h"

namespace qv {

namespace fs = std::filesystem;

fs::path mcp_exe_path() { return app_data_dir() / "bin" / "quorvallen-mcp"; }

namespace {

// Closes a descriptor when it goes out of scope.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool is_stale(const fs::path& copy, const struct stat& src) {
  struct stat st;
  if (::stat(copy.c_str(), &st) != 0) return true;
  return st.st_size != src.st_size || older(st.st_mtim, src.st_mtim);
}

// Writes the source's bytes to `tmp` with mode 0755 and the source's times.
bool write_copy(int src_fd, const struct stat& src, const fs::path& tmp) {
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) return false;
  FdGuard guard{out};
  if (::lseek(src_fd, 0, SEEK_SET) < 0) return false;
  static constexpr size_t kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(src_fd, buf.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
  // The umask does not narrow the mode agents need to run it.
  if (::fchmod(out, 0755) != 0) return false;
  // The source's modification time marks the copy as current at the next start.
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (::futimens(out, times) != 0) return false;
  if (::fsync(out) != 0) return false;
  guard.fd = -1;
  return ::close(out) == 0;
}

}  // namespace

void refresh_exe_copy(const fs::path& source, const fs::path& copy, int64_t now_s) {
  int src_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src_fd < 0) return;
  FdGuard src_guard{src_fd};
  fs::path dir = copy.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;

  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".old-") == std::string::npos) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }

  struct stat src;
  if (::fstat(src_fd, &src) != 0) return;
  fs::path tmp = copy;
  tmp.replace_extension("new");
  // A copy cut short by the end of an earlier start (of another version)
  // is cleared away even when the copy itself is current.
  if (!is_stale(copy, src) && !lexists(tmp)) return;

  // Two desktop starts at once take turns on the fixed temporary name.
  fs::path lock_file = copy;
  lock_file.replace_extension("lock");
  auto lock = FileLock::take(lock_file);
  if (!lock.ok()) return;
  if (!is_stale(copy, src)) {
    ::unlink(tmp.c_str());
    return;
  }

  if (!write_copy(src_fd, src, tmp)) {
    ::unlink(tmp.c_str());
    return;
  }
  if (::rename(tmp.c_str(), copy.c_str()) == 0) return;
  fs::path aside = dir / (copy.stem().string() + ".old-" + std::to_string(now_s));
  if (::rename(copy.c_str(), aside.c_str()) != 0 || ::rename(tmp.c_str(), copy.c_str()) != 0)
    ::unlink(tmp.c_str());
}

void refresh_mcp_exe() {
  // The copy is what agents run: never into a data folder that was refused.
  if (!ensure_app_data_dir().ok()) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  refresh_exe_copy("/proc/self/exe", mcp_exe_path(), secs > 0 ? secs : 0);
}

void start_mcp_exe_refresh() { std::thread(refresh_mcp_exe).detach(); }

}  // namespace qv
