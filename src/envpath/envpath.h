// The search path given to every child process, and the lookup of a program
// over it.
//
// The enriched PATH lists, in this order: the folders where this user's
// tools get installed, where they exist and are not listed below:
// ~/.local/bin (pipx, uv, native installers), ~/.bun/bin, ~/.cargo/bin,
// ~/bin, npm's global prefix as set in ~/.npmrc, Volta's, pnpm's, and the
// bin folder of nvm's or fnm's default Node.js (unless the PATH already
// names a version of theirs); then the PATH of /etc/environment (the machine
// value), the PATH of ~/.config/environment.d/*.conf (the user value, files
// in name order, the last assignment wins), the process PATH entries not yet
// listed, and /snap/bin. A desktop session started from a launcher has not
// run the login shell's profile that puts the user's folders on the PATH,
// in front of the system's; this brings them back in that place, so the
// user's node or rustc is the one found and run, as in their terminal.
//
// Empty and relative entries are never listed: an empty entry means the
// current folder to execvp and shells, so a cloned project could plant a
// `git` that every child would then run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Looks up one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment (getenv).
EnvLookup process_env();

// Where enriched_path reads from. The defaults are the live system; tests
// point `root` at a fixture tree and give their own environment.
struct PathSources {
  // /etc/environment is read below this folder.
  std::filesystem::path root = "/";
  // PATH, HOME and the variables named in $NAME references. The user value
  // and the tool folders are taken below $HOME; without HOME they are skipped.
  EnvLookup env = process_env();
};

// Splits a PATH value at every ':'. Empty entries count: "" gives one empty
// entry, "a:" gives "a" and "".
std::vector<std::string> split_path(std::string_view value);

// True when two paths name the same folder by their components: repeated and
// trailing '/' and "." components do not count, ".." does, case matters.
bool same_path(std::string_view a, std::string_view b);

// Replaces $NAME and ${NAME} references by the variable's value. A reference
// to an unset variable, a lone '$' and an unclosed "${" stay as written;
// substituted values are not scanned again.
std::string expand_env_refs(std::string_view text, const EnvLookup& env);

// The last PATH=... assignment of a KEY=VALUE file such as /etc/environment
// or an environment.d file ('#' comments, optional "export ", quotes around
// the value removed); nullopt when the file holds none or cannot be read.
std::optional<std::string> read_path_assignment(const std::filesystem::path& file);

// The enriched PATH, ':'-joined, built anew at every call from the sources.
// Never fails; any unreadable source contributes nothing.
std::string enriched_path(const PathSources& sources);
std::string enriched_path();

// Finds a program:
// - a name holding '/' is taken as a path: an absolute one as it is, a
//   relative one joined onto `base_dir` (the search path is not used);
// - a bare name is looked for in each absolute entry of `search_path` in
//   order (empty and relative entries are skipped, a leading "~" entry
//   component means $HOME).
// A hit is a regular file, or a link to one, with execute permission; the
// path is returned as built (a link is not followed in the answer). Nothing
// when no candidate passes, when the name is empty, or when a relative name
// needs `base_dir` and none is known.
std::optional<std::filesystem::path> resolve_command(
    std::string_view program, std::string_view search_path,
    const std::optional<std::filesystem::path>& base_dir, const EnvLookup& env = process_env());

// The same over enriched_path(), relative names joined onto the process's
// current folder.
std::optional<std::filesystem::path> resolve_command(std::string_view program);

// Finds a program by name; how the catalogues and probes are pointed at a
// fixture folder in tests.
using CommandFinder = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// resolve_command(program) over the live enriched PATH.
CommandFinder command_finder();

}  // namespace qv
