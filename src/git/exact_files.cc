#include "git/exact_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"

namespace qv::git {

namespace {

// The attributes under which `git add` may store other bytes than the
// file's own.
const Args kConvertingAttributes = {"text",  "eol",    "crlf",
                                    "ident", "filter", "working-tree-encoding"};

struct IndexEntry {
  std::string mode, id, path;
};

// Stage-0 regular files of `ls-files -s -z`: "{mode} {id} {stage}\t{path}".
std::vector<IndexEntry> regular_files(std::string_view listed) {
  std::vector<IndexEntry> out;
  for (auto rec : split_nonempty(listed, '\0')) {
    size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) continue;
    auto fields = split_nonempty(rec.substr(0, tab), ' ');
    if (fields.size() != 3 || fields[2] != "0") continue;
    if (fields[0] != "100644" && fields[0] != "100755") continue;
    out.push_back(
        {std::string(fields[0]), std::string(fields[1]), std::string(rec.substr(tab + 1))});
  }
  return out;
}

// What decides which files convert: the attributes files and the line-ending
// setting. Empty when nothing can convert a file's bytes.
struct Conversion {
  std::string sources;      // a signature of everything below
  bool every_file = false;  // core.autocrlf converts text files without attributes
};

std::string home_config(const char* rel) {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/git/" + rel;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/git/" + rel;
  return {};
}

Conversion conversion_of(const fs::path& folder, const EnvPairs& env) {
  // Three questions to git at once: a snapshot of a quiet work tree is
  // mostly these.
  auto config = std::async(std::launch::async, [&] {
    return git_bytes(folder,
                     {"config", "-z", "--get-regexp", R"(^core\.(autocrlf|attributesfile)$)"});
  });
  auto info = std::async(std::launch::async, [&] { return git_path(folder, "info/attributes"); });
  // The attributes files in the work tree, listed from the index the
  // snapshot just filled.
  auto listed = git_bytes(
      folder, {"ls-files", "-s", "-z", "--", ":(glob).gitattributes", ":(glob)**/.gitattributes"},
      env);
  Conversion c;
  std::string attributes_file = home_config("attributes");
  if (auto out = config.get()) {
    for (auto rec : split_nonempty(*out, '\0')) {
      size_t nl = rec.find('\n');
      std::string_view key = rec.substr(0, nl);
      std::string_view value = nl == std::string_view::npos ? "" : rec.substr(nl + 1);
      if (key == "core.autocrlf") {
        c.every_file =
            value == "true" || value == "input" || value == "yes" || value == "on" || value == "1";
      } else {
        attributes_file = std::string(value);
        if (attributes_file.starts_with("~/"))
          if (const char* home = std::getenv("HOME"))
            attributes_file = home + attributes_file.substr(1);
      }
    }
  }
  if (c.every_file) c.sources = "autocrlf;";
  if (listed)
    for (auto rec : split_nonempty(*listed, '\0')) c.sources.append(rec) += ';';
  std::vector<fs::path> outside = {fs::path(attributes_file)};
  if (auto path = info.get()) outside.push_back(*path);
  if (!std::getenv("GIT_ATTR_NOSYSTEM")) outside.emplace_back("/etc/gitattributes");
  for (const auto& p : outside) {
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || st.st_size == 0) continue;
    c.sources += p.string() + "=" + stat_signature(p) + ";";
  }
  return c;
}

// What was learnt of one work tree: which paths convert (valid while the
// attribute sources stay the same) and the blob of each converting file's
// own bytes, by the file's signature and the blob git stored for it.
struct ExactCache {
  std::mutex mu;  // held for a whole write_exact_tree of the work tree
  std::string sources;
  std::unordered_map<std::string, bool> converts;
  // The index's regular files, by the index file's signature.
  std::string index_sig;
  std::vector<IndexEntry> files;
  struct Own {
    std::string sig, stored, own;
  };
  std::unordered_map<std::string, Own> own;
};

std::mutex caches_mu;
// Never destroyed: a snapshot on a pool thread may still use it while the
// process ends.
std::unordered_map<std::string, std::unique_ptr<ExactCache>>& caches() {
  static auto& m = *new std::unordered_map<std::string, std::unique_ptr<ExactCache>>;
  return m;
}

