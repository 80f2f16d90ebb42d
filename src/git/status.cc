#include "git/status.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <future>
#include <mutex>
#include <unordered_set>

#include "base/appdata.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"

namespace qv::git {

namespace {

// At most `n` fields split at single spaces; the last keeps the rest.
std::vector<std::string_view> split_fields(std::string_view s, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) break;
    out.push_back(s.substr(0, sp));
    s.remove_prefix(sp + 1);
  }
  out.push_back(s);
  return out;
}

void read_header(std::string_view h, PorcelainStatus& st) {
  auto rest_of = [&](std::string_view prefix, std::string_view& rest) {
    if (!h.starts_with(prefix)) return false;
    rest = h.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (rest_of("branch.oid ", rest)) {
    if (rest == "(initial)")
      st.head.reset();
    else
      st.head = std::string(rest.substr(0, 7));
  } else if (rest_of("branch.head ", rest)) {
    if (rest == "(detached)")
      st.branch.reset();
    else
      st.branch = std::string(rest);
  } else if (rest_of("branch.upstream ", rest)) {
    st.upstream = std::string(rest);
  } else if (rest_of("branch.ab ", rest)) {
    auto parts = split_nonempty(rest, ' ');
    auto strip = [](std::string_view p, char c) {
      while (!p.empty() && p.front() == c) p.remove_prefix(1);
      return p;
    };
    st.ahead = parts.size() > 0 ? parse_u32(strip(parts[0], '+')).value_or(0) : 0;
    st.behind = parts.size() > 1 ? parse_u32(strip(parts[1], '-')).value_or(0) : 0;
  }
}

ChangedFile changed(std::string path, std::optional<std::string> from, std::string kind) {
  ChangedFile f;
  f.path = std::move(path);
  f.from = std::move(from);
  f.kind = std::move(kind);
  return f;
}

}  // namespace

PorcelainStatus parse_porcelain_v2(std::string_view output) {
  PorcelainStatus st;
  auto pieces = split_nonempty(output, '\0');
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view rec = pieces[i];
    if (rec.starts_with("# ")) {
      read_header(rec.substr(2), st);
      continue;
    }
    char kind = rec.front();
    if (kind == '1' || kind == '2') {
      size_t n = kind == '1' ? 9 : 10;
      auto f = split_fields(rec, n);
      if (f.size() < n) continue;
      std::string path(f[n - 1]);
      std::optional<std::string> from;
      if (kind == '2') from = i + 1 < pieces.size() ? std::string(pieces[++i]) : std::string();
      st.ids[path] = std::string(f[6]) + " " + std::string(f[7]) + " " + std::string(f[5]);
      char x = f[1].size() > 0 ? f[1][0] : '.';
      char y = f[1].size() > 1 ? f[1][1] : '.';
      if (x != '.') st.staged.push_back(changed(path, from, change_kind(x)));
      if (y != '.') st.unstaged.push_back(changed(path, std::nullopt, change_kind(y)));
    } else if (kind == 'u') {
      auto f = split_fields(rec, 11);
      if (f.size() < 11) continue;
      st.conflicts.push_back(changed(std::string(f[10]), std::nullopt, "conflicted"));
    } else if (kind == '?') {
      st.untracked.emplace_back(rec.size() > 2 ? rec.substr(2) : std::string_view());
    }
  }
  return st;
}

namespace {

// Each row of `diff --numstat -z`: its path, the old path of a rename or copy
// (else empty) and its counts.
template <typename Row>
void numstat_rows(std::string_view output, Row row_of) {
  auto pieces = split_nonempty(output, '\0');
  for (size_t i = 0; i < pieces.size(); ++i) {
    // added, deleted and path, separated by tabs.
    std::vector<std::string_view> cols;
    std::string_view row = pieces[i];
    while (cols.size() < 2) {
      size_t tab = row.find('\t');
      if (tab == std::string_view::npos) break;
      cols.push_back(row.substr(0, tab));
      row.remove_prefix(tab + 1);
    }
    cols.push_back(row);
    std::string_view path, from;
    if (cols.size() == 3 && !cols[2].empty()) {
      path = cols[2];
    } else {
      // A rename or copy: the old path, then the new one, follow as pieces.
      if (i + 1 < pieces.size()) from = pieces[i + 1];
      i += 2;
      if (i < pieces.size()) path = pieces[i];
    }
    LineCounts c;
    c.adds = parse_u32(cols[0]).value_or(0);
    c.dels = cols.size() > 1 ? parse_u32(cols[1]).value_or(0) : 0;
    c.binary = cols[0] == "-";
    row_of(path, from, c);
  }
}

}  // namespace

