#include "base/appdata.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace qv {

std::string project_key(std::string_view root) {
  std::string text(root);
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = digits[h & 0xf];
  return out;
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

std::filesystem::path ensure_app_data_dir() {
  auto dir = app_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
    // An existing folder stays as the user left it.
  }
  return dir;
}

std::filesystem::path app_config_dir() {
  std::filesystem::path base = absolute_env("XDG_CONFIG_HOME");
  if (base.empty()) base = home_dir() / ".config";
  return base / kAppIdentifier;
}

}  // namespace qv