ExactCache& cache_of(const fs::path& folder) {
  std::lock_guard lock(caches_mu);
  auto& slot = caches()[folder.string()];
  if (!slot) slot = std::make_unique<ExactCache>();
  return *slot;
}

// Of `paths`, those with a converting attribute (set, or a value; not unset
// or unspecified), from one check-attr run.
Result<std::unordered_map<std::string, bool>> converting(const fs::path& folder,
                                                         const EnvPairs& env,
                                                         const std::vector<std::string>& paths) {
  std::unordered_map<std::string, bool> out;
  if (paths.empty()) return out;
  std::string input;
  for (const auto& p : paths) input.append(p) += '\0';
  Args args = {"check-attr", "-z", "--stdin"};
  args.insert(args.end(), kConvertingAttributes.begin(), kConvertingAttributes.end());
  QV_TRY(std::string listed, git_bytes_input(folder, args, input, env));
  // path NUL attribute NUL value NUL, for every path and attribute.
  auto parts = split_nonempty(listed, '\0');
  for (const auto& p : paths) out[p] = false;
  for (size_t i = 0; i + 2 < parts.size(); i += 3) {
    std::string_view value = parts[i + 2];
    if (value != "unspecified" && value != "unset") out[std::string(parts[i])] = true;
  }
  return out;
}

// A path for `hash-object --stdin-paths`, which reads one a line and
// unquotes a line that begins with a double quote.
std::string stdin_path_line(const std::string& path) {
  if (path.find('\n') == std::string::npos && !path.starts_with('"')) return path + "\n";
  std::string q = "\"";
  for (unsigned char c : path) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char oct[5];
      std::snprintf(oct, sizeof oct, "\\%03o", c);
      q += oct;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"\n";
}

// The blobs of the files' own bytes, written to the repository; none for a
// file that could not be read.
std::vector<std::optional<std::string>> hash_own_bytes(const fs::path& folder,
                                                       const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> ids(paths.size());
  auto run = [&](size_t from, size_t to) -> bool {
    std::string input;
    for (size_t i = from; i < to; ++i) input += stdin_path_line(paths[i]);
    auto out =
        git_bytes_input(folder, {"hash-object", "-w", "--no-filters", "--stdin-paths"}, input);
    if (!out) return false;
    auto lines = split_nonempty(*out, '\n');
    if (lines.size() != to - from) return false;
    for (size_t i = from; i < to; ++i) ids[i] = std::string(trim_ascii(lines[i - from]));
    return true;
  };
  // One run for all; when a file went away meanwhile, one run each.
  if (!run(0, paths.size()))
    for (size_t i = 0; i < paths.size(); ++i) (void)run(i, i + 1);
  return ids;
}

std::string index_file_of(const EnvPairs& env) {
  for (const auto& [name, value] : env)
    if (name == "GIT_INDEX_FILE") return value;
  return {};
}

