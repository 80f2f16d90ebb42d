// The last six steps of the scan: junk, duplicate and loose files at the
// root (with operations), then committed build output, very large tracked
// files and a missing repository (advice only).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/files.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "map/model.h"
#include "organizer/names.h"
#include "organizer/paths.h"
#include "organizer/scan.h"
#include "walk/walk.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxReferenceEntries = 20'001;
constexpr uint64_t kMaxReferenceFile = 1'000'000;
constexpr uint64_t kLargeFile = 25'000'000;
constexpr size_t kMaxLargeFiles = 5;

constexpr std::array<std::string_view, 7> kJunkNames{
    ".ds_store",      "thumbs.db",      "desktop.ini",   "npm-debug.log",
    "yarn-error.log", "yarn-debug.log", "pnpm-debug.log"};
constexpr std::array<std::string_view, 6> kJunkExtensions{"log", "tmp", "bak",
                                                          "old", "swp", "orig"};
constexpr std::array<std::string_view, 12> kMediaExtensions{
    "png", "jpg", "jpeg", "gif", "webp", "bmp", "mp4", "mov", "webm", "psd", "fig", "sketch"};
constexpr std::array<std::string_view, 9> kDocumentExtensions{"md",  "txt", "pdf",  "doc", "docx",
                                                              "rtf", "csv", "pptx", "xlsx"};
// Documents that stay at the root. Besides the usual project documents:
// files that tools look for there by name, which nothing in the project
// need mention (CMake's build file, the license names that license
// detection and packagers read, the change notes of GNU and Python
// packaging, a platform's runtime.txt).
constexpr std::array<std::string_view, 25> kKeptStems{
    "readme",  "changelog",  "license", "licence",   "contributing", "code_of_conduct", "security",
    "agents",  "claude",     "gemini",  "notice",    "authors",      "requirements",    "robots",
    "llms",    "cmakelists", "copying", "copyright", "unlicense",    "patents",         "news",
    "history", "changes",    "install", "runtime"};
