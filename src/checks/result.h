// What one check run yields, and the parsers that turn a check's output or
// report into it: tsc's error and file lines, cargo's short messages, the
// JSON reports of Vitest and Jest and pytest's JUnit XML. Output is read line
// by line as it arrives and only what the result needs is kept, so no
// finding is lost however much a check prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "checks/detect.h"

namespace qv {

struct Diagnostic {
  std::string file;   // project-relative, "/" separators
  uint64_t line = 0;  // 1-based; 0 when unknown
  std::string message;
  std::string kind;  // "type-error", "warning" or "test-failed"
  bool operator==(const Diagnostic&) const = default;
  // How test failures print it.
  friend void PrintTo(const Diagnostic& d, std::ostream* os) {
    *os << d.file << ":" << d.line << " [" << d.kind << "] " << d.message;
  }
};

struct CheckResult {
  std::string id;
  bool ok = false;
  uint64_t duration_ms = 0;
  std::string summary;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::string> verified;
  std::vector<std::string> passed_tests;
  std::vector<std::string> failed_tests;
  std::optional<std::string> error;
  uint64_t raw_tokens = 0;
};

// The result as the page reads it, keys in their documented order.
json check_result_json(const CheckResult& r);
json diagnostic_json(const Diagnostic& d);

// A result that carries only why the check produced nothing.
CheckResult failed_result(std::string id, std::string error);

// Maps paths that tools print to project-relative ones: relative paths are
// taken from the root, links are followed, and paths outside the project or
// under node_modules give nothing.
class ProjectPaths {
 public:
  explicit ProjectPaths(const std::filesystem::path& root);
  std::optional<std::string> relative(std::string_view reported) const;
  // A relative path as a tool names it from `folder` or, when it names no
  // file of the project from there, from the nearest folder above `folder`
  // where it does: pytest names files from the folder of its ini file and
  // cargo from its workspace's, either of which may lie above.
  std::optional<std::string> relative_from(const std::filesystem::path& folder,
                                           std::string_view reported) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> canonical_root_;
};

// The value of `name="..."` in an XML start tag (no entity decoded).
std::optional<std::string> xml_attr(std::string_view tag, std::string_view name);

// What a finished run hands to the parsers.
struct CheckOutput {
  // Standard output then standard error, as far as kept: the parsers take
  // the failure line of a run that produced nothing usable from it.
  std::string text;
  // The exit code; unset when the program did not exit by itself.
  std::optional<int> exit_code;
  // The report file of a test check (read, not deleted, by the parsers).
  std::optional<std::filesystem::path> report;
  // The crate folders of a cargo workspace whose manifest is no package of
  // its own (a virtual manifest); unset: the working folder is the crate.
  std::optional<std::vector<std::filesystem::path>> crates;
  // The files rustc compiled in cargo check's last compile of those crates,
  // as its dep-info files name them. A file under src that no `mod` brings
  // in is never compiled, so never clean. Unset: every file under src.
  std::optional<std::vector<std::filesystem::path>> compiled;
  // Whether tsc's configuration checks the types of JavaScript files
  // (checkJs), asked only when it listed one; unset or nothing: not known,
  // so only the files that ask with // @ts-check count as checked.
  std::function<std::optional<bool>()> checks_javascript;
};

// Reads one run's output as it arrives, each stream line by line on its own
// (standard output's findings come before standard error's, as if printed
// one after the other), keeping only what the result needs. A line that is
// not UTF-8 is read with its faulty bytes replaced.
class OutputReader {
 public:
  OutputReader(const CheckSpec& spec, const std::filesystem::path& root,
               const std::filesystem::path& working_dir);
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // A piece of one stream: 1 standard output, 2 standard error.
  void feed(int stream, std::string_view bytes);
  // The result of the parser for the check's kind once the run has ended;
  // fills every field but id, duration_ms and raw_tokens.
  CheckResult finish(const CheckOutput& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The parser for the CheckSpec's kind over a whole output held in `out.text`.
CheckResult parse_check_output(const CheckSpec& spec, const std::filesystem::path& root,
                               const std::filesystem::path& working_dir, const CheckOutput& out);

// The single parsers over `out.text` (exposed for tests).
CheckResult parse_tsc(const ProjectPaths& paths, const CheckOutput& out);
CheckResult parse_cargo(const ProjectPaths& paths, const std::filesystem::path& working_dir,
                        const CheckOutput& out);
// Nothing when the report is not usable.
std::optional<CheckResult> parse_test_json(const ProjectPaths& paths, std::string_view report);
CheckResult parse_junit(const ProjectPaths& paths, std::string_view report);

// "1 error", "2 errors": a count and the noun that fits it.
std::string count_text(uint64_t n, std::string_view singular, std::string_view plural);

}  // namespace qv