// The index entries whose stored blob differs from the file's own bytes,
// with the blob of those bytes.
Result<std::vector<IndexEntry>> own_bytes_differ(const fs::path& folder, const EnvPairs& env,
                                                 const Conversion& conversion, ExactCache& cache) {
  const std::string index_sig = stat_signature(index_file_of(env));
  if (index_sig.empty() || index_sig != cache.index_sig) {
    QV_TRY(std::string listed, git_bytes(folder, {"ls-files", "-s", "-z"}, env));
    cache.files = regular_files(listed);
    cache.index_sig = index_sig;
  }
  const std::vector<IndexEntry>& files = cache.files;

  if (cache.sources != conversion.sources) {
    cache.sources = conversion.sources;
    cache.converts.clear();
  }
  std::unordered_map<std::string, bool> converts;
  std::vector<std::string> unknown;
  for (const auto& f : files) {
    if (conversion.every_file) {
      converts[f.path] = true;
    } else if (auto it = cache.converts.find(f.path); it != cache.converts.end()) {
      converts.insert(*it);
    } else {
      unknown.push_back(f.path);
    }
  }
  QV_TRY(auto checked, converting(folder, env, unknown));
  converts.merge(checked);
  cache.converts = converts;

  std::unordered_map<std::string, ExactCache::Own> own;
  std::vector<std::string> to_hash, sigs;
  std::vector<const IndexEntry*> hashed_for;
  std::vector<IndexEntry> differ;
  for (const auto& f : files) {
    if (!converts[f.path]) continue;
    std::string sig = settled_signature(folder / f.path);
    if (sig == "gone") continue;
    if (auto it = cache.own.find(f.path); !sig.empty() && it != cache.own.end() &&
                                          it->second.sig == sig && it->second.stored == f.id) {
      own.insert(*it);
      if (it->second.own != f.id) differ.push_back({f.mode, it->second.own, f.path});
      continue;
    }
    struct stat st {};
    if (::lstat((folder / f.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    to_hash.push_back(f.path);
    sigs.push_back(std::move(sig));
    hashed_for.push_back(&f);
  }
  auto ids = hash_own_bytes(folder, to_hash);
  for (size_t i = 0; i < to_hash.size(); ++i) {
    if (!ids[i]) continue;
    const IndexEntry& f = *hashed_for[i];
    if (!sigs[i].empty()) own[f.path] = {sigs[i], f.id, *ids[i]};
    if (*ids[i] != f.id) differ.push_back({f.mode, *ids[i], f.path});
  }
  cache.own = std::move(own);
  return differ;
}

}  // namespace

Result<std::string> write_exact_tree(const fs::path& folder, const EnvPairs& index_env,
                                     const fs::path& scratch) {
  auto write_tree = [&](const EnvPairs& env) -> Result<std::string> {
    QV_TRY(std::string tree, git_text_env(folder, {"write-tree"}, env));
    return std::string(trim_ascii(tree));
  };
  const Conversion conversion = conversion_of(folder, index_env);
  if (conversion.sources.empty()) return write_tree(index_env);

  ExactCache& cache = cache_of(folder);
  std::lock_guard lock(cache.mu);
  QV_TRY(std::vector<IndexEntry> differ, own_bytes_differ(folder, index_env, conversion, cache));
  if (differ.empty()) return write_tree(index_env);

  // The snapshot's own index keeps git's blobs (and its cached stats); the
  // tree is written from a copy that holds the files' own bytes.
  static std::atomic<uint64_t> sequence{0};
  const fs::path copy = scratch / ("exact-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(sequence.fetch_add(1)) + ".index");
  const std::string index = index_file_of(index_env);
  std::error_code ec;
  if (index.empty() || !fs::copy_file(index, copy, fs::copy_options::overwrite_existing, ec))
    return Err("Could not copy the snapshot's index");
  EnvPairs env = {{"GIT_INDEX_FILE", copy.string()}};
  std::string info;
  for (const auto& f : differ) info += f.mode + " " + f.id + "\t" + f.path + '\0';
  auto updated = git_bytes_input(folder, {"update-index", "-z", "--index-info"}, info, env);
  auto tree = updated ? write_tree(env) : Result<std::string>(Err(updated.error()));
  fs::remove(copy, ec);
  return tree;
}

namespace {

// No component that climbs out, names the git folder or is empty.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (auto part : split_nonempty(path, '/')) {
    if (part == "." || part == ".." || part == ".git") return false;
  }
  return path.find("//") == std::string_view::npos && !path.ends_with('/');
}

// Makes the folders above `rel` as real folders; fails on a link or a file
// in the way, so nothing is ever written through a link.
Status make_parents(const fs::path& top, std::string_view rel) {
  fs::path dir = top;
  auto parts = split_nonempty(rel, '/');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    dir /= std::string(parts[i]);
    if (::mkdir(dir.c_str(), 0777) == 0) continue;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Err("Could not write " + utf8_lossy(std::string(rel)) + ": " +
               utf8_lossy(dir.lexically_relative(top).string()) + " is in the way");
  }
  return {};
}

// The permission bits for a file that replaces `target`: the file's own when
// it is a file now (a private file stays private), with the executable bits
// the blob's mode asks for; none when nothing is there to follow.
std::optional<mode_t> kept_permissions(const fs::path& target, const std::string& mode) {
  struct stat st {};
  if (mode == "120000" || ::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  mode_t bits = st.st_mode & 0777;
  if (mode != "100755") return bits & ~mode_t{0111};
  if ((bits & 0111) == 0) bits |= (bits & 0444) >> 2;
  return bits;
}

// Writes `bytes` as a new file or link at `tmp`; an errno on failure.
int create_entry(const fs::path& tmp, const std::string& mode, std::string_view bytes,
                 std::optional<mode_t> permissions) {
  if (mode == "120000") return ::symlink(std::string(bytes).c_str(), tmp.c_str()) == 0 ? 0 : errno;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               permissions        ? *permissions & 0600
               : mode == "100755" ? 0777
                                  : 0666));
  if (!fd) return errno;
  if (permissions && ::fchmod(fd.get(), *permissions) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::unlink(tmp.c_str());
      return err;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Most bytes of blobs read from git at once.
constexpr uint64_t kBatchBytes = 64ull << 20;

struct Sized {
  const BlobFile* file;
  uint64_t size;
};

Result<std::vector<Sized>> sizes_of(const fs::path& top, const std::vector<BlobFile>& files) {
  std::string input;
  for (const auto& f : files) input += f.id + "\n";
  QV_TRY(std::string out, git_bytes_input(top, {"cat-file", "--batch-check"}, input));
  auto lines = split_nonempty(out, '\n');
  if (lines.size() != files.size()) return Err("git cat-file answered out of step");
  std::vector<Sized> sized;
  for (size_t i = 0; i < files.size(); ++i) {
    auto fields = split_nonempty(lines[i], ' ');
    uint64_t size = 0;
    if (fields.size() != 3 || fields[1] != "blob" ||
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), size).ec !=
            std::errc())
      return Err("The checkpoint's copy of " + utf8_lossy(files[i].path) +
                 " is missing from the repository");
    sized.push_back({&files[i], size});
  }
  return sized;
}