NumstatMap parse_numstat(std::string_view output) {
  NumstatMap map;
  numstat_rows(output, [&](std::string_view path, std::string_view, const LineCounts& c) {
    map[std::string(path)] = c;
  });
  return map;
}

NumstatMap numstat_map(const fs::path& dir, const std::vector<std::string>& extra) {
  Args args = {"diff", "--numstat", "-z", "--no-ext-diff", "--no-textconv"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto out = git_text(dir, args);
  if (!out) return {};
  return parse_numstat(*out);
}

std::optional<std::pair<uint32_t, bool>> count_text_lines(const fs::path& path) {
  constexpr uintmax_t kMaxBytes = 4u * 1024 * 1024;
  constexpr size_t kBinaryProbe = 8000;
  std::error_code ec;
  // git keeps a link as the name it points to, one line without a line
  // end; what it points to (outside the project, perhaps) is not its text.
  auto st = fs::symlink_status(path, ec);
  if (!ec && fs::is_symlink(st)) return std::make_pair(1u, false);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(size, '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  data.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  if (std::string_view(data).substr(0, kBinaryProbe).find('\0') != std::string_view::npos)
    return std::make_pair(0u, true);
  uint32_t lines = 0;
  for (char c : data) lines += c == '\n';
  if (!data.empty() && data.back() != '\n') ++lines;
  return std::make_pair(lines, false);
}

namespace {

// Per repository, what the last answers measured: the line counts of each
// changed path under the key of what they were measured on (the two ids
// for staged changes; the index id and the file's signature for work-tree
// changes and untracked files). The page polls the status every few
// seconds, and only what changed in between is measured again.
struct Memo {
  struct Entry {
    std::string key;
    std::optional<LineCounts> counts;
    // For a staged change whose file matched the index: the file's settled
    // signature then, so the counts can follow the change when it is
    // unstaged.
    std::string clean_sig;
  };
  std::unordered_map<std::string, Entry> staged, unstaged, untracked;
  // The private index: its path and the signature of the real index it was
  // copied from.
  fs::path real_index;
  std::string copied_from;
  // What the last status listed as unstaged or untracked (the page's
  // "Stage all" names these), and whether it found conflicts.
  std::unordered_set<std::string> changes;
  std::unordered_set<std::string> untracked_listed;  // the untracked ones among them
  bool changes_known = false;
  bool conflicted = false;
};

std::mutex memo_mu;
// Never destroyed: a poll on a pool thread may still use it while the
// process ends.
std::unordered_map<std::string, Memo>& memos() {
  static auto& m = *new std::unordered_map<std::string, Memo>;
  return m;
}

// The status runs on a private copy of the index that git may refresh and
// write: files whose cached stat went stale are hashed (and run through a
// clean filter) once rather than on every poll, and the user's own index is
// never locked. A change of the real index is copied over again.
std::optional<fs::path> private_index(const std::string& top) {
  fs::path real;
  {
    std::lock_guard lock(memo_mu);
    real = memos()[top].real_index;
  }
  if (real.empty()) {
    auto found = git_path(top, "index");
    if (!found) return std::nullopt;
    real = *found;
  }
  auto data = ensure_app_data_dir();
  if (!data.ok()) return std::nullopt;
  std::error_code ec;
  fs::path tmp = *data / "tmp";
  fs::create_directories(tmp, ec);
  if (ec) return std::nullopt;
  const fs::path copy = tmp / ("status-" + project_key(top) + ".index");
  const std::string now = stat_signature(real);
  if (now.empty()) return std::nullopt;  // no index yet: git's own default is right
  std::lock_guard lock(memo_mu);
  Memo& memo = memos()[top];
  memo.real_index = real;
  if (memo.copied_from == now && path_exists(copy)) return copy;
  if (!copy_index_file(real, copy)) return std::nullopt;
  memo.copied_from = now;
  return copy;
}

void set_counts(ChangedFile& f, const LineCounts& c) {
  f.adds = c.adds;
  f.dels = c.dels;
  f.binary = c.binary;
}

// What the memo is asked for one side (staged or unstaged) of a status.
struct Side {
  std::vector<ChangedFile>& files;
  const std::vector<std::string>& keys;
  // Counts carried over from the other side, where the change just moved.
  const std::vector<std::optional<LineCounts>>& carried;
  const std::vector<std::string>& clean_sigs;  // staged side only
  std::unordered_map<std::string, Memo::Entry>& memo;
  bool staged;
  // Counts read ahead for the files marked, by a run of their own (staged
  // renames); none when nothing was read ahead.
  std::future<std::optional<NumstatMap>>* ahead = nullptr;
  const std::vector<char>* read_ahead = nullptr;
};

// Beyond this many paths one whole diff is cheaper than a diff of each.
constexpr size_t kListedAtMost = 2000;

Args numstat_args(bool staged) {
  Args args = {"diff", "--numstat", "-z", "--no-ext-diff", "--no-textconv"};
  if (staged) args.push_back("--cached");
  return args;
}

// The counts of the side's files from the memo where the key still fits, or
// carried over; the others are measured with one diff (limited to them when
// they are few) and kept.
void count_lines(const fs::path& dir, const EnvPairs& env, const Side& side) {
  std::vector<ChangedFile>& files = side.files;
  const std::vector<std::string>& keys = side.keys;
  auto& memo = side.memo;
  auto remember = [&](size_t i, const std::optional<LineCounts>& c) {
    memo[files[i].path] = {keys[i], c, side.staged ? side.clean_sigs[i] : std::string()};
  };
  std::vector<size_t> missing;
  {
    std::lock_guard lock(memo_mu);
    // Paths that no longer change are forgotten.
    std::unordered_set<std::string_view> current;
    for (const auto& f : files) current.insert(f.path);
    std::erase_if(memo, [&](const auto& e) { return !current.count(e.first); });
    for (size_t i = 0; i < files.size(); ++i) {
      auto it = memo.find(files[i].path);
      if (!keys[i].empty() && it != memo.end() && it->second.key == keys[i]) {
        if (const auto& c = it->second.counts) set_counts(files[i], *c);
        if (side.staged) it->second.clean_sig = side.clean_sigs[i];
      } else if (const auto& c = side.carried[i]) {
        set_counts(files[i], *c);
        if (!keys[i].empty()) remember(i, c);
      } else {
        missing.push_back(i);
      }
    }
  }
  // What was read ahead stands for the files it was read for; the rest
  // (the memo may have changed meanwhile) are measured here.
  std::vector<size_t> here, ahead;
  for (size_t i : missing) (side.read_ahead && (*side.read_ahead)[i] ? ahead : here).push_back(i);
  std::optional<NumstatMap> map;
  if (!here.empty()) {
    Args args = numstat_args(side.staged);
    if (here.size() <= kListedAtMost) {
      args.push_back("--");
      for (size_t i : here) {
        args.push_back(literal_pathspec(files[i].path));
        if (files[i].from) args.push_back(literal_pathspec(*files[i].from));
      }
    }
    if (auto out = git_text_env(dir, args, env, {.deadline = kStatusDeadline}))
      map = parse_numstat(*out);
  }
  std::optional<NumstatMap> read;
  if (side.ahead && side.ahead->valid()) read = side.ahead->get();
  std::lock_guard lock(memo_mu);
  auto take = [&](const std::vector<size_t>& which, const std::optional<NumstatMap>& from) {
    for (size_t i : which) {
      std::optional<LineCounts> c;
      if (from)
        if (auto it = from->find(files[i].path); it != from->end()) {
          c = it->second;
          set_counts(files[i], *c);
        }
      if (from && !keys[i].empty()) remember(i, c);
    }
  };
  take(here, map);
  take(ahead, read);
}

// The parts of "{HEAD id} {index id} {work-tree mode}".
struct Ids {
  std::string_view head, index;
};
Ids ids_of(std::string_view key) {
  auto parts = split_nonempty(key, ' ');
  if (parts.size() < 2) return {};
  return {parts[0], parts[1]};
}

bool all_zeros(std::string_view id) {
  return !id.empty() && id.find_first_not_of('0') == std::string_view::npos;
}

// Counts that follow a change from one side to the other: staging a whole
// file (or a new one) moves its work-tree counts to the staged side, and
// unstaging one that matched the work tree moves them back. They hold when
// the file is as it was measured and the index took exactly its content.
// Without this every "Stage all" or "Unstage all" diffs all files again.
void carry_counts(const fs::path& dir, const GitStatus& s,
                  const std::vector<std::string>& staged_keys,
                  const std::vector<std::string>& unstaged_keys,
                  const std::vector<std::string>& clean_sigs, const Memo& memo,
                  std::vector<std::optional<LineCounts>>& staged_carry,
                  std::vector<std::optional<LineCounts>>& unstaged_carry) {
  std::unordered_set<std::string_view> unstaged_paths, staged_paths;
  for (const auto& f : s.unstaged) unstaged_paths.insert(f.path);
  for (const auto& f : s.staged) staged_paths.insert(f.path);
  for (size_t i = 0; i < s.staged.size(); ++i) {
    const ChangedFile& f = s.staged[i];
    if (f.from || clean_sigs[i].empty()) continue;
    if (auto it = memo.staged.find(f.path);
        it != memo.staged.end() && it->second.key == staged_keys[i])
      continue;
    const Ids now = ids_of(staged_keys[i]);
    if (auto it = memo.unstaged.find(f.path); it != memo.unstaged.end() && it->second.counts) {
      const std::string& key = it->second.key;  // "{head} {index} {mode} {sig}"
      const Ids then = ids_of(key);
      if (then.head == then.index && then.head == now.head && key.ends_with(" " + clean_sigs[i]))
        staged_carry[i] = it->second.counts;
    } else if (auto un = memo.untracked.find(f.path); un != memo.untracked.end() &&
                                                      un->second.counts && all_zeros(now.head) &&
                                                      un->second.key == clean_sigs[i]) {
      staged_carry[i] = un->second.counts;
    }
  }
  for (size_t i = 0; i < s.unstaged.size(); ++i) {
    const ChangedFile& f = s.unstaged[i];
    if (staged_paths.count(f.path) || unstaged_keys[i].empty()) continue;
    auto it = memo.staged.find(f.path);
    if (it == memo.staged.end() || !it->second.counts || it->second.clean_sig.empty()) continue;
    const Ids then = ids_of(it->second.key);
    const Ids now = ids_of(unstaged_keys[i]);
    if (it->second.key.find('<') == std::string::npos && now.head == now.index &&
        then.head == now.head && unstaged_keys[i].ends_with(" " + it->second.clean_sig))
      unstaged_carry[i] = it->second.counts;
  }
}

}  // namespace

namespace {

using SideAnswers = std::pair<bool, bool>;  // merging, identity

// Whether the user's identity is set: both settings in one run; the last
// value of each is the one git uses.
bool has_identity(const fs::path& dir) {
  std::string email, name;
  if (auto out = git_text(dir, {"config", "-z", "--get-regexp", R"(^user\.(email|name)$)"})) {
    for (auto rec : split_nonempty(*out, '\0')) {
      size_t nl = rec.find('\n');
      std::string_view key = rec.substr(0, nl);
      std::string value(nl == std::string_view::npos ? std::string_view() : rec.substr(nl + 1));
      (key == "user.email" ? email : name) = std::move(value);
    }
  }
  return !trim_ascii(email).empty() && !trim_ascii(name).empty();
}

// A merge in progress and the user's identity; git finds the repository
// from any folder inside it, so this may start before the top is known.
SideAnswers side_answers(const fs::path& dir) {
  auto merge_head = git_path(dir, "MERGE_HEAD");
  bool merging = merge_head && path_exists(*merge_head);
  return std::make_pair(merging, has_identity(dir));
}

// Where a project folder's repository is: its top folder and the path of
// MERGE_HEAD in its git folder.
struct Place {
  std::string top;
  fs::path merge_head;
};

std::mutex places_mu;
// Never destroyed, as memos().
std::unordered_map<std::string, Place>& places() {
  static auto& m = *new std::unordered_map<std::string, Place>;
  return m;
}

// A remembered place holds while its top still has its .git and no folder
// from `root` up to the top gained one.
bool still_there(const fs::path& root, const Place& place) {
  std::error_code ec;
  const fs::path top(place.top);
  if (!fs::exists(fs::symlink_status(top / ".git", ec))) return false;
  fs::path dir = fs::canonical(root, ec);
  if (ec) return false;
  for (; dir != top; dir = dir.parent_path()) {
    if (fs::exists(fs::symlink_status(dir / ".git", ec))) return false;
    if (dir == dir.parent_path()) return false;  // the top is not above root
  }
  return true;
}

// The page polls the status of the same folder every few seconds: its place
// is looked up with git once and then only checked on disk.
// None when the folder is in no repository; git's refusal of a repository
// another user owns, or of a .git file that leads nowhere, is an error, not
// "no repository".
Result<std::optional<Place>> place_of(const fs::path& root) {
  const std::string key = root.string();
  {
    std::lock_guard lock(places_mu);
    if (auto it = places().find(key); it != places().end()) {
      if (still_there(root, it->second)) return it->second;
      places().erase(it);
    }
  }
  Place place;
  auto out = git_text(root, {"rev-parse", "--show-toplevel", "--git-path", "MERGE_HEAD"});
  if (!out) {
    if (is_refused_repository(out.error())) return Err(out.error());
    return std::optional<Place>();
  }
  if (auto lines = split_nonempty(*out, '\n'); lines.size() == 2) {
    place = {std::string(lines[0]), fs::path(std::string(lines[1]))};
    if (place.merge_head.is_relative()) place.merge_head = root / place.merge_head;
  } else {
    // A name with a line break in it: one question at a time.
    auto top = git_top_level(root);
    auto merge_head = git_path(root, "MERGE_HEAD");
    if (!top || !merge_head) return std::optional<Place>();
    place = {*top, *merge_head};
  }
  std::lock_guard lock(places_mu);
  places()[key] = place;
  return place;
}

Result<GitStatus> status_with(const std::string& top, std::future<SideAnswers> side,
                              bool list_untracked = true,
                              const std::vector<std::string>& rename_sides = {});

}  // namespace

Result<std::vector<std::string>> listed_paths(const fs::path& top,
                                              const std::vector<std::string>& paths) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (std::none_of(paths.begin(), paths.end(),
                   [&](const std::string& p) { return p.find(kReplacement) != std::string::npos; }))
    return paths;
  QV_TRY(std::string listed,
         git_bytes(top, {"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
  PorcelainStatus st = parse_porcelain_v2(listed);
  std::unordered_map<std::string, std::vector<std::string>> by_text;
  auto add = [&](const std::string& raw) {
    auto& found = by_text[utf8_lossy(raw)];
    if (std::find(found.begin(), found.end(), raw) == found.end()) found.push_back(raw);
  };
  for (const auto& f : st.staged) {
    add(f.path);
    if (f.from) add(*f.from);
  }
  for (const auto* list : {&st.unstaged, &st.conflicts})
    for (const auto& f : *list) add(f.path);
  for (const auto& p : st.untracked) add(p);
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto it = by_text.find(p);
    out.push_back(it != by_text.end() && it->second.size() == 1 ? it->second.front() : p);
  }
  return out;
}

Result<GitStatus> parse_status(const std::string& top) {
  fs::path dir(top);
  return status_with(top, std::async(std::launch::async, [dir] { return side_answers(dir); }));
}

namespace {

// The line counts of staged renames, by new path: the old path and the counts.
using RenameCounts = std::unordered_map<std::string, std::pair<std::string, LineCounts>>;

Result<GitStatus> status_with(const std::string& top, std::future<SideAnswers> side,
                              bool list_untracked, const std::vector<std::string>& rename_sides) {
  constexpr size_t kMeasuredUntracked = 400;
  fs::path dir(top);
  // `reading`: for a run beside the status, which takes no lock on the copy
  // the status refreshes.
  EnvPairs env, reading;
  if (auto index = private_index(top)) {
    env = {{"GIT_INDEX_FILE", index->string()}, {"GIT_OPTIONAL_LOCKS", "1"}};
    reading = {{"GIT_INDEX_FILE", index->string()}, {"GIT_OPTIONAL_LOCKS", "0"}};
  }
  // The renames among paths just staged are counted beside the status, which
  // will say how git pairs them; a pair counted here stands only where the
  // status pairs the same two names.
  std::future<RenameCounts> paired_ahead;
  if (!rename_sides.empty() && rename_sides.size() <= kListedAtMost) {
    Args args = numstat_args(true);
    args.push_back("--");
    for (const auto& p : rename_sides) args.push_back(literal_pathspec(p));
    paired_ahead = std::async(std::launch::async, [dir, args = std::move(args), reading] {
      RenameCounts pairs;
      if (auto out = git_text_env(dir, args, reading, {.deadline = kStatusDeadline}))
        numstat_rows(*out, [&](std::string_view path, std::string_view from, const LineCounts& c) {
          if (!from.empty()) pairs[std::string(path)] = {std::string(from), c};
        });
      return pairs;
    });
  }
  auto out = git_text_env(dir,
                          {"status", "--porcelain=v2", "--branch", "-z",
                           list_untracked ? "--untracked-files=all" : "--untracked-files=no"},
                          env, {.deadline = kStatusDeadline});
  if (!out) return Err(out.error());
  PorcelainStatus p = parse_porcelain_v2(*out);
  // Later runs only read the private index.
  if (!env.empty()) env.pop_back();

  GitStatus s;
  s.git = true;
  s.repo = true;
  std::string top_text = top;
  for (char& c : top_text)
    if (c == '\\') c = '/';
  s.top = top_text;
  s.branch = std::move(p.branch);
  s.head = std::move(p.head);
  s.upstream = std::move(p.upstream);
  s.ahead = p.ahead;
  s.behind = p.behind;
  s.staged = std::move(p.staged);
  s.unstaged = std::move(p.unstaged);
  s.conflicts = std::move(p.conflicts);

  auto ids = [&](const std::string& path) -> std::string {
    auto it = p.ids.find(path);
    return it == p.ids.end() ? std::string() : it->second;
  };
  std::vector<std::string> staged_keys, unstaged_keys(s.unstaged.size());
  for (const auto& f : s.staged) staged_keys.push_back(ids(f.path) + (f.from ? "<" + *f.from : ""));

  // A staged rename never takes counts from the other side: the counts of
  // those the memo lacks are read now, beside the file signatures below.
  std::vector<std::optional<LineCounts>> paired(s.staged.size());
  if (paired_ahead.valid()) {
    RenameCounts pairs = paired_ahead.get();
    for (size_t i = 0; i < s.staged.size(); ++i)
      if (const ChangedFile& f = s.staged[i]; f.from)
        if (auto it = pairs.find(f.path); it != pairs.end() && it->second.first == *f.from)
          paired[i] = it->second.second;
  }
  std::vector<char> read_ahead(s.staged.size());
  std::future<std::optional<NumstatMap>> renames;
  {
    Args args = numstat_args(true);
    args.push_back("--");
    std::lock_guard lock(memo_mu);
    const Memo& known = memos()[top];
    for (size_t i = 0; i < s.staged.size(); ++i) {
      const ChangedFile& f = s.staged[i];
      if (!f.from || paired[i]) continue;
      auto it = known.staged.find(f.path);
      if (it != known.staged.end() && it->second.key == staged_keys[i]) continue;
      read_ahead[i] = 1;
      args.push_back(literal_pathspec(f.path));
      args.push_back(literal_pathspec(*f.from));
    }
    if (args.size() > kListedAtMost) std::ranges::fill(read_ahead, 0);
    if (std::ranges::find(read_ahead, 1) != read_ahead.end())
      renames = std::async(std::launch::async, [dir, args = std::move(args), env] {
        auto out = git_text_env(dir, args, env, {.deadline = kStatusDeadline});
        return out ? std::optional(parse_numstat(*out)) : std::nullopt;
      });
  }

  // A staged file that matches its work-tree file now has the signature it
  // would have as an unstaged change. One stat per file, a thousand after a
  // bulk action: taken side by side.
  std::vector<std::string> clean_sigs(s.staged.size());
  {
    std::unordered_set<std::string_view> unstaged_paths;
    for (const auto& f : s.unstaged) unstaged_paths.insert(f.path);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.unstaged.size() + s.staged.size(), 64),
                      [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t k = range.begin(); k != range.end(); ++k) {
                          if (k < s.unstaged.size()) {
                            const ChangedFile& f = s.unstaged[k];
                            std::string sig = settled_signature(dir / f.path);
                            unstaged_keys[k] = sig.empty() ? sig : ids(f.path) + " " + sig;
                          } else if (size_t i = k - s.unstaged.size();
                                     !unstaged_paths.count(s.staged[i].path)) {
                            clean_sigs[i] = settled_signature(dir / s.staged[i].path);
                          }
                        }
                      });
  }
  Memo* memo;
  std::vector<std::optional<LineCounts>> staged_carry(s.staged.size()),
      unstaged_carry(s.unstaged.size());
  {
    std::lock_guard lock(memo_mu);
    memo = &memos()[top];  // entries of an unordered_map stay where they are
    carry_counts(dir, s, staged_keys, unstaged_keys, clean_sigs, *memo, staged_carry,
                 unstaged_carry);
    for (size_t i = 0; i < paired.size(); ++i)
      if (paired[i]) staged_carry[i] = paired[i];
  }
  const std::vector<std::string> none;
  auto staged_done = std::async(std::launch::async, [&] {
    count_lines(dir, env,
                {s.staged, staged_keys, staged_carry, clean_sigs, memo->staged, true, &renames,
                 &read_ahead});
  });
  count_lines(dir, env, {s.unstaged, unstaged_keys, unstaged_carry, none, memo->unstaged, false});

  std::vector<ChangedFile> untracked;
  untracked.reserve(p.untracked.size());
  for (size_t i = 0; i < p.untracked.size(); ++i) {
    ChangedFile f = changed(std::move(p.untracked[i]), std::nullopt, "untracked");
    if (i < kMeasuredUntracked) {
      std::string sig = settled_signature(dir / f.path);
      std::optional<LineCounts> counts;
      bool known = false;
      if (!sig.empty()) {
        std::lock_guard lock(memo_mu);
        if (auto it = memo->untracked.find(f.path);
            it != memo->untracked.end() && it->second.key == sig) {
          counts = it->second.counts;
          known = true;
        }
      }
      if (!known) {
        if (auto c = count_text_lines(dir / f.path)) counts = LineCounts{c->first, 0, c->second};
        if (!sig.empty()) {
          std::lock_guard lock(memo_mu);
          memo->untracked[f.path] = {sig, counts, {}};
        }
      }
      if (counts) {
        f.adds = counts->adds;
        f.dels = 0;
        f.binary = counts->binary;
      }
    }
    untracked.push_back(std::move(f));
  }
  staged_done.get();
  for (auto& f : untracked) s.unstaged.push_back(std::move(f));
  {
    std::lock_guard lock(memo_mu);
    memo->changes.clear();
    memo->untracked_listed.clear();
    for (const auto& f : s.unstaged) {
      memo->changes.emplace(without_slash(f.path));
      if (f.kind == "untracked") memo->untracked_listed.emplace(without_slash(f.path));
    }
    memo->conflicted = !s.conflicts.empty();
    memo->changes_known = true;
  }
  std::tie(s.merging, s.identity) = side.get();
  return s;
}

}  // namespace

