// Claude Code's view of the folders the workspace starts it in: the trust
// its user configuration records per folder, and whether it has a saved
// conversation for a folder. Worktrees get the project's trust copied to
// them before an agent starts, and lose it again when they are removed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

namespace fs = std::filesystem;

// home/.claude.json.
fs::path claude_json_path(const fs::path& home);

// The key under which Claude Code lists a folder in the `projects` object of
// its configuration: the path as text (invalid UTF-8 replaced) without
// trailing "/". Keys are compared exactly: Linux paths are case-sensitive,
// and a backslash is an ordinary character of a file name here.
std::string claude_project_key(std::string_view folder);

// The name of the folder below home/.claude/projects holding the saved
// conversations of a folder, as Claude Code names it: the path without
// trailing "/" or "\", every UTF-16 unit that is not an ASCII letter or
// digit turned into "-", and a name over 200 characters cut there with a
// hash of the path after it.
std::string claude_session_name(std::string_view folder);

// Answers whether `path` is a worktree folder (its top, not a subfolder) of
// the repository whose project root is `root`.
using WorktreeCheck = std::function<bool(const std::string& root, const std::string& path)>;

// The check above done with git: the folder's top is the folder itself and
// it shares the root's git folder.
bool is_worktree_of(const std::string& root, const std::string& path);

// What an edit of the configuration text decided: nothing to change, or the
// whole new text.
using ConfigEdit = std::function<Result<std::optional<std::string>>(const std::string& text)>;

// Read-modify-write of Claude Code's configuration file. A link is followed
// to its target, which is the file written. Before the first change a backup
// ("json.quorvallen-bak") is made once; the new text goes to a temporary
// sibling ("json.quorvallen-tmp") created exclusively with the file's mode,
// flushed to disk and swapped in, but only over the text the edit was made
// on (Claude Code writes the file too). True when the file was rewritten, false
// when the edit changed nothing; operating-system error texts otherwise.
// Our writers take an advisory lock beside the file in turn; just before
// the new text is swapped in, the file is checked to be what the edit was
// made on, and the version the swap took out is checked again: when another
// writer's version slipped in between, the edit is made again on that text.
// `before_swap` runs right before each swap (for tests).
Result<bool> update_claude_json(const fs::path& file, const ConfigEdit& edit,
                                const std::function<void()>& before_swap = {});

// Marks `path` trusted when the project `root` is trusted and `path` is not
// yet; `check` must confirm that `path` is a worktree of `root` first. True
// when the entry was added.
Result<bool> trust_worktree(const fs::path& home, const std::string& root, const std::string& path,
                            const WorktreeCheck& check);

// Drops the folder's entry from the configuration; true when one was removed.
Result<bool> forget_claude_project(const fs::path& home, const std::string& folder);

// True when Claude Code holds a non-empty saved conversation for the folder.
bool can_resume(const fs::path& home, const std::string& path);

}  // namespace qv
