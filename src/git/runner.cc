#include "git/runner.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/text.h"
#include "base/utf8.h"
#include "envpath/envpath.h"
#include "proc/process.h"

namespace qv::git {

namespace {

std::string too_old_message(std::optional<std::pair<int, int>> version) {
  std::string need = "Quorvallen needs git " + std::to_string(kMinGitMajor) + "." +
                     std::to_string(kMinGitMinor) + " or later";
  if (!version) return need;
  return "Git " + std::to_string(version->first) + "." + std::to_string(version->second) +
         " is too old. " + need;
}

std::string run_failure(const Result<proc::Output>& r, const std::string& program) {
  // The process layer says "Could not start {program}: {reason}".
  std::string prefix = proc::start_failure(program, "");
  std::string reason = r.error().starts_with(prefix) ? r.error().substr(prefix.size()) : r.error();
  return "Could not run git: " + reason;
}

// The version of each git binary is asked once; a later run of the same
// binary reuses the verdict.
Status check_version(const std::string& program) {
  static std::mutex mu;
  // Never destroyed: git runs on pool threads that may outlive main.
  static auto& verdicts = *new std::map<std::string, Status>;
  {
    std::lock_guard lock(mu);
    if (auto it = verdicts.find(program); it != verdicts.end()) return it->second;
  }
  proc::Spec spec;
  spec.program = program;
  spec.args = {"--version"};
  spec.env_set = {{"LC_ALL", "C"}};
  auto r = proc::run(spec);
  if (!r) return Err(run_failure(r, program));
  auto version = parse_git_version(r->out);
  Status verdict;
  if (!version || *version < std::make_pair(kMinGitMajor, kMinGitMinor))
    verdict = Err(too_old_message(version));
  std::lock_guard lock(mu);
  verdicts.emplace(program, verdict);
  return verdict;
}

Result<std::string> find_git(bool check = true) {
  auto program = resolve_command("git");
  if (!program) return Err(std::string(kNotInstalled), ErrorKind::kNotInstalled);
  std::string path = program->string();
  if (check) QV_CHECK_OK(check_version(path));
  return path;
}

}  // namespace

Status git_available() {
  QV_CHECK_OK(find_git());
  return {};
}

namespace {

Result<proc::Output> run_git_raw(const fs::path& dir, const Args& args, const EnvPairs& env,
                                 const std::optional<std::string>& input,
                                 const RunOptions& options) {
  QV_TRY(std::string program, find_git(options.check_version));
  proc::Spec spec;
  spec.program = program;
  // A repository's configuration must not start programs when it is merely
  // looked at: the file-system monitor hook is switched off for every run.
  spec.args = {"-C", dir.string(),     "-c", "core.quotepath=false",
               "-c", "color.ui=false", "-c", "core.fsmonitor=false"};
  // The user's settings for how diffs name their sides and whether status
  // pairs renames change the output that is read here, not what changed:
  // git's defaults hold, so the list, its counts and the hunks' paths agree.
  for (const char* fixed :
       {"diff.noprefix=false", "diff.mnemonicPrefix=false", "diff.srcPrefix=a/",
        "diff.dstPrefix=b/", "diff.relative=false", "diff.renames=true", "status.renames=true"}) {
    spec.args.push_back("-c");
    spec.args.push_back(fixed);
  }
  if (!options.user_hooks) {
    spec.args.push_back("-c");
    spec.args.push_back("core.hooksPath=/dev/null");
  }
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // The folder given with -C is the repository: variables that name
  // another one (or its index, objects or configuration), left in this
  // process's environment by whatever started it, must not send a status,
  // a discard or a restore there. These are the ones git itself drops when
  // it moves into another repository (git rev-parse --local-env-vars); one
  // the caller gives (GIT_INDEX_FILE) stands.
  for (std::string_view name : kRepositoryVariables)
    if (std::none_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; }))
      spec.env_unset.emplace_back(name);
  // A variable the caller gives replaces the fixed one of the same name.
  for (const auto& [name, value] :
       EnvPairs{{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}})
    if (std::none_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; }))
      spec.env_set.emplace_back(name, value);
  spec.env_set.insert(spec.env_set.end(), env.begin(), env.end());
  spec.stdin_data = input;
  spec.deadline = options.deadline;
  spec.kill_group = true;
  // The user's own commit runs the repository's hooks, which may run
  // anything for as long as they like: they end with the application however
  // it ends. The application's own runs end by themselves within their
  // deadline; the keeper's extra process is spared them.
  spec.tie_to_caller = options.user_hooks;
  auto r = proc::run(spec);
  if (!r) return Err(run_failure(r, program));
  if (r->timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count();
    return Err("git " + (args.empty() ? std::string() : args.front()) + " did not finish in " +
               std::to_string(seconds) + " s and was stopped");
  }
  return std::move(*r);
}

}  // namespace

