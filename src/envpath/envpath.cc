#include "envpath/envpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/text.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

bool name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The components that decide path equality.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && p.front() == '/';
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // "." is dropped except as the first component of a relative path.
    if (!c.empty() && (c != "." || (!absolute && out.empty()))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

// A path entry made usable: a leading "~" component becomes the home folder;
// empty, relative and ':'-holding entries give nothing.
std::optional<std::string> usable_entry(std::string_view entry,
                                        const std::optional<std::string>& home) {
  std::string e(entry);
  if (e == "~" || e.starts_with("~/")) {
    if (!home) return std::nullopt;
    e = *home + e.substr(1);
  }
  if (e.empty() || e.front() != '/' || e.find(':') != std::string::npos) return std::nullopt;
  return e;
}

bool listed(const std::vector<std::string>& list, std::string_view entry) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& l) { return same_path(l, entry); });
}

// Pieces of one configured value, expanded and usable, in order.
void append_configured(std::vector<std::string>& list, const std::optional<std::string>& value,
                       const EnvLookup& env, const std::optional<std::string>& home) {
  if (!value) return;
  // Expanded before splitting: a reference such as $PATH stands for several
  // entries, and no entry can hold ':'.
  for (const std::string& piece : split_path(expand_env_refs(*value, env)))
    if (auto e = usable_entry(trim_ascii(piece), home)) list.push_back(std::move(*e));
}

// The user value: the last PATH of ~/.config/environment.d/*.conf in name
// order.
std::optional<std::string> user_path_value(const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::path(*home) / ".config" / "environment.d";
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".conf" && fs::is_regular_file(p, ec)) files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  std::optional<std::string> value;
  for (const fs::path& f : files)
    if (auto v = read_path_assignment(f)) value = std::move(v);
  return value;
}

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return std::string(trim_ascii(line));
}

// A version text "20", "v20.11" or "20.11.1" as numbers; nullopt when it is
// not one.
std::optional<std::vector<uint64_t>> version_numbers(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<uint64_t> out;
  for (std::string_view part : split_nonempty(v, '.')) {
    auto n = parse_u64(part);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  if (out.empty() || v.front() == '.' || v.back() == '.') return std::nullopt;
  return out;
}

// The bin folder of the Node.js that nvm's "default" alias names, which is
// what nvm puts on the PATH of every new shell: the alias is followed
// through other aliases ("lts/*" to "lts/iron" to "v20.11.1"), and a partial
// version ("20") or "node" means the newest installed version that fits.
std::optional<std::string> nvm_default_bin(const fs::path& nvm_dir) {
  std::string name = "default";
  for (int i = 0; i < 8; ++i) {
    // Only names inside the alias folder.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) break;
    auto next = first_line(nvm_dir / "alias" / name);
    if (!next) break;
    name = *next;
  }
  if (name == "default" || name == "system") return std::nullopt;
  std::vector<uint64_t> wanted;
  if (name != "node" && name != "stable") {
    auto v = version_numbers(name);
    if (!v) return std::nullopt;
    wanted = *v;
  }
  fs::path versions = nvm_dir / "versions" / "node";
  std::optional<std::vector<uint64_t>> best;
  std::string best_name;
  std::error_code ec;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    std::string folder = it->path().filename().string();
    if (!folder.starts_with('v')) continue;
    auto v = version_numbers(folder);
    if (!v || v->size() < wanted.size() || !std::equal(wanted.begin(), wanted.end(), v->begin()))
      continue;
    if (!best || *v > *best) best = v, best_name = folder;
  }
  if (!best) return std::nullopt;
  return (versions / best_name / "bin").string();
}