constexpr std::array<std::string_view, 5> kBuildFolders{"node_modules/", "dist/", "target/",
                                                        "__pycache__/", ".venv/"};

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Text after the last ".", empty when there is none.
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string counted(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool is_link(const fs::path& p) {
  auto st = lstat_of(p);
  return st && S_ISLNK(st->st_mode);
}

uint32_t capped(size_t n, uint32_t each, uint32_t cap) {
  return static_cast<uint32_t>(std::min<size_t>(n * each, cap));
}

// A name that an operation reaches as it is: the page carries text, so
// it must be UTF-8, and operations take "\\" for a folder separator (as
// paths from other systems need), so it must hold none.
bool named_as_is(std::string_view name) {
  return is_valid_utf8(name) && name.find('\\') == std::string_view::npos;
}

Op bin_op(ScanData& d, const std::string& name, std::string reason, uint64_t bytes) {
  Op op;
  op.kind = OpKind::kBin;
  op.id = d.next_id("bin");
  op.path = utf8_lossy(name);
  op.reason = std::move(reason);
  op.bytes = bytes;
  return op;
}

// Each folder on the way to `folder` (a project path) is a folder, links
// followed, or is not there yet.
bool folders_or_nothing(const fs::path& root, std::string_view folder) {
  fs::path at = root;
  for (std::string_view part : split_nonempty(folder, '/')) {
    at /= std::string(part);
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return !lstat_of(at);
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool is_image_candidate(std::string_view name) {
  if (!one_of(ascii_lower(extension_of(name)), kMediaExtensions)) return false;
  std::string stem = ascii_lower(stem_of(name));
  return !starts_with(stem, "favicon") && !starts_with(stem, "icon");
}

bool is_document_candidate(std::string_view name) {
  if (!one_of(ascii_lower(extension_of(name)), kDocumentExtensions)) return false;
  if (starts_with(name, ".")) return false;
  std::string stem = ascii_lower(stem_of(name));
  return std::none_of(kKeptStems.begin(), kKeptStems.end(),
                      [&](std::string_view kept) { return starts_with(stem, kept); });
}

std::string image_target(std::string_view name) {
  std::string stem = ascii_lower(stem_of(name));
  for (std::string_view prefix : {"screenshot", "screen shot", "capture"})
    if (starts_with(stem, prefix)) return "docs/screenshots";
  return "docs/assets";
}

// The name as a link in Markdown or HTML may write it: percent-encoded
// with upper- or lower-case hex digits, every byte but letters, digits and
// "-._~", or as the page's encoders leave more of it as it is (the marks
// "!*'()", and also ";,?:@&=+$#"). Empty when the name needs no encoding.
std::vector<std::string> encoded_forms(std::string_view name) {
  auto unreserved = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  if (std::all_of(name.begin(), name.end(), [&](char c) { return unreserved(c); })) return {};
  struct Form {
    const char* digits;
    std::string_view kept;  // besides the unreserved characters
  };
  constexpr Form kForms[] = {{"0123456789ABCDEF", ""},
                             {"0123456789abcdef", ""},
                             {"0123456789ABCDEF", "!*'()"},
                             {"0123456789ABCDEF", "!*'();,?:@&=+$#"}};
  std::vector<std::string> out;
  for (const Form& form : kForms) {
    std::string encoded;
    for (char ch : name) {
      auto c = static_cast<unsigned char>(ch);
      if (unreserved(c) || form.kept.find(ch) != std::string_view::npos) {
        encoded += ch;
      } else {
        encoded += '%';
        encoded += form.digits[c >> 4];
        encoded += form.digits[c & 15];
      }
    }
    if (std::find(out.begin(), out.end(), encoded) == out.end()) out.push_back(std::move(encoded));
  }
  return out;
}

// A path as one word of a POSIX shell's command line: as it is when no
// shell reads anything into it, else in single quotes, or in $'...' with
// escapes when it holds control characters or bytes that are not UTF-8
// (text shows neither as they are). A leading "-" gets "./", so that the
// word is never taken for an option.
std::string shell_word(std::string_view path) {
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./@+:,-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string word = starts_with(path, "-") ? "./" + std::string(path) : std::string(path);
  if (std::all_of(word.begin(), word.end(), [&](char c) { return plain(c); })) return word;
  const bool escaped = !is_valid_utf8(word) || std::any_of(word.begin(), word.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (!escaped) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "$'";
  for (size_t i = 0; i < word.size();) {
    const size_t valid = utf8_sequence_length(word, i);
    const auto c = static_cast<unsigned char>(word[i]);
    if (valid > 1) {
      out.append(word, i, valid);
      i += valid;
      continue;
    }
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '\'' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "'";
}

struct References {
  std::vector<bool> referenced;
  // The walk stopped at its limit with some candidate still unreferenced:
  // for those nothing is known.
  bool cut = false;
};

// Marks every candidate named in some text file of the project, hidden
// folders (.github and the like) included. One walk, bounded in entries and
// file size, that stops once all are referenced.
References referenced_names(const fs::path& root, const std::vector<std::string>& names) {
  References r{std::vector<bool>(names.size(), false), false};
  std::vector<std::vector<std::string>> encoded;
  for (const std::string& name : names) encoded.push_back(encoded_forms(name));
  auto mentions = [&](std::string_view text, size_t i) {
    if (text.find(names[i]) != std::string_view::npos) return true;
    return std::any_of(encoded[i].begin(), encoded[i].end(), [&](const std::string& form) {
      return text.find(form) != std::string_view::npos;
    });
  };
  size_t left = names.size();
  size_t counted = 1;  // the root folder itself
  walk::Options options;
  options.parent_ignores = true;
  options.skip_hidden = false;
  options.filter = [](const walk::Entry& e) {
    return !(e.type == walk::EntryType::kDir && is_skipped_dir_name(e.name)) && e.name != ".git";
  };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (left == 0) return false;
    if (counted >= kMaxReferenceEntries) {
      r.cut = true;
      return false;
    }
    ++counted;
    if (e.type == walk::EntryType::kSymlink) {
      // A link names its target: the target must stay where it points.
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path, ec).string();
      for (size_t i = 0; !ec && i < names.size(); ++i) {
        if (r.referenced[i] || target.find(names[i]) == std::string::npos) continue;
        r.referenced[i] = true;
        --left;
      }
      return left > 0;
    }
    if (e.type != walk::EntryType::kFile) return true;
    if (one_of(ascii_lower(extension_of(e.rel)), kMediaExtensions)) return true;
    auto text = read_regular_file(e.path, kMaxReferenceFile);
    if (!text || !is_valid_utf8(*text)) return true;
    for (size_t i = 0; i < names.size(); ++i) {
      if (r.referenced[i] || e.name == names[i]) continue;
      if (mentions(*text, i)) {
        r.referenced[i] = true;
        --left;
      }
    }
    return left > 0;
  });
  return r;
}

}  // namespace

bool looks_like_copy(std::string_view name) {
  const std::string stem = ascii_lower(stem_of(name));
  if (stem.size() < 4) return false;
  return ends_with(stem, " (1)") || ends_with(stem, " (2)") || ends_with(stem, " - copy") ||
         (stem.size() >= 8 && starts_with(stem, "copy of ")) || ends_with(stem, "_copy") ||
         ends_with(stem, " copy");
}

void find_junk(ScanData& d) {
  std::vector<std::string> ids;
  for (const RootEntry& e : d.entries) {
    // No operation is proposed that could only fail or reach another file.
    if (e.is_dir || !named_as_is(e.name)) continue;
    const std::string lower = ascii_lower(e.name);
    bool junk = one_of(lower, kJunkNames) || one_of(extension_of(lower), kJunkExtensions) ||
                ends_with(e.name, "~");
    if (!junk) continue;
    auto st = stat_of(d.path_of(e.name));
    Op op = bin_op(d, e.name, "Log, temp or OS file", st ? static_cast<uint64_t>(st->st_size) : 0);
    ids.push_back(op.id);
    d.binned.insert(op.path);
    d.ops.push_back(std::move(op));
  }
  if (ids.empty()) return;
  Finding f;
  f.id = "junk";
  f.severity = "info";
  f.title = counted(ids.size(), "junk file", "junk files") + " at the root";
  f.detail = "Logs, temp and OS files. Moved to the Quorvallen bin, not deleted.";
  f.weight = capped(ids.size(), 2, 10);
  f.ops = std::move(ids);
  d.findings.push_back(std::move(f));
}

void find_duplicates(ScanData& d) {
  // Groups of root files by size, in the order their sizes first appear.
  std::vector<uint64_t> sizes;
  std::map<uint64_t, std::vector<const RootEntry*>> groups;
  for (const RootEntry& e : d.entries) {
    if (e.is_dir) continue;
    // A link is no copy: it takes no room, and the file it names must stay.
    auto st = lstat_of(d.path_of(e.name));
    if (!st || !S_ISREG(st->st_mode) || st->st_size == 0) continue;
    auto size = static_cast<uint64_t>(st->st_size);
    auto& group = groups[size];
    if (group.empty()) sizes.push_back(size);
    group.push_back(&e);
  }
  std::vector<std::string> ids;
  for (uint64_t size : sizes) {
    const auto& group = groups[size];
    if (group.size() < 2) continue;
    for (const RootEntry* copy : group) {
      if (!looks_like_copy(copy->name) || !named_as_is(copy->name)) continue;
      for (const RootEntry* original : group) {
        if (original->name == copy->name || looks_like_copy(original->name)) continue;
        if (!same_file_contents(d.path_of(copy->name), d.path_of(original->name))) continue;
        Op op = bin_op(d, copy->name, "Identical copy of another file", size);
        ids.push_back(op.id);
        d.binned.insert(op.path);
        d.ops.push_back(std::move(op));
        break;
      }
    }
  }
  if (ids.empty()) return;
  Finding f;
  f.id = "dupes";
  f.severity = "info";
  f.title = counted(ids.size(), "duplicate file", "duplicate files");
  f.detail = "Byte-for-byte copies with names like \"(1)\" or \"- Copy\".";
  f.weight = capped(ids.size(), 3, 9);
  f.ops = std::move(ids);
  d.findings.push_back(std::move(f));
}

void find_loose_files(ScanData& d) {
  std::vector<std::string> candidates;
  std::vector<bool> is_image;
  for (bool images : {true, false})
    for (const RootEntry& e : d.entries) {
      if (e.is_dir || !named_as_is(e.name) || d.binned.count(e.name)) continue;
      // A link placed at the root points from there; moved down it would
      // point at nothing.
      if (is_link(d.path_of(e.name))) continue;
      if (images ? is_image_candidate(e.name) : is_document_candidate(e.name)) {
        candidates.push_back(e.name);
        is_image.push_back(images);
      }
    }
  if (candidates.empty()) return;

  const fs::path root(d.root);
  const References refs = referenced_names(root, candidates);
  auto paths = ProjectPaths::open(d.root);
  std::vector<std::string> kept, ids;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& name = candidates[i];
    if (refs.referenced[i]) {
      kept.push_back(name);
      continue;
    }
    const std::string folder = is_image[i] ? image_target(name) : std::string("docs");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / folder / candidates[i], ec))) continue;
    // A target folder that is a file, or a link out of the project, takes
    // no move: the operation could only fail.
    if (!paths || !paths->entry(folder + "/" + name) || !folders_or_nothing(root, folder)) continue;
    Op op;
    op.kind = OpKind::kMove;
    op.id = d.next_id("move");
    op.from = name;
    op.to = folder + "/" + name;
    op.reason = refs.cut ? "No reference found in the part of the project searched"
                         : "Not referenced by any file";
    ids.push_back(op.id);
    d.ops.push_back(std::move(op));
  }
  if (ids.empty()) return;
  Finding f;
  f.id = "loose";
  f.severity = "info";
  f.title = counted(ids.size(), "loose file", "loose files") + " at the root";
  if (refs.cut)
    f.detail =
        "Screenshots and documents go under docs/. The search for references stopped after "
        "20,001 entries, so a link to them further in may break." +
        (kept.empty() ? std::string()
                      : " Kept in place because something links to them: " + join(kept, ", "));
  else if (kept.empty())
    f.detail =
        "Screenshots and documents go under docs/. Nothing references them, so nothing breaks.";
  else
    f.detail = "Moving only unreferenced files. Kept in place because something links to them: " +
               join(kept, ", ");
  f.weight = capped(ids.size(), 2, 12);
  f.ops = std::move(ids);
  d.findings.push_back(std::move(f));
}

