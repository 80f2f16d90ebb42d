// What the check parsers share inside the module: the line parsers of the
// build checks, the test report parser, and text helpers (lines, numbers,
// the line of a failed run's output that names why it failed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/result.h"

namespace qv {

// The findings of a check that prints them, one line at a time.
class LineParser {
 public:
  virtual ~LineParser() = default;
  // One whole line (without its end) of a stream: 1 or 2.
  virtual void line(int stream, std::string_view text) = 0;
  virtual CheckResult finish(const CheckOutput& out) = 0;
};

std::unique_ptr<LineParser> tsc_line_parser(const ProjectPaths& paths);
std::unique_ptr<LineParser> cargo_line_parser(const ProjectPaths& paths,
                                              const std::filesystem::path& working_dir);

// The result of a test check from its report file (or why there is none).
CheckResult parse_test_report(const CheckSpec& spec, const ProjectPaths& paths,
                              const CheckOutput& out);

namespace checks_text {

// An unsigned decimal number; a leading "+" is allowed.
std::optional<uint64_t> read_unsigned(std::string_view text);

std::optional<std::string> first_nonblank_line(std::string_view text);
std::optional<std::string> last_nonblank_line(std::string_view text);

// The first line that speaks of an error (a bare heading such as "ERRORS"
// does not).
std::optional<std::string> error_line(std::string_view text);

// error_line, else the first non-blank line.
std::optional<std::string> first_error_line(std::string_view text);

// The first line that states a thrown error, such as "Error: config
// exploded" or "E   ModuleNotFoundError: No module named 'x'" (without the
// marker), skipping stack frames.
std::optional<std::string> thrown_error_line(std::string_view text);

// Why cargo failed when it found nothing: its first "error:" line (a
// "warning: spurious network error" before it is no cause), with the last
// "Caused by:" reason after it.
std::optional<std::string> cargo_failure(std::string_view text);

bool exited_zero(const CheckOutput& out);

// A result that carries only why the check produced nothing.
CheckResult errored(std::string error);

}  // namespace checks_text
}  // namespace qv
