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
  // The system reads a path only up to a NUL byte: another file than named.
  if (rel.find('\0') != std::string_view::npos) return false;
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

// True when `real` (a path with its links resolved) is the canonical root
// or lies below it, by whole segments, and no segment below the root is
// ".git".
bool inside_and_clear_of_git(const fs::path& real, const fs::path& canonical_root) {
  auto r = real.begin();
  for (auto c = canonical_root.begin(); c != canonical_root.end(); ++c, ++r) {
    if (c->empty()) continue;
    if (r == real.end() || *r != *c) return false;
  }
  for (; r != real.end(); ++r)
    if (*r == ".git" || *r == "..") return false;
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

// A rename that never replaces; a file system without that rename gets a
// hard link (which fails as well when the target exists) and the source name
// removed after. 0 or the errno.
int rename_no_replace(const char* source, const char* target) {
  if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  if (::link(source, target) != 0) return errno;
  if (::unlink(source) != 0) return errno;
  return 0;
}

// Copies the regular file open as `in` (with metadata `st`) to `out_path`,
// created exclusively, with the source's bytes, mode, owner (where the
// system lets us) and times, flushed to disk. 0 or the errno; a failure
// removes what was created.
int copy_file_as_is(int in, const struct stat& st, const fs::path& out_path) {
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  int err = 0;
  {
    FileCloser close_out{out};
    std::string buf(kChunk, '\0');
    while (!err) {
      ssize_t n = read_full(in, buf.data(), buf.size());
      if (n < 0) err = errno;
      if (n <= 0) break;
      size_t done = 0;
      while (!err && done < static_cast<size_t>(n)) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
          err = errno;
        else
          done += static_cast<size_t>(w);
      }
    }
    // Owner first: a change of owner clears the set-id bits that the mode
    // then puts back. Another user's file cannot be given away unless we
    // are root, and a copy that keeps the bytes, mode and times is still
    // the file.
    if (!err) (void)::fchown(out, st.st_uid, st.st_gid);
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err && ::futimens(out, times) != 0) err = errno;
    if (!err && ::fsync(out) != 0) err = errno;
  }
  if (err) ::unlink(out_path.c_str());
  return err;
}

// A link copied as a link, with its owner (where allowed) and times.
int copy_link_as_is(const fs::path& source, const struct stat& st, const fs::path& out_path) {
  std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // the link grew since its stat
  }
  if (::symlink(target.c_str(), out_path.c_str()) != 0) return errno;
  (void)::lchown(out_path.c_str(), st.st_uid, st.st_gid);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, out_path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    ::unlink(out_path.c_str());
    return err;
  }
  return 0;
}

// The move between file systems: a whole copy under the partial name, then
// renamed to the target (never replacing), then the source removed.
Status move_across(const fs::path& source, const fs::path& target) {
  // A partial copy left by a move that was cut off is never the file.
  const fs::path partial = partial_copy_of(target);
  ::unlink(partial.c_str());
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  int err = 0;
  if (in >= 0) {
    FileCloser close_in{in};
    if (::fstat(in, &st) != 0) return Err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return Err(os_error_text(EXDEV));
    // The open was only to stat the very file that is copied.
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    err = copy_file_as_is(in, st, partial);
  } else if (errno == ELOOP) {
    if (::lstat(source.c_str(), &st) != 0) return Err(os_error_text(errno));
    if (!S_ISLNK(st.st_mode)) return Err(os_error_text(ELOOP));
    err = copy_link_as_is(source, st, partial);
  } else {
    return Err(os_error_text(errno));
  }
  if (err) return Err(os_error_text(err));
  if (int renamed = rename_no_replace(partial.c_str(), target.c_str())) {
    ::unlink(partial.c_str());
    return Err(os_error_text(renamed));
  }
  if (::unlink(source.c_str()) != 0) return Err(os_error_text(errno));
  return {};
}

}  // namespace

namespace {

fs::path runs_of_key(std::string_view key_text) {
  return app_data_dir() / "organizer" / project_key(key_text);
}

}  // namespace

fs::path organizer_dir(std::string_view root) { return runs_of_key(resolved_root(root)); }

std::vector<fs::path> organizer_dirs(std::string_view root) {
  std::vector<fs::path> dirs{organizer_dir(root)};
  // Runs filed under the root's text as given, before keys were resolved.
  fs::path as_given = runs_of_key(root);
  if (as_given != dirs.front()) dirs.push_back(std::move(as_given));
  return dirs;
}