void find_build_output(ScanData& d) {
  // The tracked folders by their paths from the root, for each kind of
  // build output: "git rm" at the root finds web/dist, never a bare dist.
  std::vector<std::vector<std::string>> places(kBuildFolders.size());
  std::set<std::string> seen;
  for (const std::string& path : d.tracked) {
    for (size_t i = 0; i < kBuildFolders.size(); ++i) {
      const std::string_view folder = kBuildFolders[i];
      size_t at = starts_with(path, folder) ? 0 : path.find("/" + std::string(folder));
      if (at == std::string::npos) continue;
      if (at > 0) ++at;  // past the "/"
      std::string place = path.substr(0, at + folder.size() - 1);
      if (seen.insert(place).second) places[i].push_back(std::move(place));
      break;
    }
  }
  // A folder inside another one listed goes with it.
  auto covered = [&](const std::string& place) {
    for (size_t slash = place.find('/'); slash != std::string::npos;
         slash = place.find('/', slash + 1))
      if (seen.count(place.substr(0, slash))) return true;
    return false;
  };
  std::vector<std::string> folders, words;
  for (size_t i = 0; i < kBuildFolders.size(); ++i) {
    if (places[i].empty()) continue;
    folders.emplace_back(kBuildFolders[i]);
    for (const std::string& place : places[i])
      if (!covered(place)) words.push_back(shell_word(place));
  }
  if (folders.empty()) return;
  Finding f;
  f.id = "builds";
  f.severity = "warn";
  f.title = "Build output is committed";
  f.detail = join(folders, ", ") +
             " tracked in git. After the .gitignore fix, run: git rm -r --cached " +
             join(words, " ");
  f.weight = 10;
  d.findings.push_back(std::move(f));
}

