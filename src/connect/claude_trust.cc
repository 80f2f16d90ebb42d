#include "connect/claude_trust.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "connect/config_text.h"
#include "git/runner.h"

namespace qv {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

fs::path sibling(const fs::path& file, const char* extension) {
  fs::path p = file;
  p.replace_extension(extension);
  return p;
}

json new_project_entry() {
  json e = json::object();
  e["allowedTools"] = json::array();
  e["mcpContextUris"] = json::array();
  e["mcpServers"] = json::object();
  e["enabledMcpjsonServers"] = json::array();
  e["disabledMcpjsonServers"] = json::array();
  e["hasTrustDialogAccepted"] = true;
  e["hasClaudeMdExternalIncludesApproved"] = false;
  e["hasClaudeMdExternalIncludesWarningShown"] = false;
  return e;
}

constexpr const char* kNotJson = "~/.claude.json is not valid JSON; left unchanged";

// The folder's top and its repository's shared git folder, both resolved.
std::optional<std::pair<fs::path, fs::path>> worktree_identity(const std::string& dir) {
  auto out = git::git_text(
      dir, {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir"});
  if (!out) return std::nullopt;
  std::string_view text = *out;
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view top = text.substr(0, nl);
  std::string_view common = text.substr(nl + 1);
  while (!common.empty() && (common.back() == '\n' || common.back() == '\r'))
    common.remove_suffix(1);
  if (top.empty() || common.empty()) return std::nullopt;
  std::error_code ec1, ec2;
  fs::path t = fs::weakly_canonical(fs::path(top), ec1);
  fs::path c = fs::weakly_canonical(fs::path(common), ec2);
  if (ec1 || ec2) return std::nullopt;
  return std::make_pair(t, c);
}

}  // namespace

bool is_worktree_of(const std::string& root, const std::string& path) {
  auto project = worktree_identity(root);
  auto folder = worktree_identity(path);
  if (!project || !folder) return false;
  std::error_code ec;
  fs::path self = fs::canonical(path, ec);
  return !ec && folder->first == self && folder->second == project->second;
}

fs::path claude_json_path(const fs::path& home) { return home / ".claude.json"; }

std::string claude_project_key(std::string_view folder) {
  std::string key = utf8_lossy(folder);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

// As Claude Code names it: the folder's text with every UTF-16 unit that is
// not an ASCII letter or digit as "-" (so a character past U+FFFF gives two),
// and a name longer than 200 cut there and told apart by the folder's string
// hash in base 36.
std::string claude_session_name(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
    folder.remove_suffix(1);
  constexpr size_t kLongest = 200;
  std::string out;
  int32_t hash = 0;
  auto unit = [&](char16_t u) {
    hash = static_cast<int32_t>(static_cast<uint32_t>(hash) * 31u + u);
    out += u < 0x80 && is_ascii_alnum(static_cast<unsigned char>(u)) ? static_cast<char>(u) : '-';
  };
  for (char32_t cp : decode_utf8(folder)) {
    if (cp < 0x10000) {
      unit(static_cast<char16_t>(cp));
    } else {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  if (out.size() <= kLongest) return out;
  out.resize(kLongest);
  uint64_t magnitude = hash < 0 ? -static_cast<int64_t>(hash) : hash;
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % 36]);
    magnitude /= 36;
  } while (magnitude > 0);
  return out + "-" + digits;
}

namespace {

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Swaps the two names in one step; false when the file system cannot.
bool exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Claude Code's own lock on its configuration: a folder beside the file
// that it makes before it reads the file and removes once its new version is
// renamed in, touching it meanwhile; one untouched for 10 seconds was left by
// a holder that died, and Claude Code then takes it over, as this does.
class ClaudeCodeLock {
 public:
  static Result<ClaudeCodeLock> take(const fs::path& target) {
    fs::path dir = target;
    dir += ".lock";
    constexpr auto kStale = std::chrono::seconds(10);
    const auto give_up = std::chrono::steady_clock::now() + kStale + std::chrono::seconds(5);
    while (true) {
      if (::mkdir(dir.c_str(), 0777) == 0) return ClaudeCodeLock(std::move(dir));
      if (errno != EEXIST) return Err(os_error_text(errno));
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0) continue;  // released meanwhile
      struct timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_sec - st.st_mtim.tv_sec > kStale.count()) {
        ::rmdir(dir.c_str());
        continue;
      }
      if (std::chrono::steady_clock::now() > give_up)
        return Err("Claude Code kept ~/.claude.json locked; left unchanged");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ClaudeCodeLock(ClaudeCodeLock&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  ClaudeCodeLock& operator=(ClaudeCodeLock&&) = delete;
  ~ClaudeCodeLock() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

 private:
  explicit ClaudeCodeLock(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

}  // namespace

Result<bool> update_claude_json(const fs::path& file, const ConfigEdit& edit,
                                const std::function<void()>& before_swap) {
  // A configuration kept elsewhere (dotfiles) and linked into the home folder
  // is edited at its target, so the link stays a link.
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(file, ec)) {
    target = fs::canonical(file, ec);
    if (ec) return Err(os_error(ec.value()));
  }
  // Our own writers (every window, every thread) take turns; Claude Code
  // does not take this lock, so what it writes is caught by the checks
  // around the swap below.
  QV_TRY(FileLock turn, FileLock::take(sibling(target, ".json.quorvallen-lock")));
  // Claude Code's writers (the command line registering a server, a running
  // agent saving its state) read, edit and rename under a lock of their
  // own: an entry swapped in meanwhile would be lost under their version.
  QV_TRY(ClaudeCodeLock claude_turn, ClaudeCodeLock::take(target));
  const fs::path tmp = sibling(target, ".json.quorvallen-tmp");

  QV_TRY(FileBytes base, read_file_and_stat(target));
  // Set once the file holds a version of ours that was built on text older
  // than what another writer had put there: that text must go back, edited.
  std::optional<FileBytes> ours_in_place;
  bool backed_up = false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    QV_TRY(std::optional<std::string> next, edit(base.bytes));
    if (!next && !ours_in_place) return false;
    const std::string content = next ? *next : base.bytes;
    mode_t mode = base.st.st_mode & 07777;
    if (!backed_up) {
      write_backup_once(sibling(target, ".json.quorvallen-bak"), base.bytes, mode);
      backed_up = true;
    }
    // A temporary file left by a failed run is replaced, never written through.
    ::unlink(tmp.c_str());
    QV_CHECK_OK(write_new_file(tmp, content, mode));
    FileBytes written;
    written.bytes = content;
    if (::stat(tmp.c_str(), &written.st) != 0) return Err(os_error(errno));

    // Right before the swap: the file must still be what the edit was made
    // on (or our own earlier version); otherwise start over from what is
    // there now.
    const FileBytes& expected = ours_in_place ? *ours_in_place : base;
    auto now = read_file_and_stat(target);
    if (!now.ok()) {
      ::unlink(tmp.c_str());
      return std::move(now).take_error();
    }
    if (!same_identity(now->st, expected.st) || now->bytes != expected.bytes) {
      ::unlink(tmp.c_str());
      base = std::move(*now);
      ours_in_place.reset();
      continue;
    }
    if (before_swap) before_swap();
    if (!exchange(tmp, target)) {
      if (errno != EINVAL && errno != ENOSYS) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err(os_error(e));
      }
      // No atomic swap here: a plain rename, checked just before.
      if (::rename(tmp.c_str(), target.c_str()) != 0) return Err(os_error(errno));
      return true;
    }
    // What the swap took out is at the temporary name now. When it is what
    // the check saw, no one wrote in between; when another writer's version
    // slipped in, it is the newest text and the edit is made again on it.
    auto displaced = read_file_and_stat(tmp);
    ::unlink(tmp.c_str());
    if (!displaced.ok()) return std::move(displaced).take_error();
    if (same_identity(displaced->st, expected.st) && displaced->bytes == expected.bytes)
      return true;
    base = std::move(*displaced);
    ours_in_place = std::move(written);
  }
  return Err("~/.claude.json kept changing while it was being updated; left unchanged");
}

namespace {

// The new entry as the text of a member standing at `indent`.
std::string entry_member(const std::string& key, const std::string& indent) {
  std::string value = to_pretty_text(new_project_entry());
  std::string shifted;
  for (char c : value) {
    shifted += c;
    if (c == '\n') shifted += indent;
  }
  return to_text(json(key)) + ": " + shifted;
}

bool trusted_entry(const JsonText* entry, std::string_view text) {
  if (!entry || entry->type != JsonText::Type::kObject) return false;
  const JsonText* flag = entry->find("hasTrustDialogAccepted");
  return flag && flag->type == JsonText::Type::kTrue;
}

Result<std::unique_ptr<JsonText>> scan_config(const std::string& text) {
  auto doc = scan_json(text);
  if (!doc) return Err(kNotJson);
  return doc;
}

}  // namespace

Result<bool> trust_worktree(const fs::path& home, const std::string& root, const std::string& path,
                            const WorktreeCheck& check) {
  const std::string root_key = claude_project_key(root);
  const std::string wt_key = claude_project_key(path);
  std::optional<bool> confirmed;
  auto edit = [&](const std::string& text) -> Result<std::optional<std::string>> {
    QV_TRY(std::unique_ptr<JsonText> doc, scan_config(text));
    if (doc->type != JsonText::Type::kObject) return std::nullopt;
    const JsonText* projects = doc->find("projects");
    if (projects && projects->type != JsonText::Type::kObject) return std::nullopt;
    if (!projects || !trusted_entry(projects->find(root_key), text)) return std::nullopt;
    if (trusted_entry(projects->find(wt_key), text)) return std::nullopt;
    // Trust is copied only to a worktree of this very project, never to an
    // arbitrary folder the page names.
    if (!confirmed) confirmed = check(root, path);
    if (!*confirmed) return std::nullopt;
    const std::string member = entry_member(wt_key, members_indent(text, *projects));
    std::vector<std::string> members = member_texts(text, *projects);
    // The entry that counts (the last of that key) is replaced in its place;
    // a new one goes last.
    size_t last = projects->members.size();
    for (size_t i = 0; i < projects->members.size(); ++i)
      if (projects->members[i].key == wt_key) last = i;
    if (last < members.size())
      members[last] = member;
    else
      members.push_back(member);
    return replace_members(text, *projects, members);
  };
  return update_claude_json(claude_json_path(home), edit);
}

Result<bool> forget_claude_project(const fs::path& home, const std::string& folder) {
  fs::path file = claude_json_path(home);
  std::error_code ec;
  if (!fs::exists(file, ec) || fs::is_directory(file, ec)) return false;
  const std::string key = claude_project_key(folder);
  auto edit = [&](const std::string& text) -> Result<std::optional<std::string>> {
    QV_TRY(std::unique_ptr<JsonText> doc, scan_config(text));
    if (doc->type != JsonText::Type::kObject) return std::nullopt;
    const JsonText* projects = doc->find("projects");
    if (!projects || projects->type != JsonText::Type::kObject || !projects->find(key))
      return std::nullopt;
    // Every entry of the key goes; the others keep their order and text.
    std::vector<std::string> members;
    for (const auto& m : projects->members)
      if (m.key != key) members.emplace_back(member_text(text, m));
    return replace_members(text, *projects, members);
  };
  return update_claude_json(file, edit);
}

bool can_resume(const fs::path& home, const std::string& path) {
  fs::path dir = home / ".claude" / "projects" / claude_session_name(path);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
    std::error_code size_ec;
    auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec && size > 0) return true;
  }
  return false;
}

}  // namespace qv
