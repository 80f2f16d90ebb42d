#include "organizer/paths.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <locale>

#include "base/appdata.h"
#include "base/files.h"
#include "base/utf8.h"
#include "files/paths.h"
#include "git/runner.h"

namespace qv::organizer {

namespace {

constexpr size_t kChunk = 64 * 1024;

bool lexically_safe(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return false;
  size_t start = 0;
  bool first = true;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == ".." || part == ".git") return false;
    // A drive letter ("C:") names another volume, never a folder here.
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      return false;
    first = false;
    start = end + 1;
  }
  return true;
}

// The real place of `path` (links of its existing part resolved) lies in no
// ".git" segment below the canonical root.
bool clear_of_git_dir(const fs::path& path, const fs::path& canonical_root) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path rel = real.lexically_relative(canonical_root);
  for (const auto& part : rel)
    if (part == ".git" || part == "..") return false;
  return true;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes, short only at the end of the file; -1 on error.
ssize_t read_full(int fd, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Copies a regular file into a target that must not exist yet; a failure
// removes the partial copy.
Status copy_exclusive(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Err(os_error_text(errno));
  FileCloser close_in{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return Err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Err(os_error_text(EXDEV));
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   st.st_mode & 07777);
  if (out < 0) return Err(os_error_text(errno));
  int err = 0;
  {
    FileCloser close_out{out};
    std::string buf(kChunk, '\0');
    for (;;) {
      ssize_t n = read_full(in, buf.data(), buf.size());
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      size_t done = 0;
      while (done < static_cast<size_t>(n)) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          err = errno;
          break;
        }
        done += static_cast<size_t>(w);
      }
      if (err) break;
    }
    if (!err && ::fsync(out) != 0) err = errno;
  }
  if (err) {
    ::unlink(target.c_str());
    return Err(os_error_text(err));
  }
  return {};
}

}  // namespace

fs::path organizer_dir(std::string_view root) {
  return app_data_dir() / "organizer" / project_key(root);
}

std::optional<fs::path> latest_run(std::string_view root) {
  std::error_code ec;
  std::optional<fs::path> best;
  std::string best_name;
  fs::directory_iterator it(organizer_dir(root), ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    auto status = fs::symlink_status(it->path() / "journal.json", entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    if (!best || name > best_name) {
      best = it->path();
      best_name = std::move(name);
    }
  }
  return best;
}

Result<fs::path> safe_join(std::string_view root, std::string_view rel) {
  auto unsafe = [&] { return Err("Unsafe path " + std::string(rel)); };
  if (!lexically_safe(rel)) return unsafe();
  auto resolved = resolve_project_path(root, rel);
  if (!resolved) {
    if (resolved.error() == kOutsideProject) return unsafe();
    return std::move(resolved).take_error();
  }
  std::error_code ec;
  fs::path canonical_root = fs::canonical(fs::path(root), ec);
  if (ec) return Err(os_error_text(ec.value()));
  // A link such as docs -> .git must not lead a write into the repository.
  if (!clear_of_git_dir(*resolved, canonical_root)) return unsafe();
  return std::move(*resolved);
}

Status move_path(const fs::path& source, const fs::path& target) {
  if (target.has_parent_path()) QV_CHECK_OK(make_dirs(target.parent_path()));
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: a hard link fails as well
    // when the target exists, and the source name is removed after.
    if (::link(source.c_str(), target.c_str()) == 0) {
      if (::unlink(source.c_str()) != 0) return Err(os_error_text(errno));
      return {};
    }
    err = errno;
  }
  if (err != EXDEV) return Err(os_error_text(err));
  QV_CHECK_OK(copy_exclusive(source, target));
  if (::unlink(source.c_str()) != 0) return Err(os_error_text(errno));
  return {};
}

std::optional<std::string> organizer_git(std::string_view root,
                                         const std::vector<std::string>& args) {
  auto out = git::run_git(fs::path(root), args);
  if (!out || !out->ok) return std::nullopt;
  return std::move(out->out);
}

namespace {

std::string hex_digest(sha256_ctx& ctx) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  return hex_digest(ctx);
}

std::optional<std::string> file_sha256(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = read_full(fd, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha256_update(&ctx, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(buf.data()));
  }
  return hex_digest(ctx);
}

bool same_file_contents(const fs::path& a, const fs::path& b) {
  int fa = ::open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fa < 0) return false;
  FileCloser close_a{fa};
  int fb = ::open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fb < 0) return false;
  FileCloser close_b{fb};
  struct stat sa {
  }, sb{};
  if (::fstat(fa, &sa) != 0 || ::fstat(fb, &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::string ba(kChunk, '\0'), bb(kChunk, '\0');
  for (;;) {
    ssize_t na = read_full(fa, ba.data(), ba.size());
    ssize_t nb = read_full(fb, bb.data(), bb.size());
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
  }
}

std::string unicode_lower(std::string_view text) {
  static const std::locale utf8_locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8_locale);
  std::u32string points = decode_utf8(text);
  for (char32_t& c : points) c = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(c)));
  return encode_utf8(points);
}

}  // namespace qv::organizer
