#include "git/change_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

namespace {

// The path as text with "/" separators and no trailing "/".
std::string slash_text(const fs::path& p) {
  std::string s = utf8_lossy(p.string());
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The part of the repository under the root, as a prefix of repository
// paths ("" when the root is the top or not plainly below it).
std::string scope_prefix(const std::string& top, const fs::path& root) {
  std::string t = slash_text(top);
  std::string r = slash_text(root);
  if (r.size() <= t.size() || r.compare(0, t.size(), t) != 0) return "";
  std::string rest = r.substr(std::min(r.size(), t.size() + 1));
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest + "/";
}

char kind_letter(std::string_view kind) {
  if (kind == "added" || kind == "untracked") return 'A';
  if (kind == "deleted") return 'D';
  if (kind == "renamed") return 'R';
  if (kind == "conflicted") return 'U';
  return 'M';
}

struct Entry {
  std::string path;  // relative to the root
  std::vector<LineRange> ranges;
  std::string kind;
  uint32_t adds = 0;
  uint32_t dels = 0;
  bool binary = false;  // git counts no lines in it
  bool counted = true;  // false for a file too large, or not readable, to count
};

bool touches(const SummarySymbol& s, const LineRange& r) {
  return s.line <= r.last && s.end >= r.first;
}

bool encloses(const SummarySymbol& outer, const SummarySymbol& inner) {
  bool equal = outer.line == inner.line && outer.end == inner.end;
  return !equal && outer.line <= inner.line && outer.end >= inner.end;
}

// The symbols a file line names: for a new file its exported symbols,
// classes and functions (exported first); otherwise the innermost symbols
// that a changed range touches.
std::vector<const SummarySymbol*> touched_symbols(const SummaryFile& file, char letter,
                                                  const std::vector<LineRange>& ranges) {
  std::vector<const SummarySymbol*> taken;
  if (letter == 'A') {
    for (const SummarySymbol& s : file.symbols)
      if (s.exported || s.kind == "class" || s.kind == "function") taken.push_back(&s);
    std::stable_sort(
        taken.begin(), taken.end(),
        [](const SummarySymbol* a, const SummarySymbol* b) { return a->exported && !b->exported; });
    if (taken.size() > kSummaryMaxNewSymbols) taken.resize(kSummaryMaxNewSymbols);
    return taken;
  }
  for (const SummarySymbol& s : file.symbols)
    if (std::any_of(ranges.begin(), ranges.end(),
                    [&](const LineRange& r) { return touches(s, r); }))
      taken.push_back(&s);
  std::vector<const SummarySymbol*> innermost;
  for (const SummarySymbol* s : taken)
    if (std::none_of(taken.begin(), taken.end(),
                     [&](const SummarySymbol* other) { return encloses(*s, *other); }))
      innermost.push_back(s);
  return innermost;
}

Result<ChangeSummary> project_summary(const fs::path& root, const std::string& top,
                                      const SummaryLookup& lookup) {
  auto status = parse_status(top);
  if (!status) return Err(std::string(kNotAGitRepository));
  std::string prefix = scope_prefix(top, root);
  NumstatMap counts = numstat_map(top, {"HEAD"});

  // No diff here starts a program that the repository's configuration names.
  auto diff =
      git_text(top, {"diff", "HEAD", "--no-color", "--no-ext-diff", "--no-textconv", "-U0"});
  if (!diff)
    diff =
        git_text(top, {"diff", "--cached", "--no-color", "--no-ext-diff", "--no-textconv", "-U0"});
  std::string diff_text = diff ? std::move(*diff) : std::string();
  HunkMap hunks = parse_hunk_ranges(diff_text);

  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&status->conflicts, &status->staged, &status->unstaged}) {
    for (const ChangedFile& f : *list) {
      if (!seen.insert(f.path).second) continue;
      if (f.path.compare(0, prefix.size(), prefix) != 0) continue;
      Entry e;
      e.path = f.path.substr(prefix.size());
      if (auto it = hunks.find(f.path); it != hunks.end()) {
        e.ranges = std::move(it->second);
        hunks.erase(it);
      }
      e.kind = f.kind;
      if (auto it = counts.find(f.path); it != counts.end()) {
        e.adds = it->second.adds;
        e.dels = it->second.dels;
        e.binary = it->second.binary;
      } else {
        e.adds = f.adds.value_or(0);
        e.dels = f.dels.value_or(0);
        e.binary = f.binary;
        e.counted = f.adds.has_value() || f.binary;
      }
      entries.push_back(std::move(e));
    }
  }