// npm's global prefix as the user set it: $NPM_CONFIG_PREFIX, else the last
// prefix= of ~/.npmrc, where ${NAME} and a leading "~/" are expanded as npm
// does.
std::optional<std::string> npm_prefix(const EnvLookup& env, const std::string& home) {
  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"})
    if (auto v = env(name); v && !v->empty()) return v;
  std::ifstream in(fs::path(home) / ".npmrc", std::ios::binary);
  std::optional<std::string> prefix;
  std::string raw;
  while (in && std::getline(in, raw)) {
    std::string_view line = trim_ascii(raw);
    size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || line.front() == ';' || eq == std::string::npos ||
        trim_ascii(line.substr(0, eq)) != "prefix")
      continue;
    std::string_view v = trim_ascii(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    std::string value;
    // npm expands only the ${NAME} form.
    for (size_t i = 0; i < v.size();) {
      size_t close = v.find('}', i);
      if (v.substr(i).starts_with("${") && close != std::string_view::npos) {
        auto var = env(std::string(v.substr(i + 2, close - i - 2)));
        if (var)
          value += *var;
        else
          value.append(v.substr(i, close + 1 - i));
        i = close + 1;
      } else {
        value += v[i++];
      }
    }
    if (value == "~" || value.starts_with("~/")) value = home + value.substr(1);
    prefix = value;
  }
  return prefix;
}

// Where installers of command-line tools put their programs for this user,
// in order: the folders a login shell's profile or the installer's own lines
// put on the PATH, which a session started from the desktop does not run.
// The default Node.js of nvm and fnm only while `listed_entries` names no
// version of theirs.
std::vector<std::string> tool_folders(const EnvLookup& env, const std::string& home,
                                      const std::vector<std::string>& listed_entries) {
  auto var = [&](const char* name, const std::string& fallback) {
    auto v = env(name);
    return v && !v->empty() ? *v : fallback;
  };
  std::string base = home;
  if (base.back() != '/') base += '/';
  const std::string data = var("XDG_DATA_HOME", base + ".local/share");
  const std::string config = var("XDG_CONFIG_HOME", base + ".config");
  std::vector<std::string> out = {base + ".local/bin", base + ".bun/bin", base + ".cargo/bin",
                                  base + "bin"};
  if (auto prefix = npm_prefix(env, home)) out.push_back(*prefix + "/bin");
  out.push_back(var("VOLTA_HOME", base + ".volta") + "/bin");
  out.push_back(var("PNPM_HOME", data + "/pnpm"));
  // nvm lives in ~/.nvm, or under the configuration folder when its installer
  // found XDG_CONFIG_HOME set.
  std::vector<std::string> nvm_dirs;
  if (auto d = env("NVM_DIR"); d && !d->empty()) nvm_dirs.push_back(*d);
  nvm_dirs.push_back(base + ".nvm");
  nvm_dirs.push_back(config + "/nvm");
  // fnm keeps its default version behind a link.
  std::vector<std::string> fnm_dirs = {var("FNM_DIR", data + "/fnm"), base + ".fnm"};
  // A Node.js version already on the PATH (`nvm use` or fnm's shell set-up
  // in the shell that started us) is the user's choice over the default.
  std::vector<std::string> managers = nvm_dirs;
  managers.insert(managers.end(), fnm_dirs.begin(), fnm_dirs.end());
  const bool node_chosen =
      std::any_of(listed_entries.begin(), listed_entries.end(), [&](const std::string& e) {
        if (e.find("/fnm_multishells/") != std::string::npos) return true;
        auto inside = components(e);
        return std::any_of(managers.begin(), managers.end(), [&](const std::string& d) {
          auto dir = components(d);
          return inside.size() > dir.size() && std::equal(dir.begin(), dir.end(), inside.begin());
        });
      });
  if (node_chosen) return out;
  for (const std::string& d : nvm_dirs)
    if (auto bin = nvm_default_bin(d)) {
      out.push_back(*bin);
      break;
    }
  for (const std::string& d : fnm_dirs) out.push_back(d + "/aliases/default/bin");
  return out;
}

bool executable_file(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::vector<std::string> split_path(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = value.find(':', i);
    if (j == std::string_view::npos) {
      out.emplace_back(value.substr(i));
      return out;
    }
    out.emplace_back(value.substr(i, j - i));
    i = j + 1;
  }
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  bool abs_a = !a.empty() && a.front() == '/';
  bool abs_b = !b.empty() && b.front() == '/';
  return abs_a == abs_b && components(a) == components(b);
}