// Of `paths`, those that git's attributes give the LFS filter: git keeps
// only a pointer to them already. One git run; none when git cannot tell.
std::set<std::string> kept_by_lfs(const ScanData& d, const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& p : paths) {
    input += p;
    input.push_back('\0');
  }
  std::set<std::string> out;
  auto run = git::run_git(fs::path(d.root), {"check-attr", "-z", "--stdin", "filter"}, {}, input);
  if (!run || !run->ok) return out;
  // Records of three fields: path, attribute, value.
  std::vector<std::string_view> fields = split_nonempty(run->out, '\0');
  for (size_t i = 0; i + 2 < fields.size(); i += 3)
    if (fields[i + 2] == "lfs") out.emplace(fields[i]);
  return out;
}

void find_large_files(ScanData& d) {
  std::vector<std::string> large;
  std::vector<std::string> pending;  // large, not yet asked about LFS
  auto settle = [&] {
    const std::set<std::string> lfs = kept_by_lfs(d, pending);
    for (const std::string& path : pending)
      if (!lfs.count(path) && large.size() < kMaxLargeFiles) large.push_back(utf8_lossy(path));
    pending.clear();
  };
  for (const std::string& path : d.tracked) {
    // A tracked link is stored as its target's name, however large the
    // target.
    auto st = lstat_of(d.path_of(path));
    if (st && S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) > kLargeFile)
      pending.push_back(path);
    if (large.size() + pending.size() == kMaxLargeFiles) settle();
    if (large.size() == kMaxLargeFiles) break;
  }
  if (!pending.empty()) settle();
  if (large.empty()) return;
  Finding f;
  f.id = "big";
  f.severity = "warn";
  f.title = counted(large.size(), "very large file", "very large files") + " in git";
  f.detail = join(large, ", ") + " — consider Git LFS.";
  f.weight = 5;
  d.findings.push_back(std::move(f));
}

void find_no_git(ScanData& d) {
  if (d.git) return;
  Finding f;
  f.id = "nogit";
  f.severity = "warn";
  f.title = "Not a git repository";
  f.detail = "No history, no undo for agent changes. Run: git init";
  f.weight = 10;
  d.findings.push_back(std::move(f));
}

}  // namespace qv::organizer