Result<GitOutput> run_git(const fs::path& dir, const Args& args, const EnvPairs& env,
                          const std::optional<std::string>& input, const RunOptions& options) {
  QV_TRY(proc::Output r, run_git_raw(dir, args, env, input, options));
  GitOutput out;
  out.out = utf8_lossy(r.out);
  out.err = std::string(trim_ascii(utf8_lossy(r.err)));
  if (r.signal == 0) out.code = r.exit_code;
  out.ok = r.success();
  return out;
}

Result<std::string> git_text_env(const fs::path& dir, const Args& args, const EnvPairs& env,
                                 const RunOptions& options) {
  QV_TRY(GitOutput out, run_git(dir, args, env, std::nullopt, options));
  if (!out.ok) return Err(git_error_message(out.err, args));
  return std::move(out.out);
}

Result<std::string> git_bytes(const fs::path& dir, const Args& args, const EnvPairs& env,
                              const RunOptions& options) {
  QV_TRY(proc::Output r, run_git_raw(dir, args, env, std::nullopt, options));
  if (!r.success()) return Err(git_error_message(trim_ascii(utf8_lossy(r.err)), args));
  return std::move(r.out);
}

Result<std::string> git_bytes_input(const fs::path& dir, const Args& args, const std::string& input,
                                    const EnvPairs& env) {
  QV_TRY(proc::Output r, run_git_raw(dir, args, env, input, {}));
  if (!r.success()) return Err(git_error_message(trim_ascii(utf8_lossy(r.err)), args));
  return std::move(r.out);
}

Args merge_driver_overrides(const fs::path& dir) {
  Args out;
  auto listed =
      git_text(dir, {"config", "-z", "--name-only", "--get-regexp", R"(^merge\..*\.driver$)"});
  if (!listed) return out;  // none configured: git answers 1
  for (auto name : split_nonempty(*listed, '\0')) {
    out.push_back("-c");
    out.push_back(std::string(name) + "=false");
  }
  return out;
}

Result<std::string> git_text(const fs::path& dir, const Args& args) {
  return git_text_env(dir, args, {});
}

namespace {

std::optional<std::string> trimmed_text(const fs::path& dir, const Args& args) {
  auto out = git_text(dir, args);
  if (!out) return std::nullopt;
  std::string_view t = trim_ascii(*out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> git_top_level(const fs::path& dir) {
  return trimmed_text(dir, {"rev-parse", "--show-toplevel"});
}

std::optional<std::string> head_commit(const fs::path& dir) {
  return trimmed_text(dir, {"rev-parse", "--verify", "-q", "HEAD"});
}

std::optional<fs::path> git_path(const fs::path& dir, const std::string& name) {
  auto text = trimmed_text(dir, {"rev-parse", "--git-path", name});
  if (!text) return std::nullopt;
  fs::path p(*text);
  return p.is_absolute() ? p : dir / p;
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string stat_signature(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string settled_signature(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "gone";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (st.st_mtim.tv_sec + 2 >= now.tv_sec) return {};
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_mode);
}

bool copy_index_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path fresh = to;
  fresh += ".new";
  if (!fs::copy_file(from, fresh, fs::copy_options::overwrite_existing, ec)) return false;
  auto when = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(fresh, when, ec);
  if (!ec) fs::rename(fresh, to, ec);
  if (ec) fs::remove(fresh, ec);
  return !ec;
}

std::vector<std::string> link_excludes(const fs::path& dir, const std::vector<std::string>& links) {
  std::vector<std::string> out;
  for (const auto& name : links)
    if (!git_text(dir, {"check-ignore", "-q", "--", name})) out.push_back(":!" + name);
  return out;
}

Status git_with_pathspecs(const fs::path& dir, const Args& args,
                          const std::vector<std::string>& paths, const EnvPairs& env) {
  if (paths.empty()) return {};
  Args full = args;
  full.push_back("--pathspec-from-file=-");
  full.push_back("--pathspec-file-nul");
  full.push_back("--");
  std::string input;
  for (const auto& p : paths) {
    input += literal_pathspec(p);
    input.push_back('\0');
  }
  QV_TRY(GitOutput out, run_git(dir, full, env, input));
  if (!out.ok) return Err(git_error_message(out.err, args));
  return {};
}

}  // namespace qv::git