std::string expand_env_refs(std::string_view text, const EnvLookup& env) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t d = text.find('$', i);
    if (d == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, d - i));
    size_t name_begin, name_end, ref_end;
    if (d + 1 < text.size() && text[d + 1] == '{') {
      name_begin = d + 2;
      size_t close = text.find('}', name_begin);
      if (close == std::string_view::npos) {
        out.append(text.substr(d));
        break;
      }
      name_end = close;
      ref_end = close + 1;
    } else {
      name_begin = d + 1;
      name_end = name_begin;
      if (name_end < text.size() && name_start(text[name_end]))
        while (name_end < text.size() && name_char(text[name_end])) ++name_end;
      ref_end = name_end;
    }
    std::string name(text.substr(name_begin, name_end - name_begin));
    bool valid =
        !name.empty() && name_start(name[0]) && std::all_of(name.begin(), name.end(), name_char);
    std::optional<std::string> value = valid ? env(name) : std::nullopt;
    if (value)
      out += *value;
    else
      out.append(text.substr(d, ref_end - d));
    i = ref_end;
  }
  return out;
}

std::optional<std::string> read_path_assignment(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::optional<std::string> value;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = trim_ascii(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && is_ascii_space(line[6]))
      line = trim_ascii(line.substr(6));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_ascii(line.substr(0, eq)) != "PATH") continue;
    std::string_view v = trim_ascii(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    value = std::string(v);
  }
  return value;
}

std::string enriched_path(const PathSources& sources) {
  const EnvLookup& env = sources.env;
  std::optional<std::string> home = env("HOME");
  std::vector<std::string> list;

  // Machine and user values are listed as configured, even twice.
  append_configured(list, read_path_assignment(sources.root / "etc" / "environment"), env, home);
  append_configured(list, user_path_value(home), env, home);

  if (auto process = env("PATH"))
    for (const std::string& entry : split_path(*process))
      if (auto e = usable_entry(entry, home); e && !listed(list, *e)) list.push_back(std::move(*e));

  std::error_code ec;
  if (home && !home->empty()) {
    // In front, as the login profile and the installers' own lines put them:
    // the user's node, rustc or agent wins over the system's copy, as in the
    // user's terminal. A folder already listed stays where it was put.
    std::vector<std::string> front;
    for (const std::string& folder : tool_folders(env, *home, list)) {
      auto e = usable_entry(folder, home);
      if (e && fs::is_directory(*e, ec) && !listed(list, *e) && !listed(front, *e))
        front.push_back(std::move(*e));
    }
    list.insert(list.begin(), front.begin(), front.end());
  }
  // Snap's launchers come after the system's folders, as its session set-up
  // puts them.
  if (std::string snap = (sources.root / "snap" / "bin").string();
      fs::is_directory(snap, ec) && !listed(list, snap))
    list.push_back(snap);

  std::string out;
  for (const std::string& e : list) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::string enriched_path() { return enriched_path(PathSources{}); }

std::optional<fs::path> resolve_command(std::string_view program, std::string_view search_path,
                                        const std::optional<fs::path>& base_dir,
                                        const EnvLookup& env) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    fs::path p;
    if (program.front() == '/') {
      p = program;
    } else {
      if (!base_dir) return std::nullopt;
      while (program.starts_with("./")) {
        size_t rest = program.find_first_not_of('/', 1);
        program = rest == std::string_view::npos ? std::string_view() : program.substr(rest);
      }
      p = *base_dir / program;
    }
    if (executable_file(p)) return p;
    return std::nullopt;
  }
  std::optional<std::string> home = env("HOME");
  for (const std::string& entry : split_path(search_path)) {
    auto e = usable_entry(entry, home);
    if (!e) continue;
    fs::path candidate = fs::path(*e) / program;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_command(std::string_view program) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::optional<fs::path> base;
  if (!ec) base = cwd;
  return resolve_command(program, enriched_path(), base);
}

CommandFinder command_finder() {
  return [](std::string_view program) { return resolve_command(program); };
}

}  // namespace qv