// The blobs' bytes, in order, from `cat-file --batch`: a header line, the
// bytes and a line feed for each.
Result<std::vector<std::string_view>> read_blobs(const std::string& out, const Sized* from,
                                                 size_t count) {
  std::vector<std::string_view> blobs;
  std::string_view rest(out);
  for (size_t i = 0; i < count; ++i) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos || rest.size() < nl + 1 + from[i].size)
      return Err("git cat-file answered out of step");
    blobs.push_back(rest.substr(nl + 1, from[i].size));
    rest.remove_prefix(std::min(rest.size(), nl + 1 + from[i].size + 1));
  }
  return blobs;
}

}  // namespace

Status write_blobs(const fs::path& top, const std::vector<BlobFile>& files,
                   const std::function<void(size_t)>& written) {
  for (const auto& f : files)
    if (!plain_relative(f.path)) return Err("Refused to write " + utf8_lossy(f.path));
  if (files.empty()) return {};
  QV_TRY(std::vector<Sized> sized, sizes_of(top, files));

  // Files are written aside in the git folder, out of the user's sight, and
  // renamed into place; what a killed run left there goes first.
  auto aside = git_path(top, "quorvallen-restore");
  if (!aside) return Err("Could not find the repository's git folder");
  std::error_code ec;
  fs::remove_all(*aside, ec);
  QV_CHECK_OK(make_dirs(*aside, 0700));

  size_t done = 0;
  for (size_t start = 0; start < sized.size();) {
    size_t end = start;
    uint64_t bytes = 0;
    while (end < sized.size() && (end == start || bytes + sized[end].size <= kBatchBytes))
      bytes += sized[end++].size;
    std::string ids;
    for (size_t i = start; i < end; ++i) ids += sized[i].file->id + "\n";
    QV_TRY(std::string out, git_bytes_input(top, {"cat-file", "--batch"}, ids));
    QV_TRY(std::vector<std::string_view> blobs, read_blobs(out, &sized[start], end - start));
    for (size_t i = start; i < end; ++i) {
      const BlobFile& f = *sized[i].file;
      QV_CHECK_OK(make_parents(top, f.path));
      const fs::path target = top / f.path;
      fs::path tmp = *aside / std::to_string(i);
      const auto permissions = kept_permissions(target, f.mode);
      int err = create_entry(tmp, f.mode, blobs[i - start], permissions);
      if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        if (err == EXDEV) {
          // The git folder is on another file system: aside the file itself.
          tmp = target.parent_path() / ("." + target.filename().string() + ".quorvallen-restore");
          ::unlink(tmp.c_str());
          err = create_entry(tmp, f.mode, blobs[i - start], permissions);
          if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
            err = errno;
            ::unlink(tmp.c_str());
          }
        }
      }
      if (err != 0) return Err("Could not write " + utf8_lossy(f.path) + ": " + os_error(err));
      if (written) written(++done);
    }
    start = end;
  }
  fs::remove_all(*aside, ec);
  return {};
}

}  // namespace qv::git
