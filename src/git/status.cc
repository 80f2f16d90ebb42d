#include "git/status.h"

#include <charconv>
#include <fstream>
#include <future>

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

uint32_t read_u32(std::string_view s) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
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
    st.ahead = parts.size() > 0 ? read_u32(strip(parts[0], '+')) : 0;
    st.behind = parts.size() > 1 ? read_u32(strip(parts[1], '-')) : 0;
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

NumstatMap parse_numstat(std::string_view output) {
  NumstatMap map;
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
    std::string key;
    if (cols.size() == 3 && !cols[2].empty()) {
      key = std::string(cols[2]);
    } else {
      // A rename or copy: the old path, then the new one, follow as pieces.
      i += 2;
      if (i < pieces.size()) key = std::string(pieces[i]);
    }
    LineCounts c;
    c.adds = read_u32(cols[0]);
    c.dels = cols.size() > 1 ? read_u32(cols[1]) : 0;
    c.binary = cols[0] == "-";
    map[std::move(key)] = c;
  }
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
  auto st = fs::status(path, ec);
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

bool config_set(const fs::path& top, const char* key) {
  auto v = git_text(top, {"config", key});
  return v && !trim_ascii(*v).empty();
}

void apply_counts(std::vector<ChangedFile>& files, const NumstatMap& map) {
  for (auto& f : files) {
    auto it = map.find(f.path);
    if (it == map.end()) continue;
    f.adds = it->second.adds;
    f.dels = it->second.dels;
    f.binary = it->second.binary;
  }
}

}  // namespace

Result<GitStatus> parse_status(const std::string& top) {
  constexpr size_t kMeasuredUntracked = 400;
  fs::path dir(top);
  // The side queries do not depend on the status run, so they run beside
  // it: an answer then costs about as long as the slowest git run.
  auto staged_counts =
      std::async(std::launch::async, [&] { return numstat_map(dir, {"--cached"}); });
  auto unstaged_counts = std::async(std::launch::async, [&] { return numstat_map(dir, {}); });
  auto side = std::async(std::launch::async, [&] {
    auto merge_head = git_path(dir, "MERGE_HEAD");
    bool merging = merge_head && path_exists(*merge_head);
    // Without an address the name is not asked.
    bool identity = config_set(dir, "user.email") && config_set(dir, "user.name");
    return std::make_pair(merging, identity);
  });

  auto out = git_text(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  if (!out) return Err(out.error());
  PorcelainStatus p = parse_porcelain_v2(*out);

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

  std::vector<ChangedFile> untracked;
  untracked.reserve(p.untracked.size());
  for (size_t i = 0; i < p.untracked.size(); ++i) {
    ChangedFile f = changed(std::move(p.untracked[i]), std::nullopt, "untracked");
    if (i < kMeasuredUntracked) {
      if (auto c = count_text_lines(dir / f.path)) {
        f.adds = c->first;
        f.dels = 0;
        f.binary = c->second;
      }
    }
    untracked.push_back(std::move(f));
  }

  apply_counts(s.staged, staged_counts.get());
  apply_counts(s.unstaged, unstaged_counts.get());
  for (auto& f : untracked) s.unstaged.push_back(std::move(f));
  std::tie(s.merging, s.identity) = side.get();
  return s;
}

Result<GitStatus> repository_status(const fs::path& root) {
  GitStatus s;
  if (auto usable = git_available(); !usable) {
    if (usable.kind() != ErrorKind::kNotInstalled) return std::move(usable).take_error();
    return s;
  }
  s.git = true;
  auto top = git_top_level(root);
  if (!top) return s;
  return parse_status(*top);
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
