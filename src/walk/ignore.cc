/*
 * Applies git's ignore rules: parses ignore files into ordered patterns, matches relative paths
 * against them, and locates the repository and the user's own excludes file. IgnoreFile::parse
 * reduces each line to a glob and three flags, and match tries the globs from last to first
 * through wildmatch. Separately, find_repository climbs from a folder to the nearest .git, and its
 * result lets global_excludes_path read the repository's configuration after the system's and the
 * user's. A file that cannot be read counts as empty, so it only leaves its patterns or settings
 * out.
 */
#include "walk/ignore.h"

#include <cctype>
#include <cstdlib>

#include "base/files.h"
#include "base/utf8.h"

namespace qv::walk {

namespace {

// The two aborts cut the search short. kAbortAll means that no later start in the text can help,
// so every star up the recursion gives up. kAbortToStarStar means that a single star met a slash
// it may not cross, so only an enclosing "**" can still go on.
enum MatchResult { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// c is unsigned because the cctype functions are defined only for unsigned char values and EOF. An
// unknown class name adds nothing to the set.
bool in_class(std::string_view cls, unsigned char c) {
  if (cls == "alnum") return std::isalnum(c);
  if (cls == "alpha") return std::isalpha(c);
  if (cls == "blank") return c == ' ' || c == '\t';
  if (cls == "cntrl") return std::iscntrl(c);
  if (cls == "digit") return std::isdigit(c);
  if (cls == "graph") return std::isgraph(c);
  if (cls == "lower") return std::islower(c);
  if (cls == "print") return std::isprint(c);
  if (cls == "punct") return std::ispunct(c);
  if (cls == "space") return std::isspace(c);
  if (cls == "upper") return std::isupper(c);
  if (cls == "xdigit") return std::isxdigit(c);
  return false;
}

// Matches one bracket expression starting after its "[" at p. Sets p past
// the closing "]". Returns whether c is in the set; an unclosed bracket
// returns nullopt (the whole pattern then fails, as in git).
std::optional<bool> match_bracket(std::string_view pat, size_t& p, unsigned char c) {
  bool negated = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negated = true;
    ++p;
  }
  bool matched = false;
  bool first = true;
  unsigned char prev = 0;
  bool have_prev = false;
  while (true) {
    if (p >= pat.size()) return std::nullopt;
    unsigned char pc = pat[p];
    // A "]" in first place is an ordinary member: "[]a]" holds "]" and "a".
    if (pc == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    if (pc == '\\') {
      ++p;
      if (p >= pat.size()) return std::nullopt;
      pc = pat[p];
      if (pc == c) matched = true;
      prev = pc;
      have_prev = true;
      ++p;
      continue;
    }
    // A "-" makes a range only between two members. At the start, before the closing "]" or
    // straight after a range it stands for itself, so "[a-c-e]" holds a to c, "-" and "e".
    if (pc == '-' && have_prev && p + 1 < pat.size() && pat[p + 1] != ']') {
      ++p;
      unsigned char hi = pat[p];
      if (hi == '\\') {
        ++p;
        if (p >= pat.size()) return std::nullopt;
        hi = pat[p];
      }
      if (prev <= c && c <= hi) matched = true;
      // The end of a range cannot begin another one.
      have_prev = false;
      ++p;
      continue;
    }
    if (pc == '[' && p + 1 < pat.size() && pat[p + 1] == ':') {
      size_t close = pat.find(":]", p + 2);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view cls = pat.substr(p + 2, close - (p + 2));
      if (in_class(cls, c)) matched = true;
      p = close + 2;
      have_prev = false;
      continue;
    }
    if (pc == c) matched = true;
    prev = pc;
    have_prev = true;
    ++p;
  }
  return matched != negated;
}

// Matches the pattern from p against the text from t, byte by byte and with exact case. It calls
// itself only at stars, to try the rest of the pattern at several places in the text. As "?" takes
// one byte, a letter of two UTF-8 bytes needs two of them.
MatchResult dowild(std::string_view pat, size_t p, std::string_view text, size_t t) {
  for (; p < pat.size(); ++p, ++t) {
    char pc = pat[p];
    if (t >= text.size() && pc != '*') return kAbortAll;
    switch (pc) {
      case '\\':
        ++p;
        if (p >= pat.size() || text[t] != pat[p]) return kNoMatch;
        break;
      case '?':
        if (text[t] == '/') return kNoMatch;
        break;
      case '*': {
        size_t star = p;
        bool match_slash = false;
        if (p + 1 < pat.size() && pat[p + 1] == '*') {
          while (p + 1 < pat.size() && pat[p + 1] == '*') ++p;
          // Several stars cross folders only when they fill a whole path segment; in "a**b" they
          // act as one star.
          bool after_ok = p + 1 >= pat.size() || pat[p + 1] == '/';
          bool before_ok = star == 0 || pat[star - 1] == '/';
          if (before_ok && after_ok) {
            // "**/" may stand for no folder at all.
            if (p + 1 < pat.size() && dowild(pat, p + 2, text, t) == kMatch) return kMatch;
            match_slash = true;
          }
        }
        ++p;  // first character after the stars
        if (p >= pat.size()) {
          // A last "*" takes the rest of one segment only, while a last "**" takes everything.
          if (!match_slash && text.find('/', t) != std::string_view::npos) return kNoMatch;
          return kMatch;
        }
        // A star before a slash must take the whole rest of the segment, so one jump replaces the
        // search.
        if (!match_slash && pat[p] == '/') {
          size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return kAbortAll;
          t = slash;
          // The slash itself is matched by the loop below.
          if (text[t] != '/') return kNoMatch;
          break;
        }
        while (t < text.size()) {
          MatchResult r = dowild(pat, p, text, t);
          if (r != kNoMatch) {
            if (!match_slash || r != kAbortToStarStar) return r;
          } else if (!match_slash && text[t] == '/') {
            // The star would have to swallow this slash to go further.
            return kAbortToStarStar;
          }
          ++t;
        }
        return kAbortAll;
      }
      case '[': {
        // Tested before the set is read, so that even "[!a]" cannot match a slash.
        if (text[t] == '/') return kNoMatch;
        size_t q = p + 1;
        auto in = match_bracket(pat, q, static_cast<unsigned char>(text[t]));
        if (!in) return kAbortAll;
        if (!*in) return kNoMatch;
        // One short of the end of the bracket, since the loop adds one.
        p = q - 1;
        break;
      }
      default:
        if (text[t] != pc) return kNoMatch;
        break;
    }
  }
  return t >= text.size() ? kMatch : kNoMatch;
}

// Git's own limit: a larger ignore file is passed over.
constexpr uint64_t kMaxIgnoreFileBytes = 100 << 20;

// A small regular file's text, links followed ("" when unreadable): git's
// own files and the user's configuration are often links.
std::string read_text(const std::filesystem::path& file) {
  std::error_code ec;
  // canonical fails when the file does not exist, so callers see a missing file and an empty one
  // alike.
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) return {};
  return read_regular_file(real, kMaxIgnoreFileBytes).value_or("");
}

// core.excludesFile from one git configuration file, if it sets it.
std::optional<std::string> excludes_from_config(std::string_view text) {
  std::optional<std::string> found;
  std::string section;
  size_t i = 0;
  auto at_end = [&] { return i >= text.size(); };
  while (!at_end()) {
    // One logical line.
    while (!at_end() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
    if (at_end()) break;
    char c = text[i];
    if (c == '#' || c == ';') {
      while (!at_end() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '[') {
      size_t close = text.find(']', i);
      // An unclosed header ends the reading, but a value found before it still counts.
      if (close == std::string_view::npos) break;
      std::string head(text.substr(i + 1, close - i - 1));
      size_t sp = head.find_first_of(" \t.");
      std::string name = head.substr(0, sp);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A subsection makes it a different section for our one key.
      section = sp == std::string::npos ? name : name + "\x01";
      // Reading goes on right after the "]", so a key on the same line as its section is seen.
      i = close + 1;
      continue;
    }
    size_t key_start = i;
    while (!at_end() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
    std::string key(text.substr(key_start, i - key_start));
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!at_end() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (!at_end() && text[i] == '=') {
      ++i;
      while (!at_end() && (text[i] == ' ' || text[i] == '\t')) ++i;
      bool quoted = false;
      // For "a b  # x" the value grows to "a b" and two spaces, but keep stays at 3, so the result
      // is "a b". Quoted and escaped characters move keep along, which preserves their spaces.
      size_t keep = 0;  // length of value without trailing unquoted space
      while (!at_end()) {
        char v = text[i];
        if (v == '\n') break;
        if (v == '\\') {
          if (i + 1 >= text.size()) {
            ++i;
            break;
          }
          char n = text[i + 1];
          i += 2;
          if (n == '\n') continue;  // line continuation
          if (n == '\r' && i < text.size() && text[i] == '\n') {
            ++i;
            continue;
          }
          value.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'b' ? '\b' : n);
          keep = value.size();
          continue;
        }
        if (v == '"') {
          quoted = !quoted;
          ++i;
          keep = value.size();
          continue;
        }
        if (!quoted && (v == '#' || v == ';')) {
          while (!at_end() && text[i] != '\n') ++i;
          break;
        }
        value.push_back(v);
        if (quoted || (v != ' ' && v != '\t' && v != '\r')) keep = value.size();
        ++i;
      }
      value.resize(keep);
    } else {
      while (!at_end() && text[i] != '\n') ++i;
    }
    // Not returned at once: a later setting in the same file overrides an earlier one.
    if (section == "core" && key == "excludesfile") found = value;
  }
  return found;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Both aborts are plain failures to the caller.
bool wildmatch(std::string_view pattern, std::string_view text) {
  return dowild(pattern, 0, text, 0) == kMatch;
}

IgnoreFile IgnoreFile::parse(std::string_view text) {
  IgnoreFile file;
  text = without_utf8_bom(text);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // One past the end stops the loop, yet a last line without a newline has still been read.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless a backslash quotes them.
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
      // An odd number of backslashes quotes the space; in an even number they quote each other,
      // and the space goes.
      size_t backslashes = 0;
      for (size_t k = end - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
      if (backslashes % 2 == 1) break;
      --end;
    }
    line = line.substr(0, end);
    Pattern pat;
    if (!line.empty() && line[0] == '!') {
      pat.negated = true;
      line.remove_prefix(1);
    }
    // The final slash has to go before the search for slashes below: "doc/" matches at any depth,
    // while "/doc" and "a/b" are tied to the folder of the ignore file.
    if (!line.empty() && line.back() == '/') {
      pat.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line.find('/') != std::string_view::npos) {
      pat.anchored = true;
      if (line[0] == '/') line.remove_prefix(1);
    }
    // A line of slashes alone, such as "//", can end up empty only here.
    if (line.empty()) continue;
    pat.glob = std::string(line);
    file.patterns_.push_back(std::move(pat));
  }
  return file;
}

IgnoreFile IgnoreFile::read(const std::filesystem::path& file) {
  return parse(read_regular_file(file, kMaxIgnoreFileBytes).value_or(""));
}

// The last pattern that hits decides, hence the reverse order. rel must have no leading slash,
// because parse took it off the anchored globs. Only the entry itself is tested: "build/" ignores
// the folder build but gives kNone for build/a.o, so the caller has to deal with the contents of
// an ignored folder.
Verdict IgnoreFile::match(std::string_view rel, bool is_dir) const {
  size_t slash = rel.rfind('/');
  std::string_view base = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->anchored ? wildmatch(it->glob, rel) : wildmatch(it->glob, base);
    if (hit) return it->negated ? Verdict::kKeep : Verdict::kIgnore;
  }
  return Verdict::kNone;
}

GitEnvironment GitEnvironment::from_process() {
  GitEnvironment env;
  env.home = env_or_empty("HOME");
  env.xdg_config_home = env_or_empty("XDG_CONFIG_HOME");
  std::string nosys = env_or_empty("GIT_CONFIG_NOSYSTEM");
  // git reads the variable as a boolean; any set value but false-ish counts.
  env.no_system =
      !nosys.empty() && nosys != "0" && nosys != "false" && nosys != "no" && nosys != "off";
  return env;
}

std::optional<Repository> find_repository(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(folder, ec);
  if (ec) return std::nullopt;
  dir = dir.lexically_normal();
  // "/a/b/" has an empty file name; its parent path is "/a/b", which keeps the trailing slash out
  // of the returned root.
  if (dir.has_filename() == false && dir.has_parent_path() && dir != dir.root_path())
    dir = dir.parent_path();
  while (true) {
    std::filesystem::path dotgit = dir / ".git";
    auto st = std::filesystem::status(dotgit, ec);
    if (!ec && std::filesystem::is_directory(st)) {
      std::filesystem::path common = dotgit;
      // A linked worktree's git folder names the shared one in commondir, relative to itself
      // unless absolute: "../.." in /r/.git/worktrees/w leads to /r/.git.
      std::string cd = read_text(dotgit / "commondir");
      while (!cd.empty() && (cd.back() == '\n' || cd.back() == '\r')) cd.pop_back();
      if (!cd.empty())
        common = std::filesystem::path(cd).is_absolute() ? std::filesystem::path(cd) : dotgit / cd;
      return Repository{dir, common.lexically_normal(), dotgit};
    }
    if (!ec && std::filesystem::is_regular_file(st)) {
      std::string text = read_text(dotgit);
      // In linked worktrees and submodules .git is a text file that points to the git folder; a
      // relative path starts at the folder holding that file. Without this prefix the search goes
      // on in the parent.
      if (text.rfind("gitdir:", 0) == 0) {
        std::string gd = text.substr(7);
        while (!gd.empty() && (gd.back() == '\n' || gd.back() == '\r' || gd.back() == ' '))
          gd.pop_back();
        size_t lead = gd.find_first_not_of(' ');
        gd = lead == std::string::npos ? "" : gd.substr(lead);
        std::filesystem::path gitdir =
            std::filesystem::path(gd).is_absolute() ? std::filesystem::path(gd) : dir / gd;
        std::filesystem::path common = gitdir;
        std::string cd = read_text(gitdir / "commondir");
        while (!cd.empty() && (cd.back() == '\n' || cd.back() == '\r')) cd.pop_back();
        if (!cd.empty())
          common =
              std::filesystem::path(cd).is_absolute() ? std::filesystem::path(cd) : gitdir / cd;
        return Repository{dir, common.lexically_normal(), gitdir.lexically_normal()};
      }
    }
    // The root folder is its own parent, which ends the climb.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

// Lists the configuration files from the weakest to the strongest, so the last one that sets the
// key wins. Without a value the default place under XDG_CONFIG_HOME or HOME is used, and the path
// is empty when neither is set.
std::filesystem::path global_excludes_path(const GitEnvironment& env, const Repository* repo) {
  std::vector<std::filesystem::path> configs;
  if (!env.no_system) configs.emplace_back("/etc/gitconfig");
  if (!env.xdg_config_home.empty())
    configs.push_back(std::filesystem::path(env.xdg_config_home) / "git" / "config");
  else if (!env.home.empty())
    configs.push_back(std::filesystem::path(env.home) / ".config" / "git" / "config");
  if (!env.home.empty()) configs.push_back(std::filesystem::path(env.home) / ".gitconfig");
  if (repo) configs.push_back(repo->common_dir / "config");

  std::optional<std::string> value;
  for (const auto& c : configs) {
    std::string text = read_text(c);
    if (text.empty()) continue;
    if (auto v = excludes_from_config(text)) value = std::move(v);
  }
  if (value && !value->empty()) {
    // Only "~/" is expanded; a form such as "~user/" is returned unchanged.
    if (value->rfind("~/", 0) == 0 && !env.home.empty())
      return std::filesystem::path(env.home) / value->substr(2);
    return std::filesystem::path(*value);
  }
  if (!env.xdg_config_home.empty())
    return std::filesystem::path(env.xdg_config_home) / "git" / "ignore";
  if (!env.home.empty()) return std::filesystem::path(env.home) / ".config" / "git" / "ignore";
  return {};
}

}  // namespace qv::walk
