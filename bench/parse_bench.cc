// Per-file parse speed on one thread over a corpus of real source files.
//
//   parse_bench [folder...]
//
// Without folders it reads ui/node_modules and third_party/node_modules
// (relative to the working folder, so run it from the repository) and the
// Python standard library under /usr/lib/python3*. Files are read into memory
// first; only the parse is timed. Prints MB/s and files/s per language and
// in total; prints a note and exits 0 when no corpus is found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "map/parse.h"

namespace fs = std::filesystem;
using qv::SourceLanguage;

namespace {

constexpr uintmax_t kMaxFileBytes = 1'000'000;       // the map skips larger files
constexpr uintmax_t kMaxLanguageBytes = 64'000'000;  // keep one run short

std::optional<SourceLanguage> language_of(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == ".ts" || ext == ".mts" || ext == ".cts") return SourceLanguage::kTypeScript;
  if (ext == ".tsx") return SourceLanguage::kTsx;
  if (ext == ".js" || ext == ".mjs" || ext == ".cjs" || ext == ".jsx")
    return SourceLanguage::kJavaScript;
  if (ext == ".py") return SourceLanguage::kPython;
  if (ext == ".rs") return SourceLanguage::kRust;
  return std::nullopt;
}

const char* name_of(SourceLanguage l) {
  static const char* names[] = {"typescript", "tsx", "javascript", "python", "rust"};
  return names[static_cast<size_t>(l)];
}

struct Source {
  SourceLanguage lang;
  std::string text;
};

void collect(const fs::path& dir, std::vector<Source>& out, uintmax_t (&bytes)[5]) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto lang = language_of(it->path());
    if (!lang) continue;
    const uintmax_t size = it->file_size(ec);
    auto& total = bytes[static_cast<size_t>(*lang)];
    if (ec || size > kMaxFileBytes || total + size > kMaxLanguageBytes) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    total += size;
    out.push_back({*lang, qv::utf8_lossy(ss.str())});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) dirs.emplace_back(argv[i]);
  if (dirs.empty()) {
    dirs = {"ui/node_modules", "third_party/node_modules"};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("python3")) dirs.push_back(e.path());
    }
  }
  std::vector<Source> corpus;
  uintmax_t bytes[5] = {};
  for (const auto& d : dirs) {
    if (fs::is_directory(d)) collect(d, corpus, bytes);
  }
  if (corpus.empty()) {
    std::printf("parse_bench: no source files found; pass corpus folders as arguments\n");
    return 0;
  }

  struct Tally {
    double seconds = 0;
    uintmax_t bytes = 0, files = 0, symbols = 0;
  } tally[5], total;
  for (const auto& s : corpus) {
    const auto t0 = std::chrono::steady_clock::now();
    const qv::ParsedFile f = qv::parse_source_file(s.text, s.lang);
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto& t = tally[static_cast<size_t>(s.lang)];
    t.seconds += dt;
    t.bytes += s.text.size();
    t.files += 1;
    t.symbols += f.symbols.size();
  }
  std::printf("%-11s %8s %9s %9s %10s %9s\n", "language", "files", "MB", "MB/s", "files/s",
              "symbols");
  auto row = [](const char* name, const Tally& t) {
    std::printf("%-11s %8ju %9.1f %9.1f %10.0f %9ju\n", name, t.files, t.bytes / 1e6,
                t.bytes / 1e6 / t.seconds, t.files / t.seconds, t.symbols);
  };
  for (size_t l = 0; l < 5; ++l) {
    if (tally[l].files == 0) continue;
    row(name_of(static_cast<SourceLanguage>(l)), tally[l]);
    total.seconds += tally[l].seconds;
    total.bytes += tally[l].bytes;
    total.files += tally[l].files;
    total.symbols += tally[l].symbols;
  }
  row("total", total);
  return 0;
}