Result<GitStatus> repository_status(const fs::path& root, bool list_untracked,
                                    const std::vector<std::string>& rename_sides) {
  GitStatus s;
  if (auto usable = git_available(); !usable) {
    if (usable.kind() != ErrorKind::kNotInstalled) return std::move(usable).take_error();
    return s;
  }
  s.git = true;
  QV_TRY(std::optional<Place> place, place_of(root));
  if (!place) return s;
  // The side questions run beside the status.
  auto side = std::async(std::launch::async, [place, root] {
    return std::make_pair(path_exists(place->merge_head), has_identity(root));
  });
  return status_with(place->top, std::move(side), list_untracked, rename_sides);
}

std::string_view without_slash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::optional<fs::path> index_if_every_change(const std::string& top,
                                              const std::vector<std::string>& paths) {
  std::lock_guard lock(memo_mu);
  auto it = memos().find(top);
  if (it == memos().end()) return std::nullopt;
  const Memo& memo = it->second;
  if (!memo.changes_known || memo.conflicted || memo.real_index.empty()) return std::nullopt;
  std::unordered_set<std::string_view> asked;
  for (const auto& p : paths) asked.insert(without_slash(p));
  if (asked.size() != memo.changes.size()) return std::nullopt;
  for (const auto& p : memo.changes)
    if (!asked.count(p)) return std::nullopt;
  return memo.real_index;
}