  if (entries.empty()) {
    std::string text = status->branch.value_or("HEAD") + ": no uncommitted changes.\n";
    uint64_t base = token_figure(text.size());
    return ChangeSummary{std::move(text), base};
  }

  uint32_t adds = 0, dels = 0;
  for (const Entry& e : entries) {
    adds += e.adds;
    dels += e.dels;
  }
  std::string text = status->branch.value_or("detached HEAD") + " \u00b7 " +
                     std::to_string(entries.size()) + " file" + (entries.size() == 1 ? "" : "s") +
                     " changed (+" + std::to_string(adds) + " \u2212" + std::to_string(dels) +
                     "). Hunks for one file: changes(path).\n";
  for (size_t i = 0; i < entries.size() && i < kSummaryMaxFiles; ++i) {
    const Entry& e = entries[i];
    char letter = kind_letter(e.kind);
    text += letter;
    // "+0 −0" would say nothing changed in it, or that it is empty.
    text += " " + e.path +
            (e.binary     ? std::string(" (binary)")
             : !e.counted ? std::string(" (lines not counted)")
                          : " +" + std::to_string(e.adds) + " \u2212" + std::to_string(e.dels));
    if (std::optional<SummaryFile> file = lookup ? lookup(e.path) : std::nullopt) {
      std::vector<const SummarySymbol*> symbols = touched_symbols(*file, letter, e.ranges);
      for (size_t k = 0; k < symbols.size(); ++k) {
        text += k == 0 ? " \u2014 " : ", ";
        text += symbols[k]->name + " L" + std::to_string(symbols[k]->line);
      }
      if (file->broken) text += " [broken]";
    }
    text += '\n';
  }
  if (entries.size() > kSummaryMaxFiles)
    text += "\u2026and " + std::to_string(entries.size() - kSummaryMaxFiles) + " more\n";
  uint64_t base = std::max(token_figure(text.size()), token_figure(diff_text.size()));
  return ChangeSummary{std::move(text), base};
}

// True when `path`, its links resolved, lies in the folder `root` (itself
// resolved) or is that folder.
bool inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  // A trailing separator of the root shows as one empty last element.
  return ri == r.end() || (std::next(ri) == r.end() && ri->empty());
}

// The first lines of an untracked regular file, numbered. A link or anything
// but a regular file is not read (the caller shows "no changes" for it).
std::optional<std::string> new_file_text(const fs::path& file, const std::string& shown) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string head = "new file " + shown + " (";
  auto bytes = read_regular_file(file, kSummaryMaxNewFileBytes);
  if (!bytes) {
    // Replaced by a link or a folder since the look, or too large to read.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return head + std::to_string(st.st_size) + " bytes, too large to show)\n";
  }
  if (!is_valid_utf8(*bytes)) return head + std::to_string(bytes->size()) + " bytes, not text)\n";
  std::vector<std::string_view> lines = split_lines(*bytes);
  std::string text = head + std::to_string(lines.size()) + " lines)\n";
  for (size_t i = 0; i < lines.size() && i < kSummaryMaxNewLines; ++i) {
    if (i) text += '\n';
    std::string n = std::to_string(i + 1);
    if (n.size() < 4) text.append(4 - n.size(), ' ');
    text += n + " +";
    text += lines[i];
  }
  text += '\n';
  return text;
}

// The other name of a file in a staged rename (the new name of the old
// one, or the old name of the new one), absolute; a diff limited to one of
// the two names sees a whole file deleted or added.
std::optional<std::string> renamed_partner(const std::string& top, const fs::path& root,
                                           const std::string& path) {
  auto status = parse_status(top);
  if (!status) return std::nullopt;
  const std::string own = scope_prefix(top, root) + path;
  for (const ChangedFile& f : status->staged) {
    if (f.kind != "renamed" || !f.from) continue;
    if (f.path == own) return (fs::path(top) / *f.from).string();
    if (*f.from == own) return (fs::path(top) / f.path).string();
  }
  return std::nullopt;
}

