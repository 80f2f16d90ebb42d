// Build tool: the training run of the tree-sitter parse's profile. Built
// against instrumented copies of the library and the grammars, it parses a
// sample of real source files of the map's languages on one thread and walks
// the named nodes of each tree as the map does; the compiler then optimises
// the real library with the counts it left (cmake/parse_profile/).
//
//   parse_profile_train FOLDER...
//
// Exits non-zero when it could not parse anything, so that the build goes on
// without a profile.
#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/parse_arena.h"

extern "C" {
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
}

namespace fs = std::filesystem;

namespace {

struct Grammar {
  const char* name;
  const TSLanguage* (*language)();
  // Bytes sampled: the share of each language in the projects the map is
  // used on, JavaScript and Rust most, and few enough that the instrumented
  // run takes seconds.
  uintmax_t budget;
};

constexpr std::array<Grammar, 5> kGrammars{{
    {"typescript", tree_sitter_typescript, 2'500'000},
    {"tsx", tree_sitter_tsx, 600'000},
    {"javascript", tree_sitter_javascript, 4'500'000},
    {"python", tree_sitter_python, 1'200'000},
    {"rust", tree_sitter_rust, 3'500'000},
}};

constexpr uintmax_t kMaxFileBytes = 1'000'000;  // the map skips larger files

std::optional<size_t> grammar_of(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".ts" || ext == ".mts" || ext == ".cts") return 0;
  if (ext == ".tsx") return 1;
  if (ext == ".js" || ext == ".mjs" || ext == ".cjs" || ext == ".jsx") return 2;
  if (ext == ".py") return 3;
  if (ext == ".rs") return 4;
  return std::nullopt;
}

struct Candidate {
  fs::path path;
  uintmax_t size;
};

// Every file of the map's languages under the folders, by grammar, in path
// order so that the sample is the same from build to build.
std::array<std::vector<Candidate>, kGrammars.size()> list_sources(
    const std::vector<fs::path>& roots) {
  std::array<std::vector<Candidate>, kGrammars.size()> out;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const auto g = grammar_of(it->path());
      if (!g) continue;
      const uintmax_t size = it->file_size(ec);
      if (ec || size == 0 || size > kMaxFileBytes) continue;
      out[*g].push_back({it->path(), size});
    }
  }
  for (auto& files : out) {
    std::sort(files.begin(), files.end(),
              [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  }
  return out;
}

// Files spread evenly over the list (every n-th) up to the budget, so that
// the sample mixes the projects of every folder.
std::vector<fs::path> sample(const std::vector<Candidate>& files, uintmax_t budget) {
  uintmax_t total = 0;
  for (const auto& f : files) total += f.size;
  const size_t stride = total > budget ? static_cast<size_t>(total / budget) + 1 : 1;
  std::vector<fs::path> out;
  uintmax_t taken = 0;
  for (size_t i = 0; i < files.size() && taken < budget; i += stride) {
    out.push_back(files[i].path);
    taken += files[i].size;
  }
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Depth first over named nodes, reading what the map's handlers read.
uintmax_t walk(TSNode root) {
  uintmax_t nodes = 0;
  std::vector<TSNode> stack{root};
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    ++nodes;
    (void)ts_node_symbol(node);
    (void)ts_node_start_point(node);
    ts_tree_cursor_reset(&cursor, node);
    if (!ts_tree_cursor_goto_first_child(&cursor)) continue;
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(child) && ts_node_end_byte(child) > ts_node_start_byte(child))
        stack.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return nodes;
}

struct Tally {
  uintmax_t files = 0, bytes = 0, nodes = 0, failed = 0;
};

// Parses and walks one file inside the thread's arena, as the map does.
void train(const Grammar& grammar, const std::string& text, Tally& tally) {
  const qv::ParseArena arena;
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  if (ts_parser_set_language(parser, grammar.language())) {
    tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  }
  ts_parser_delete(parser);
  if (!tree) {
    ++tally.failed;
    return;
  }
  tally.nodes += walk(ts_tree_root_node(tree));
  if (arena.spilled()) ts_tree_delete(tree);
  ++tally.files;
  tally.bytes += text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  const auto sources = list_sources(roots);

  std::array<Tally, kGrammars.size()> tally{};
  uintmax_t parsed = 0, failed = 0;
  for (size_t g = 0; g < kGrammars.size(); ++g) {
    for (const auto& path : sample(sources[g], kGrammars[g].budget)) {
      const auto text = read_file(path);
      if (!text) continue;
      train(kGrammars[g], *text, tally[g]);
    }
    parsed += tally[g].files;
    failed += tally[g].failed;
    std::printf("parse profile: %-10s %5ju files %6.2f MB %9ju nodes\n", kGrammars[g].name,
                tally[g].files, static_cast<double>(tally[g].bytes) / 1e6, tally[g].nodes);
  }
  if (parsed == 0 || failed != 0) {
    std::fprintf(stderr, "parse profile: %ju files parsed, %ju failed\n", parsed, failed);
    return 1;
  }
  return 0;
}
