/*
 * Builds the paths of the application's folders and the key for a project's files. Each folder
 * function takes an absolute environment variable through absolute_env, else a path below
 * home_dir, and appends kAppIdentifier without creating anything. Only ensure_app_data_dir changes
 * the disk. project_key works on text alone, so a root spelled through links or ".." needs
 * resolved_root first to share a key.
 */
#include "base/appdata.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "base/files.h"

namespace qv {

std::string project_key(std::string_view root) {
  std::string text(root);
  // Runs before the trimming, so that "abc\" ends in "/" and loses it like "abc/".
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned, so that a byte above 0x7f changes only the low eight bits in the XOR instead of
  // being sign-extended.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, which keeps leading zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = digits[h & 0xf];
  return out;
}

std::string resolved_root(std::string_view root) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(root), ec);
  return ec ? std::string(root) : real.string();
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return v;
  return {};
}

}  // namespace

std::filesystem::path app_data_dir() {
  std::filesystem::path base = absolute_env("APPDATA");
  if (base.empty()) base = absolute_env("XDG_DATA_HOME");
  if (base.empty()) base = home_dir() / ".local" / "share";
  return base / kAppIdentifier;
}

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = app_data_dir();
  std::error_code ec;
  // The error is not read here: if the parent is still missing, the mkdir below fails and reports
  // it.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  if (errno != EEXIST) return Err("Could not create " + dir.string() + ": " + os_error(errno));
  // Checked and tightened through one descriptor, so what is checked is what is changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err("Could not use " + dir.string() + ": " + os_error(errno));
  std::string refusal;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    refusal = os_error(errno);
  else if (st.st_uid != ::geteuid())
    refusal = "it belongs to another user";
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    refusal = os_error(errno);
  ::close(fd);
  if (!refusal.empty()) return Err("Could not use " + dir.string() + ": " + refusal);
  return dir;
}

std::filesystem::path app_cache_dir() {
  std::filesystem::path base = absolute_env("XDG_CACHE_HOME");
  if (base.empty()) base = home_dir() / ".cache";
  return base / kAppIdentifier;
}

std::filesystem::path app_config_dir() {
  std::filesystem::path base = absolute_env("XDG_CONFIG_HOME");
  if (base.empty()) base = home_dir() / ".config";
  return base / kAppIdentifier;
}

}  // namespace qv
