// The parsers of the test checks' reports: the JSON of Vitest and Jest, and
// pytest's JUnit XML.
#include <algorithm>
#include <map>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "checks/parse_internal.h"

namespace qv {
namespace fs = std::filesystem;
using namespace checks_text;

namespace {

// A report larger than this is not read (a runaway runner).
constexpr uint64_t kMaxReportBytes = 1ull << 30;

struct TestReport {
  CheckResult result;
  // The report lists no test at all: a project without tests yet.
  bool empty = false;
};

uint64_t count_member(const json& report, const char* key) {
  auto it = report.find(key);
  if (it == report.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return 0;
  return it->get<uint64_t>();
}

std::string text_member(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

std::string tests_summary(uint64_t passed, uint64_t failed, uint64_t skipped) {
  std::string s = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (skipped > 0) s += ", " + std::to_string(skipped) + " skipped";
  return s;
}

// Why a test file failed as a whole: the first line of its message that is
// not the runner's heading ("● Test suite failed to run").
std::string suite_failure(std::string_view message) {
  for (std::string_view line : split_lines(message)) {
    std::string_view t = trim_ascii(line);
    if (t.empty() || t == "● Test suite failed to run") continue;
    return std::string(t);
  }
  return "Suite failed to run";
}

// Whether the assertions of a file that passed were all skipped.
bool only_skipped(const json& file_result) {
  auto assertions = file_result.find("assertionResults");
  if (assertions == file_result.end() || !assertions->is_array() || assertions->empty())
    return false;
  for (const json& a : *assertions)
    if (a.is_object() && text_member(a, "status", "") == "passed") return false;
  return true;
}

bool is_js_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// The lines of the test files whose places are checked, each read once.
class TestFileLines {
 public:
  explicit TestFileLines(const ProjectPaths& paths) : paths_(paths) {}

  // Whether the test's place (1-based line and column) lies in its file and
  // holds a call that begins there ("test(", "it.each(", "it.each`", or the
  // "(" that calls what it.each answered). Jest
  // places a test where test() was called, which is a line of another file
  // when a helper there calls it.
  bool holds_call(const std::string& file, uint64_t line, std::optional<uint64_t> column) {
    auto [it, added] = lines_.try_emplace(file);
    if (added)
      if (auto text = read_regular_file(paths_.root() / file, kMaxSourceBytes))
        for (std::string_view l : split_lines(*text)) it->second.emplace_back(l);
    const std::vector<std::string>& lines = it->second;
    if (line == 0 || line > lines.size()) return false;
    if (!column) return true;
    std::string_view text = lines[line - 1];
    if (*column == 0 || *column > text.size()) return false;
    size_t at = *column - 1;
    // A call of what a call answered (it.each([...])("%s", ...)): Vitest
    // places each test it makes at that second call.
    if (text[at] == '(' && at > 0 && (text[at - 1] == ')' || text[at - 1] == '`')) return true;
    if (at > 0 && is_js_name_char(text[at - 1])) return false;
    size_t end = at;
    for (;;) {
      size_t start = end;
      while (end < text.size() && is_js_name_char(text[end])) ++end;
      if (end == start) return false;
      if (end < text.size() && text[end] == '.') {
        ++end;
        continue;
      }
      break;
    }
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return end < text.size() && (text[end] == '(' || text[end] == '`');
  }

 private:
  static constexpr uint64_t kMaxSourceBytes = 16u << 20;
  const ProjectPaths& paths_;
  std::map<std::string, std::vector<std::string>> lines_;
};

std::optional<uint64_t> whole_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<TestReport> test_json(const ProjectPaths& paths, std::string_view report) {
  auto parsed = parse_json(report);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  auto results = doc.find("testResults");
  if (results == doc.end() || !results->is_array()) return std::nullopt;
  TestReport out;
  CheckResult& r = out.result;
  uint64_t unrun = 0;  // failed files with no failed test: their tests are in no count
  TestFileLines sources(paths);
  for (const json& file_result : *results) {
    if (!file_result.is_object()) continue;
    auto name = file_result.find("name");
    if (name == file_result.end() || !name->is_string()) continue;
    auto file = paths.relative(name->get<std::string>());
    if (!file) continue;
    if (text_member(file_result, "status", "") == "passed") {
      if (!only_skipped(file_result)) r.passed_tests.push_back(*file);
      continue;
    }
    size_t before = r.diagnostics.size();
    auto assertions = file_result.find("assertionResults");
    if (assertions != file_result.end() && assertions->is_array()) {
      for (const json& a : *assertions) {
        if (!a.is_object() || text_member(a, "status", "") != "failed") continue;
        std::string title = text_member(a, "fullName", text_member(a, "title", "test"));
        std::string failure;
        auto messages = a.find("failureMessages");
        if (messages != a.end() && messages->is_array() && !messages->empty() &&
            (*messages)[0].is_string()) {
          std::string first = (*messages)[0].get<std::string>();
          failure = std::string(trim_ascii(std::string_view(first).substr(0, first.find('\n'))));
        }
        uint64_t line = 0;
        auto location = a.find("location");
        if (location != a.end() && location->is_object())
          if (auto l = whole_member(*location, "line");
              l && sources.holds_call(*file, *l, whole_member(*location, "column")))
            line = *l;
        r.diagnostics.push_back({*file, line, title + ": " + failure, "test-failed"});
      }
    }
    if (r.diagnostics.size() == before) {
      r.diagnostics.push_back(
          {*file, 0, suite_failure(text_member(file_result, "message", "")), "test-failed"});
      ++unrun;
    }
    r.failed_tests.push_back(*file);
  }
  out.empty = results->empty() && count_member(doc, "numTotalTests") == 0;
  r.summary =
      out.empty
          ? "0 tests"
          : tests_summary(count_member(doc, "numPassedTests"), count_member(doc, "numFailedTests"),
                          count_member(doc, "numPendingTests") + count_member(doc, "numTodoTests"));
  if (unrun > 0) r.summary += ", " + count_text(unrun, "file failed to run", "files failed to run");
  r.ok = r.failed_tests.empty();
  return out;
}

// XML text with its entities decoded: the five named ones and numeric
// character references ("&#10;" is a line feed). Anything else stays.
std::string xml_text(std::string_view s) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool done = false;
    for (const auto& [name, c] : kNamed)
      if (s.substr(i).starts_with(name)) {
        out += c;
        i += name.size();
        done = true;
        break;
      }
    if (done) continue;
    size_t semi = s.find(';', i);
    if (s.substr(i).starts_with("&#") && semi != std::string_view::npos && semi - i <= 10) {
      std::string_view digits = s.substr(i + 2, semi - i - 2);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      char32_t cp = 0;
      bool valid = !digits.empty();
      for (char d : digits) {
        int v = d >= '0' && d <= '9'   ? d - '0'
                : d >= 'a' && d <= 'f' ? d - 'a' + 10
                : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                       : 99;
        if (v >= base) valid = false;
        cp = cp * base + static_cast<char32_t>(v);
      }
      if (valid) {
        out += encode_utf8(std::u32string_view(&cp, 1));
        i = semi + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The value of the first `message="..."` in a test case's body, if any.
std::optional<std::string> body_message(std::string_view body) {
  size_t m = body.find("message=\"");
  if (m == std::string_view::npos) return std::nullopt;
  size_t start = m + 9, end = body.find('"', start);
  return xml_text(body.substr(start, end == std::string_view::npos ? end : end - start));
}

// Why a test case failed, in one line: the first line of its message; for a
// message that names no cause ("collection failure") the exception the
// traceback ends with ("E   ModuleNotFoundError: No module named 'x'").
// The text of a test case's failure or error element.
std::string element_text(std::string_view body) {
  size_t open = std::min(body.find("<failure"), body.find("<error"));
  size_t start = open == std::string_view::npos ? open : body.find('>', open);
  std::string_view inner;
  if (start != std::string_view::npos) {
    inner = body.substr(start + 1);
    inner = inner.substr(0, inner.find("</"));
  }
  return xml_text(inner);
}

std::string failure_text(std::string_view body) {
  std::optional<std::string> message = body_message(body);
  std::string first = message ? first_nonblank_line(*message).value_or("") : "";
  if (!first.empty() && first != "collection failure") return first;
  const std::string text = element_text(body);
  std::optional<std::string> raised;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_ascii(line);
    if (t.starts_with("E ")) raised = std::string(trim_ascii(t.substr(1)));
  }
  if (raised) return *raised;
  return first.empty() ? "failed" : first;
}

// A test case's file as pytest names it: from its rootdir, the project or
// the folder above it that holds its ini file. Looked up once per file.
class JunitFiles {
 public:
  explicit JunitFiles(const ProjectPaths& paths) : paths_(paths) {}
  std::optional<std::string> relative(const std::string& reported) {
    auto [it, added] = known_.try_emplace(reported);
    if (added) it->second = paths_.relative_from(paths_.root(), reported);
    return it->second;
  }

 private:
  const ProjectPaths& paths_;
  std::map<std::string, std::optional<std::string>> known_;
};

// The line of `file` a traceback in a test case's body stops at last, for a
// case without a line of its own (a test file that failed to import): its
// frames read "path:N: in <module>", and a syntax error's
// "File "path", line N". Zero when it names none.
template <class Relative>
uint64_t traceback_line(std::string_view body, const std::string& file, Relative&& relative) {
  const std::string text = element_text(body);
  uint64_t found = 0;
  for (std::string_view raw : split_lines(text)) {
    std::string_view t = trim_ascii(raw);
    if (t.starts_with("E ")) t = trim_ascii(t.substr(1));
    std::string_view where, number;
    if (t.starts_with("File \"")) {
      size_t close = t.find("\", line ", 6);
      if (close == std::string_view::npos) continue;
      where = t.substr(6, close - 6);
      number = t.substr(close + 8);
      number = number.substr(0, number.find_first_not_of("0123456789"));
    } else if (size_t in = t.find(": in "); in != std::string_view::npos) {
      std::string_view head = t.substr(0, in);
      size_t colon = head.rfind(':');
      if (colon == std::string_view::npos) continue;
      where = head.substr(0, colon);
      number = head.substr(colon + 1);
    } else {
      continue;
    }
    auto n = read_unsigned(number);
    if (n && *n > 0 && relative(std::string(where)) == file) found = *n;
  }
  return found;
}

TestReport junit(const ProjectPaths& paths, std::string_view report) {
  TestReport out;
  CheckResult& r = out.result;
  struct FileTally {
    bool passed = false, failed = false;
  };
  std::map<std::string, FileTally> files;  // byte-wise order
  // pytest writes a test whose teardown failed after the test itself had
  // failed as a second test case of the same name; it is one failure.
  std::set<std::string> failed_cases;
  uint64_t passed = 0, failed = 0, skipped = 0, cases = 0;
  JunitFiles case_files(paths);
  size_t at = report.find("<testcase");
  while (at != std::string_view::npos) {
    size_t next = report.find("<testcase", at + 9);
    std::string_view part =
        report.substr(at + 9, next == std::string_view::npos ? next : next - at - 9);
    at = next;
    ++cases;
    std::string_view tag = part.substr(0, part.find('>'));
    auto file_attr = xml_attr(tag, "file");
    if (!file_attr) continue;
    auto file = case_files.relative(*file_attr);
    if (!file) continue;
    std::string_view body = part.substr(0, part.find("</testcase>"));
    bool self_closing = !tag.empty() && tag.back() == '/';
    std::string name = xml_text(xml_attr(tag, "name").value_or("test"));
    std::string key = xml_attr(tag, "classname").value_or("") + '\n' + name + '\n' + *file;
    FileTally& tally = files[*file];
    if (!self_closing && (body.find("<failure") != std::string_view::npos ||
                          body.find("<error") != std::string_view::npos)) {
      if (!failed_cases.insert(key).second) continue;
      ++failed;
      tally.failed = true;
      uint64_t line = 0;
      if (auto l = xml_attr(tag, "line")) {
        if (auto n = read_unsigned(*l)) line = *n + 1;
      } else {
        line = traceback_line(body, *file,
                              [&](const std::string& p) { return case_files.relative(p); });
      }
      r.diagnostics.push_back({*file, line, name + ": " + failure_text(body), "test-failed"});
    } else if (!self_closing && body.find("<skipped") != std::string_view::npos) {
      ++skipped;
    } else {
      ++passed;
      tally.passed = true;
    }
  }
  for (const auto& [file, tally] : files) {
    if (tally.failed)
      r.failed_tests.push_back(file);
    else if (tally.passed)
      r.passed_tests.push_back(file);
  }
  out.empty = cases == 0;
  r.summary = out.empty ? "0 tests" : tests_summary(passed, failed, skipped);
  r.ok = r.failed_tests.empty();
  return out;
}

// Why a test run that left no report failed.
std::string no_report(const CheckSpec& spec, std::string_view output) {
  if (spec.id == "pytest" && output.find("No module named pytest") != std::string_view::npos) {
    const std::string python = spec.program_path.string();
    // The system's package serves the system's interpreter only: for one of
    // pyenv or a virtual environment it is no remedy, even when installed.
    if (!python.starts_with("/usr/bin/"))
      return "pytest is not installed for " + python + ". Install it (" + python +
             " -m pip install pytest).";
    return "pytest is not installed for " + python +
           ". Install it (python3 -m pip install pytest, or the system's python3-pytest "
           "package).";
  }
  if (auto thrown = thrown_error_line(output)) return *thrown;
  return last_nonblank_line(output).value_or("No test report produced");
}

}  // namespace

std::optional<CheckResult> parse_test_json(const ProjectPaths& paths, std::string_view report) {
  auto r = test_json(paths, report);
  if (!r) return std::nullopt;
  return std::move(r->result);
}

CheckResult parse_junit(const ProjectPaths& paths, std::string_view report) {
  return junit(paths, report).result;
}

CheckResult parse_test_report(const CheckSpec& spec, const ProjectPaths& paths,
                              const CheckOutput& out) {
  std::optional<TestReport> report;
  if (out.report)
    if (auto text = read_regular_file(*out.report, kMaxReportBytes)) {
      if (spec.id == "pytest")
        report = junit(paths, utf8_lossy(*text));
      else
        report = test_json(paths, *text);
    }
  if (!report) return errored(no_report(spec, out.text));
  // Runners exit with a failure when they find no test; a project without
  // tests yet has nothing failing.
  if (report->empty) return std::move(report->result);
  // A failed run is not a pass because its report shows no failure. What
  // else the runner printed ("JSON report written to ...") is no cause.
  CheckResult& r = report->result;
  if (r.ok && r.diagnostics.empty() && !exited_zero(out)) {
    std::string status =
        out.exit_code ? "exited with status " + std::to_string(*out.exit_code) : "did not finish";
    return errored(thrown_error_line(out.text).value_or(
        error_line(out.text).value_or(spec.label + " " + status)));
  }
  return std::move(r);
}

}  // namespace qv
