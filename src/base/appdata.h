// Where the application keeps what it stores per project, and the key that
// names each project's files there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

inline constexpr std::string_view kAppIdentifier = "dev.quorvallen.app";
inline constexpr std::string_view kProductName = "Quorvallen";
inline constexpr std::string_view kVersion = "0.1.0";

// 16 lower-case hex digits of FNV-1a 64 over the root with "\" turned into
// "/" and trailing "/" removed. Letter case is kept: Linux file systems are
// case-sensitive, so folding would let two projects share their files.
std::string project_key(std::string_view root);

// The root with its links, "." and ".." resolved, which per-project files are
// keyed by: the same project opened by another path (a link to it, "..", a
// trailing "/") finds the same files. A root that cannot be resolved keeps
// its text.
std::string resolved_root(std::string_view root);

// $APPDATA/<id> when APPDATA is set and absolute, else $XDG_DATA_HOME/<id>,
// else ~/.local/share/<id>. Never the temporary folder: agents run a program
// from here, and a world-writable parent would let another user plant it.
std::filesystem::path app_data_dir();

// The same folder, created with mode 0700 if missing. One that exists is
// tightened to 0700 when it is this user's and refused when it belongs to
// another user: agents run a program kept in it.
Result<std::filesystem::path> ensure_app_data_dir();

// The web view's cache: $XDG_CACHE_HOME/<id> when absolute, else ~/.cache/<id>.
std::filesystem::path app_cache_dir();

// The host's configuration folder ($XDG_CONFIG_HOME/<id> or ~/.config/<id>).
std::filesystem::path app_config_dir();

// The user's home folder: $HOME, else the password database.
std::filesystem::path home_dir();

}  // namespace qv