Result<ChangeSummary> file_summary(const fs::path& root, const std::string& top,
                                   const std::string& path) {
  fs::path file = root / path;
  if (!inside(root, file)) return Err(std::string(kOutsideProject));
  std::string absolute = file.string();
  std::vector<std::string> diff_args = {
      "diff",          "HEAD", "--no-color", "--no-ext-diff",
      "--no-textconv", "-U2",  "--",         literal_pathspec(absolute)};
  // Only a partner in the project: the other side of a move from outside it
  // stays out of view, as every path outside the project does.
  if (auto partner = renamed_partner(top, root, path); partner && inside(root, *partner))
    diff_args.push_back(literal_pathspec(*partner));
  auto diff = git_text(top, diff_args);
  // Before the first commit there is no HEAD to compare with: every file,
  // staged or not, is new as a whole.
  const bool unborn = !diff && !git_text(top, {"rev-parse", "--verify", "--quiet", "HEAD"});
  std::string diff_text = diff ? std::move(*diff) : std::string();
  bool tracked =
      !unborn &&
      git_text(top, {"ls-files", "--error-unmatch", "--", literal_pathspec(absolute)}).ok();

  std::string text;
  // Only what git counts as new work is shown whole: an ignored file (a
  // .env with keys) or git's own files inside .git are no change.
  if (!tracked && diff_text.empty()) {
    auto listed = git_text(top, {"ls-files", "--cached", "--others", "--exclude-standard", "--",
                                 literal_pathspec(absolute)});
    if (listed && !trim_unicode(*listed).empty())
      if (auto shown = new_file_text(file, path)) text = std::move(*shown);
  }
  if (text.empty()) {
    for (std::string_view line : split_lines(diff_text)) {
      if (line.starts_with("diff --git") || line.starts_with("index ")) continue;
      if (!text.empty()) text += '\n';
      text += line;
    }
    if (!text.empty()) text += '\n';
  }
  if (trim_unicode(text).empty()) text = path + ": no uncommitted changes\n";
  uint64_t base = token_figure(text.size());
  return ChangeSummary{std::move(text), base};
}

}  // namespace

namespace {

// A name as git writes it in a diff's "+++" line: C-quoted when it holds a
// quote, a backslash or a control character, and otherwise followed by a
// tab when it holds a space.
std::string diff_name(std::string_view name) {
  if (!name.starts_with('"')) {
    if (name.ends_with('\t')) name.remove_suffix(1);
    return std::string(name);
  }
  std::string out;
  for (size_t i = 1; i < name.size() && name[i] != '"'; ++i) {
    if (name[i] != '\\' || i + 1 >= name.size()) {
      out += name[i];
      continue;
    }
    char c = name[++i];
    if (c >= '0' && c <= '7' && i + 2 < name.size()) {
      out += static_cast<char>((c - '0') * 64 + (name[i + 1] - '0') * 8 + (name[i + 2] - '0'));
      i += 2;
      continue;
    }
    static const std::string_view kFrom = "abtnvfr", kTo = "\a\b\t\n\v\f\r";
    size_t at = kFrom.find(c);
    out += at == std::string_view::npos ? c : kTo[at];
  }
  return out;
}

}  // namespace

HunkMap parse_hunk_ranges(std::string_view diff) {
  HunkMap hunks;
  std::string current;
  for (std::string_view line : split_lines(diff)) {
    if (line.starts_with("+++ ")) {
      // A deleted file's new side is /dev/null: its hunks touch no file.
      std::string name = diff_name(line.substr(4));
      current = name.starts_with("b/") ? name.substr(2) : std::string();
      continue;
    }
    if (!line.starts_with("@@ -")) continue;
    std::vector<std::string_view> pieces;
    std::string_view rest = line.substr(4);
    for (size_t at = 0;;) {
      size_t space = rest.find(' ', at);
      pieces.push_back(rest.substr(at, space == std::string_view::npos ? space : space - at));
      if (space == std::string_view::npos) break;
      at = space + 1;
    }
    if (pieces.size() < 2) continue;
    std::string_view range = pieces[1];
    while (range.starts_with('+')) range.remove_prefix(1);
    size_t comma = range.find(',');
    uint32_t first = parse_u32(range.substr(0, comma)).value_or(0);
    uint32_t count = 1;
    if (comma != std::string_view::npos) count = parse_u32(range.substr(comma + 1)).value_or(1);
    count = std::max<uint32_t>(count, 1);
    hunks[current].push_back({first, first + count - 1});
  }
  return hunks;
}

Result<ChangeSummary> change_summary(const fs::path& root, const std::optional<std::string>& path,
                                     const SummaryLookup& lookup) {
  QV_TRY(std::optional<std::string> top, find_repository_top(root));
  if (!top) return Err(std::string(kNotAGitRepository));
  if (path) return file_summary(root, *top, *path);
  return project_summary(root, *top, lookup);
}

}  // namespace qv::git