std::optional<fs::path> latest_run(std::string_view root) {
  std::optional<fs::path> best;
  std::string best_name;
  for (const fs::path& dir : organizer_dirs(root)) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      // A run cut off before its journal.json was written has its log.
      bool journaled = false;
      for (const char* name : {"journal.json", "journal.log"}) {
        auto status = fs::symlink_status(it->path() / name, entry_ec);
        journaled = journaled || (!entry_ec && fs::is_regular_file(status));
      }
      if (!journaled) continue;
      std::string name = it->path().filename().string();
      if (!best || name > best_name) {
        best = it->path();
        best_name = std::move(name);
      }
    }
  }
  return best;
}

Result<ProjectPaths> ProjectPaths::open(std::string_view root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(root), ec);
  if (ec) return Err(os_error_text(ec.value()));
  return ProjectPaths(std::move(canonical));
}

bool ProjectPaths::folder_inside(std::string_view folder) {
  if (folder == root_text_) return true;
  auto [it, fresh] = folders_.try_emplace(std::string(folder), false);
  if (!fresh) return it->second;
  // A folder that does not exist yet is judged by its nearest existing
  // ancestor, where it really is.
  fs::path existing(folder);
  struct stat st {};
  while (existing != root_ && ::stat(existing.c_str(), &st) != 0) existing = existing.parent_path();
  std::error_code ec;
  fs::path real = fs::canonical(existing, ec);
  it->second = !ec && inside_and_clear_of_git(real, root_);
  return it->second;
}

Result<std::string> ProjectPaths::place(std::string_view rel) {
  auto unsafe = [&] { return Err("Unsafe path " + std::string(rel)); };
  if (!lexically_safe(rel)) return unsafe();
  const std::string normal = normal_rel(rel);
  if (normal.empty()) return unsafe();
  std::string joined = root_text_;
  if (joined.back() != '/') joined += '/';
  const size_t name_at = joined.size() + normal.rfind('/') + 1;  // npos + 1 is 0
  joined += normal;
  std::string_view parent(joined.data(), name_at - 1);
  if (parent.empty()) parent = "/";
  if (!folder_inside(parent)) return unsafe();
  return joined;
}

Result<fs::path> ProjectPaths::entry(std::string_view rel) {
  QV_TRY(std::string place_text, place(rel));
  return fs::path(std::move(place_text));
}

Result<fs::path> ProjectPaths::contents(std::string_view rel) {
  QV_TRY(fs::path joined, entry(rel));
  struct stat st {};
  if (::lstat(joined.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return joined;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(joined, ec);
  if (ec || !inside_and_clear_of_git(real, root_) || real == root_)
    return Err("Unsafe path " + std::string(rel));
  return real;
}

Result<fs::path> safe_join(std::string_view root, std::string_view rel) {
  QV_TRY(ProjectPaths paths, ProjectPaths::open(root));
  return paths.entry(rel);
}

std::string normal_rel(std::string_view rel) {
  std::string out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::optional<FileIdentity> identity_of(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return std::nullopt;
  FileIdentity id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.mode = static_cast<uint32_t>(st.st_mode);
  return id;
}

fs::path partial_copy_of(const fs::path& target) {
  fs::path p = target;
  p += ".qv-partial";
  return p;
}

Status move_path(const fs::path& source, const fs::path& target, bool make_parents) {
  if (make_parents && target.has_parent_path()) QV_CHECK_OK(make_dirs(target.parent_path()));
  int err = rename_no_replace(source.c_str(), target.c_str());
  if (err == 0) return {};
  if (err != EXDEV) return Err(os_error_text(err));
  return move_across(source, target);
}

Status move_file(const std::string& source, const std::string& target) {
  int err = rename_no_replace(source.c_str(), target.c_str());
  if (err == 0) return {};
  if (err != EXDEV) return Err(os_error_text(err));
  return move_across(source, target);
}

Status write_whole(const fs::path& target, std::string_view text, mode_t mode, bool replace) {
  const fs::path partial = partial_copy_of(target);
  if (!replace && lexists(target)) return Err(os_error_text(EEXIST));
  ::unlink(partial.c_str());  // left by a write that was cut off
  QV_CHECK_OK(write_new_file(partial, text, mode));
  int err = 0;
  if (replace)
    err = ::rename(partial.c_str(), target.c_str()) == 0 ? 0 : errno;
  else
    err = rename_no_replace(partial.c_str(), target.c_str());
  if (err) {
    ::unlink(partial.c_str());
    return Err(os_error_text(err));
  }
  return {};
}

bool same_entry(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode)) {
    std::error_code ea, eb;
    auto ta = fs::read_symlink(a, ea), tb = fs::read_symlink(b, eb);
    return !ea && !eb && ta == tb;
  }
  return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
         (sa.st_mode & 07777) == (sb.st_mode & 07777) && same_file_contents(a, b);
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