std::vector<std::string> listed_untracked(const std::string& top,
                                          const std::vector<std::string_view>& paths) {
  std::vector<std::string> out;
  std::lock_guard lock(memo_mu);
  auto it = memos().find(top);
  if (it == memos().end()) return out;
  for (auto p : paths)
    if (it->second.untracked_listed.count(utf8_lossy(without_slash(p)))) out.emplace_back(p);
  return out;
}

Result<std::optional<std::string>> find_repository_top(const fs::path& root) {
  QV_TRY(std::optional<Place> place, place_of(root));
  if (!place) return std::optional<std::string>();
  return std::optional<std::string>(std::move(place->top));
}

Result<std::string> repository_top(const fs::path& root) {
  QV_CHECK_OK(git_available());
  QV_TRY(std::optional<std::string> top, find_repository_top(root));
  if (!top) return Err(std::string(kNotARepository));
  return std::move(*top);
}

namespace {

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(); }
json opt(const std::optional<uint32_t>& v) { return v ? json(*v) : json(); }

json list(const std::vector<ChangedFile>& files) {
  json a = json::array();
  for (const auto& f : files) a.push_back(to_json(f));
  return a;
}

}  // namespace

json to_json(const ChangedFile& f) {
  json j = json::object();
  j["path"] = f.path;
  j["from"] = opt(f.from);
  j["kind"] = f.kind;
  j["adds"] = opt(f.adds);
  j["dels"] = opt(f.dels);
  j["binary"] = f.binary;
  return j;
}

json to_json(const GitStatus& s) {
  json j = json::object();
  j["git"] = s.git;
  j["repo"] = s.repo;
  j["top"] = opt(s.top);
  j["branch"] = opt(s.branch);
  j["head"] = opt(s.head);
  j["upstream"] = opt(s.upstream);
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["merging"] = s.merging;
  j["identity"] = s.identity;
  j["staged"] = list(s.staged);
  j["unstaged"] = list(s.unstaged);
  j["conflicts"] = list(s.conflicts);
  return j;
}

const char* change_kind(char letter) {
  switch (letter) {
    case 'A':
      return "added";
    case 'C':
      return "copied";
    case 'D':
      return "deleted";
    case 'R':
      return "renamed";
    case 'T':
      return "typechange";
    default:
      return "modified";
  }
}

}  // namespace qv::git
