#include "git/file_diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"

namespace qv::git {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The number before the first ",", 0 when it does not read.
uint32_t hunk_start(std::string_view part) {
  return parse_u32(part.substr(0, part.find(','))).value_or(0);
}

// Lines split at "\n", one "\r" at a line's end dropped; no empty piece after
// a final "\n".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

json number_or_null(const std::optional<uint32_t>& n) { return n ? json(*n) : json(nullptr); }

}  // namespace

FileDiff parse_diff(std::string path, std::string_view output) {
  FileDiff d;
  d.path = std::move(path);
  size_t kept = 0;
  uint32_t old_no = 0, new_no = 0;
  for_each_line(output, [&](std::string_view line) {
    if (starts_with(line, "Binary files ") || starts_with(line, "GIT binary patch")) {
      d.binary = true;
      return;
    }
    if (starts_with(line, "@@ -")) {
      std::string_view rest = line.substr(4);
      size_t sp = rest.find(' ');
      std::string_view first = rest.substr(0, sp);
      std::string_view second = "+0";
      if (sp != std::string_view::npos) {
        std::string_view after = rest.substr(sp + 1);
        second = after.substr(0, after.find(' '));
      }
      while (!second.empty() && second.front() == '+') second.remove_prefix(1);
      DiffHunk h;
      size_t close = rest.find("@@");
      if (close != std::string_view::npos)
        h.header = std::string(trim_ascii(rest.substr(close + 2)));
      old_no = hunk_start(first);
      new_no = hunk_start(second);
      d.hunks.push_back(std::move(h));
      return;
    }
    if (d.hunks.empty()) return;  // git's file header
    if (kept >= kMaxDiffLines) {
      d.truncated = true;
      return;
    }
    DiffLine l;
    char c = line.empty() ? ' ' : line.front();
    if (c == '\\') return;  // "\ No newline at end of file"
    if (c == '-') {
      l.t = '-';
      l.text = std::string(line.substr(1));
      l.old_no = old_no++;
      ++d.dels;
    } else if (c == '+') {
      l.t = '+';
      l.text = std::string(line.substr(1));
      l.new_no = new_no++;
      ++d.adds;
    } else {
      l.t = ' ';
      // An empty line is context too; another first character keeps the line whole.
      if (!line.empty()) l.text = std::string(c == ' ' ? line.substr(1) : line);
      l.old_no = old_no++;
      l.new_no = new_no++;
    }
    d.hunks.back().lines.push_back(std::move(l));
    ++kept;
  });
  return d;
}

FileDiff whole_file_diff(std::string path, std::string_view text) {
  FileDiff d;
  d.path = std::move(path);
  DiffHunk h;
  size_t total = 0;
  for_each_line(text, [&](std::string_view line) {
    ++total;
    if (h.lines.size() >= kMaxDiffLines) return;
    DiffLine l;
    l.t = '+';
    l.text = std::string(line);
    l.new_no = static_cast<uint32_t>(h.lines.size() + 1);
    h.lines.push_back(std::move(l));
  });
  d.adds = static_cast<uint32_t>(h.lines.size());
  d.truncated = total > kMaxDiffLines;
  if (!h.lines.empty()) d.hunks.push_back(std::move(h));
  return d;
}

json to_json(const FileDiff& d) {
  json hunks = json::array();
  for (const auto& h : d.hunks) {
    json lines = json::array();
    for (const auto& l : h.lines) {
      json jl = json::object();
      jl["t"] = std::string(1, l.t);
      jl["text"] = l.text;
      jl["old"] = number_or_null(l.old_no);
      jl["new"] = number_or_null(l.new_no);
      lines.push_back(std::move(jl));
    }
    json jh = json::object();
    jh["header"] = h.header;
    jh["lines"] = std::move(lines);
    hunks.push_back(std::move(jh));
  }
  json j = json::object();
  j["path"] = d.path;
  j["binary"] = d.binary;
  j["truncated"] = d.truncated;
  j["adds"] = d.adds;
  j["dels"] = d.dels;
  j["hunks"] = std::move(hunks);
  return j;
}

Result<fs::path> path_inside(const fs::path& base, const std::string& rel, bool resolve_last) {
  const auto outside = Err("That path is outside the project");
  fs::path p(rel);
  if (rel.empty() || p.is_absolute()) return outside;
  fs::path normal = p.lexically_normal();
  if (normal.empty() || normal == "." || *normal.begin() == "..") return outside;
  std::error_code ec;
  fs::path root = fs::canonical(base, ec);
  if (ec) return outside;
  fs::path joined = root / normal;
  if (joined.filename().empty()) joined = joined.parent_path();
  fs::path resolved = resolve_last
                          ? fs::weakly_canonical(joined, ec)
                          : fs::weakly_canonical(joined.parent_path(), ec) / joined.filename();
  if (ec) return outside;
  // Inside means below the top folder, component by component.
  auto r = root.begin();
  auto q = resolved.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == resolved.end() || *q != *r) return outside;
  if (q == resolved.end()) return outside;
  return resolved;
}

