/*
 * Judges a mapped file and lists its problems by joining three sources under the node's id: the
 * map node itself, the stored health snapshot and the check runs. The verdict and the merged list
 * are worked out separately from the same state, which neither changes, and the text helpers turn
 * one merged problem into lines of an answer.
 */
#include "mcp/file_health.h"

#include <algorithm>

namespace qv {

bool breaks_file(const std::string& kind) {
  return kind == "runtime" || kind == "type-error" || kind == "test-failed" ||
         kind == "broken-import";
}

namespace {

template <typename Table>
const typename Table::mapped_type* entry(const Table& table, const std::string& id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::string file_health(const McpProjectState& state, const MapNode& node) {
  return file_health_word(state, node);
}

// The worst finding wins, whichever source holds it: a breaking kind or status, then risk, then
// proof of success. A verified file with one "warning" from a check is therefore "risk", and a map
// status of "ok" proves nothing by itself.
const char* file_health_word(const McpProjectState& state, const MapNode& node) {
  const auto* snapshot = entry(state.health.problems, node.id);
  const auto* checked = entry(state.check_problems, node.id);
  bool any = false;
  if (snapshot) {
    for (const HealthProblem& p : *snapshot) {
      if (breaks_file(p.kind)) return "broken";
      any = true;
    }
  }
  if (checked) {
    for (const CheckProblem& p : *checked) {
      if (breaks_file(p.kind)) return "broken";
      any = true;
    }
  }
  if (node.status == "broken") return "broken";
  if (node.status == "risk" || any) return "risk";
  if (state.verified_files.contains(node.id)) return "ok";
  const auto* evidence = entry(state.health.evidence, node.id);
  if (evidence && !evidence->empty()) return "ok";
  return "unknown";
}

std::vector<FileProblem> file_problems(const McpProjectState& state, const MapNode& node) {
  std::vector<FileProblem> list;
  for (const MapProblem& p : node.problems) list.push_back({p.message, p.line, p.kind});
  auto add = [&](const std::string& message, uint64_t line, const std::string& kind) {
    // The kind is not compared, so the source added first decides it for a problem reported twice.
    bool listed = std::any_of(list.begin(), list.end(), [&](const FileProblem& f) {
      return f.line == line && f.message == message;
    });
    if (!listed) list.push_back({message, line, kind});
  };
  if (const auto* snapshot = entry(state.health.problems, node.id))
    for (const HealthProblem& p : *snapshot) add(p.message, p.line, p.kind);
  if (const auto* checked = entry(state.check_problems, node.id))
    for (const CheckProblem& p : *checked) add(p.message, p.line, p.kind);
  std::stable_sort(list.begin(), list.end(),
                   [](const FileProblem& a, const FileProblem& b) { return a.line < b.line; });
  return list;
}

std::string indented_lines(std::string_view message) {
  std::string out;
  size_t start = 0;
  // Each newline is copied with its line and followed by four spaces; the first line gets none
  // here, so problem_entry adds them itself.
  for (size_t nl; (nl = message.find('\n', start)) != std::string_view::npos; start = nl + 1)
    out.append(message.substr(start, nl + 1 - start)).append("    ");
  return out.append(message.substr(start));
}

std::string problem_entry(const FileProblem& p) {
  const size_t nl = p.message.find('\n');
  std::string out =
      "  L" + std::to_string(p.line) + " " + p.message.substr(0, nl) + " [" + p.kind + "]\n";
  if (nl != std::string::npos)
    out += "    " + indented_lines(std::string_view(p.message).substr(nl + 1)) + "\n";
  return out;
}

}  // namespace qv