namespace {

// The repository's own diff programs (text converters, external diffs)
// never run because a file was looked at.
const Args kDiffBase = {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "-U3"};

Result<FileDiff> run_diff(const fs::path& dir, const std::string& path, const Args& revisions,
                          const std::optional<std::string>& from = std::nullopt) {
  Args args = kDiffBase;
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.push_back("--");
  // Read as the one file it names: no wildcard or magic of a pathspec. A
  // rename is shown as one only when both of its names are asked for.
  if (from) args.push_back(literal_pathspec(*from));
  args.push_back(literal_pathspec(path));
  QV_TRY(std::string out, git_text(dir, args));
  return parse_diff(path, out);
}

// A side of a range from the page must name a commit, and must not be
// readable as an option.
bool is_commit(const std::string& top, const std::string& side) {
  if (side.empty() || side.front() == '-') return false;
  return git_text(top, {"rev-parse", "--verify", "-q", "--end-of-options", side + "^{commit}"})
      .ok();
}

Result<FileDiff> untracked_diff(const std::string& top, const std::string& path) {
  QV_TRY(fs::path file, path_inside(top, path, false));
  FileDiff d;
  d.path = path;
  // A link is shown as git stores it: the name it points to, never read
  // through.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    auto target = fs::read_symlink(file, ec);
    if (ec) return Err("Could not read the link " + path + ": " + ec.message());
    return whole_file_diff(path, target.string());
  }
  // A file this user may not read has no text to show, which is not a file
  // too large to show.
  if (fs::is_regular_file(fs::status(file, ec))) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err("Could not read " + path + ": " + os_error(errno));
    ::close(fd);
  }
  auto measured = count_text_lines(file);
  if (!measured) {
    d.truncated = true;
    return d;
  }
  if (measured->second) {
    d.binary = true;
    return d;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (!in || utf8_lossy(text) != text) return d;
  return whole_file_diff(path, text);
}

// The diff of a changed file of the work tree or the index, by the name the
// file system gives it.
Result<FileDiff> changed_file_diff(const std::string& top, const std::string& path,
                                   const std::string& source,
                                   const std::optional<std::string>& from) {
  if (source == "index") {
    QV_TRY(fs::path checked, path_inside(top, path, false));
    if (from) QV_CHECK_OK(path_inside(top, *from, false));
    return run_diff(top, path, {"--cached"}, from);
  }
  if (source == "worktree") {
    QV_TRY(fs::path checked, path_inside(top, path, false));
    QV_TRY(FileDiff d, run_diff(top, path, {}));
    if (!d.hunks.empty() || d.binary) return d;
    // An unmerged file has no entry of its own in the index to compare
    // with, so its plain diff is empty: it is shown against the checked-out
    // commit, markers and all. Only an empty diff pays for the question.
    QV_TRY(std::string unmerged,
           git_bytes(top, {"ls-files", "-u", "-z", "--", literal_pathspec(path)}));
    if (!unmerged.empty() && head_commit(top)) return run_diff(top, path, {"HEAD"});
    return d;
  }
  return untracked_diff(top, path);
}

}  // namespace

Result<FileDiff> file_diff(const std::string& top, const std::string& path,
                           const std::string& source, const std::optional<std::string>& from) {
  if (source == "index" || source == "worktree" || source == "untracked") {
    // The file the page was shown, also where its name is not UTF-8.
    std::vector<std::string> asked = {path};
    if (from) asked.push_back(*from);
    QV_TRY(std::vector<std::string> named, listed_paths(top, asked));
    std::optional<std::string> named_from;
    if (from) named_from = named[1];
    QV_TRY(FileDiff d, changed_file_diff(top, named[0], source, named_from));
    d.path = path;
    return d;
  }
  if (source.rfind("wt:", 0) == 0) {
    QV_TRY(WorktreeMeta m, find_worktree_meta(top, source.substr(3)));
    const fs::path folder = worktrees_dir(top) / m.name;
    QV_TRY(SnapshotTree snap, snapshot_tree(folder, m.links));
    QV_TRY(fs::path checked, path_inside(folder, path, false));
    return run_diff(folder, path, {m.base, snap.tree});
  }
  if (size_t dots = source.find(".."); dots != std::string::npos) {
    const std::string from = source.substr(0, dots);
    const std::string to = source.substr(dots + 2);
    if (!is_commit(top, from) || !is_commit(top, to)) return Err("Bad diff range");
    QV_TRY(fs::path checked, path_inside(top, path, false));
    return run_diff(top, path, {"--end-of-options", from, to});
  }
  return Err("Bad diff range");
}

}  // namespace qv::git
