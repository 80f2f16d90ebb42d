#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_set>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "checks/result.h"
#include "walk/walk.h"

namespace qv {
namespace fs = std::filesystem;

json diagnostic_json(const Diagnostic& d) {
  return json{{"file", d.file}, {"line", d.line}, {"message", d.message}, {"kind", d.kind}};
}

json check_result_json(const CheckResult& r) {
  json diagnostics = json::array();
  for (const Diagnostic& d : r.diagnostics) diagnostics.push_back(diagnostic_json(d));
  return json{{"id", r.id},
              {"ok", r.ok},
              {"durationMs", r.duration_ms},
              {"summary", r.summary},
              {"diagnostics", std::move(diagnostics)},
              {"verified", r.verified},
              {"passedTests", r.passed_tests},
              {"failedTests", r.failed_tests},
              {"error", r.error ? json(*r.error) : json()},
              {"rawTokens", r.raw_tokens}};
}

CheckResult failed_result(std::string id, std::string error) {
  CheckResult r;
  r.id = std::move(id);
  r.error = std::move(error);
  return r;
}

ProjectPaths::ProjectPaths(const fs::path& root) : root_(root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  if (!ec) canonical_root_ = std::move(c);
}

std::optional<std::string> ProjectPaths::relative(std::string_view reported) const {
  if (!canonical_root_) return std::nullopt;
  std::string_view text = trim_ascii(reported);
  if (text.empty()) return std::nullopt;
  fs::path p(text);
  if (p.is_relative()) p = root_ / p;
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  auto [r, rest] =
      std::mismatch(canonical_root_->begin(), canonical_root_->end(), c.begin(), c.end());
  if (r != canonical_root_->end() || rest == c.end()) return std::nullopt;
  std::string rel;
  for (auto it = rest; it != c.end(); ++it) {
    if (!rel.empty()) rel += '/';
    rel += utf8_lossy(it->native());
  }
  if (rel.rfind("node_modules/", 0) == 0 || rel.find("/node_modules/") != std::string::npos)
    return std::nullopt;
  return rel;
}

std::optional<std::string> xml_attr(std::string_view tag, std::string_view name) {
  std::string needle = std::string(name) + "=\"";
  for (size_t at = tag.find(needle); at != std::string_view::npos; at = tag.find(needle, at + 1)) {
    if (at != 0 && !is_ascii_space(tag[at - 1])) continue;
    size_t start = at + needle.size();
    size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

namespace {

// Lines split at "\n", a "\r" before it dropped; a last line without "\n"
// counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool holds_error_word(std::string_view line) {
  for (size_t i = 0; i + 5 <= line.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < 5 && match; ++k) match = (line[i + k] | 0x20) == "error"[k];
    if (match) return true;
  }
  return false;
}

// A line without the rules that frame headings ("==== ERRORS ====").
std::string_view without_rules(std::string_view line) {
  const std::string_view rule = " \t=_-";
  size_t start = line.find_first_not_of(rule);
  if (start == std::string_view::npos) return {};
  return line.substr(start, line.find_last_not_of(rule) - start + 1);
}

// Why a run that produced nothing usable failed: its first line that
// speaks of an error (a bare heading such as "ERRORS" does not), else its
// first non-blank line.
std::optional<std::string> first_error_line(std::string_view text) {
  std::optional<std::string> first;
  for (std::string_view line : lines_of(text)) {
    std::string_view t = trim_ascii(line);
    if (t.empty()) continue;
    std::string_view words = without_rules(t);
    if (holds_error_word(words) && words.find(' ') != std::string_view::npos)
      return std::string(words);
    if (!first) first = std::string(t);
  }
  return first;
}

std::optional<std::string> last_nonblank_line(std::string_view text) {
  auto lines = lines_of(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (std::string_view t = trim_ascii(*it); !t.empty()) return std::string(t);
  return std::nullopt;
}

// An unsigned decimal number; a leading "+" is allowed.
std::optional<uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

CheckResult errored(std::string_view output, std::string fallback) {
  CheckResult r;
  r.error = first_error_line(output).value_or(std::move(fallback));
  return r;
}

bool exited_zero(const CheckOutput& out) { return out.exit_code && *out.exit_code == 0; }

// A program that failed is never reported as passing on the strength of
// finding nothing: with no finding, its own words become the error.
CheckResult unless_failed(CheckResult r, const CheckOutput& out, std::string fallback) {
  if (r.ok && r.diagnostics.empty() && !exited_zero(out))
    return errored(out.text, std::move(fallback));
  return r;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> tails) {
  return std::any_of(tails.begin(), tails.end(),
                     [&](std::string_view t) { return s.ends_with(t); });
}

std::string count_text(size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what);
}

}  // namespace

CheckResult parse_tsc(const ProjectPaths& paths, const CheckOutput& out) {
  CheckResult r;
  std::vector<std::string> candidates;
  for (std::string_view line : lines_of(out.text)) {
    // The location is the last "(" before "): error", so a folder named
    // "(auth)" stays part of the file.
    size_t close = line.find("): error");
    size_t open = close == std::string_view::npos ? close : line.rfind('(', close);
    std::optional<uint64_t> number;
    if (open != std::string_view::npos) {
      std::string_view inside = line.substr(open + 1, close - open - 1);
      number = read_unsigned(inside.substr(0, inside.find(',')));
    }
    if (number) {
      auto file = paths.relative(line.substr(0, open));
      if (!file) continue;
      std::string_view part = line.substr(close + 3);
      size_t colon = part.find(": ");
      std::string_view message = colon == std::string_view::npos ? part : part.substr(colon + 2);
      r.diagnostics.push_back({*file, *number, std::string(message), "type-error"});
      continue;
    }
    std::string_view t = trim_ascii(line);
    if (t.size() < 3 || !ends_with_any(t, {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx"}) ||
        t.find(": ") != std::string_view::npos)
      continue;
    if (auto rel = paths.relative(t)) candidates.push_back(std::move(*rel));
  }
  std::unordered_set<std::string> with_errors;
  for (const Diagnostic& d : r.diagnostics) with_errors.insert(d.file);
  for (std::string& c : candidates)
    if (!with_errors.count(c) && !c.ends_with(".d.ts")) r.verified.push_back(std::move(c));
  if (!r.diagnostics.empty()) {
    r.summary = count_text(r.diagnostics.size(), "errors");
    return r;
  }
  if (!r.verified.empty() || exited_zero(out)) {
    r.summary = count_text(r.verified.size(), "files clean");
    r.ok = true;
    return unless_failed(std::move(r), out, "tsc failed");
  }
  return errored(out.text, "tsc failed");
}

CheckResult parse_cargo(const ProjectPaths& paths, const fs::path& working_dir,
                        const CheckOutput& out) {
  CheckResult r;
  size_t errors = 0, warnings = 0;
  std::unordered_set<std::string> with_errors;
  for (std::string_view raw : lines_of(out.text)) {
    std::string_view line = trim_ascii(raw);
    size_t split = line.find(": error");
    if (split == std::string_view::npos) split = line.find(": warning");
    if (split == std::string_view::npos) continue;
    std::string_view head = line.substr(0, split), tail = line.substr(split);
    size_t c2 = head.rfind(':');
    if (c2 == std::string_view::npos || c2 == 0) continue;
    size_t c1 = head.rfind(':', c2 - 1);
    if (c1 == std::string_view::npos) continue;
    auto number = read_unsigned(head.substr(c1 + 1, c2 - c1 - 1));
    if (!number) continue;
    auto file = paths.relative((working_dir / fs::path(head.substr(0, c1))).string());
    if (!file) continue;
    bool is_error = tail.rfind(": error", 0) == 0;
    while (tail.rfind(": ", 0) == 0) tail.remove_prefix(2);
    size_t colon = tail.find(": ");
    std::string_view message = colon == std::string_view::npos ? tail : tail.substr(colon + 2);
    if (is_error) {
      ++errors;
      with_errors.insert(*file);
    } else {
      ++warnings;
    }
    r.diagnostics.push_back(
        {*file, *number, std::string(trim_ascii(message)), is_error ? "type-error" : "warning"});
  }
  if (r.diagnostics.empty() && !exited_zero(out)) return errored(out.text, "cargo check failed");
  walk::Options options;
  options.parent_ignores = true;
  walk::walk(working_dir / "src", options, [&](const walk::Entry& e) {
    if (e.is_file() && e.path.extension() == ".rs")
      if (auto rel = paths.relative(e.path.string()); rel && !with_errors.count(*rel))
        r.verified.push_back(std::move(*rel));
    return true;
  });
  if (r.diagnostics.empty()) {
    r.summary = count_text(r.verified.size(), "files clean");
    r.ok = true;
  } else if (errors == 0) {
    r.summary = "clean, " + count_text(warnings, "warnings");
    r.ok = true;
  } else if (warnings == 0) {
    r.summary = count_text(errors, "errors");
  } else {
    r.summary = count_text(errors, "errors, ") + count_text(warnings, "warnings");
  }
  return r;
}

namespace {

std::string first_line(std::string_view text) {
  return std::string(trim_ascii(text.substr(0, text.find('\n'))));
}

uint64_t count_member(const json& report, const char* key) {
  auto it = report.find(key);
  if (it == report.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return 0;
  return it->get<uint64_t>();
}

std::string text_member(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

std::optional<CheckResult> parse_test_json(const ProjectPaths& paths, std::string_view report) {
  auto parsed = parse_json(report);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  auto results = doc.find("testResults");
  if (results == doc.end() || !results->is_array()) return std::nullopt;
  CheckResult r;
  for (const json& file_result : *results) {
    if (!file_result.is_object()) continue;
    auto name = file_result.find("name");
    if (name == file_result.end() || !name->is_string()) continue;
    auto file = paths.relative(name->get<std::string>());
    if (!file) continue;
    if (text_member(file_result, "status", "") == "passed") {
      r.passed_tests.push_back(*file);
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
            (*messages)[0].is_string())
          failure = first_line((*messages)[0].get<std::string>());
        uint64_t line = 0;
        auto location = a.find("location");
        if (location != a.end() && location->is_object()) {
          auto l = location->find("line");
          if (l != location->end() && l->is_number_integer() && l->get<int64_t>() >= 0)
            line = l->get<uint64_t>();
        }
        r.diagnostics.push_back({*file, line, title + ": " + failure, "test-failed"});
      }
    }
    if (r.diagnostics.size() == before) {
      std::string message = text_member(file_result, "message", "");
      std::string first;
      for (std::string_view l : lines_of(message))
        if (std::string_view t = trim_ascii(l); !t.empty()) {
          first = t;
          break;
        }
      r.diagnostics.push_back(
          {*file, 0, first.empty() ? "Suite failed to run" : first, "test-failed"});
    }
    r.failed_tests.push_back(*file);
  }
  r.summary = std::to_string(count_member(doc, "numPassedTests")) + " passed, " +
              std::to_string(count_member(doc, "numFailedTests")) + " failed";
  r.ok = r.failed_tests.empty();
  return r;
}

namespace {

std::string unescape_xml(std::string text) {
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace_all("&quot;", "\"");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&amp;", "&");
  return text;
}

}  // namespace

CheckResult parse_junit(const ProjectPaths& paths, std::string_view report) {
  CheckResult r;
  std::map<std::string, bool> all_passed;  // byte-wise order
  size_t passed = 0, failed = 0;
  size_t at = report.find("<testcase");
  while (at != std::string_view::npos) {
    size_t next = report.find("<testcase", at + 9);
    std::string_view part =
        report.substr(at + 9, next == std::string_view::npos ? next : next - at - 9);
    at = next;
    std::string_view tag = part.substr(0, part.find('>'));
    auto file_attr = xml_attr(tag, "file");
    if (!file_attr) continue;
    auto file = paths.relative(*file_attr);
    if (!file) continue;
    std::string_view body = part.substr(0, part.find("</testcase>"));
    bool self_closing = !tag.empty() && tag.back() == '/';
    bool case_failed = !self_closing && (body.find("<failure") != std::string_view::npos ||
                                         body.find("<error") != std::string_view::npos);
    auto mark = all_passed.find(*file);
    if (mark == all_passed.end())
      all_passed.emplace(*file, !case_failed);
    else if (case_failed)
      mark->second = false;
    if (!case_failed) {
      ++passed;
      continue;
    }
    ++failed;
    std::string name = xml_attr(tag, "name").value_or("test");
    std::string text = "failed";
    if (size_t m = body.find("message=\""); m != std::string_view::npos) {
      size_t start = m + 9, end = body.find('"', start);
      text = std::string(body.substr(start, end == std::string_view::npos ? end : end - start));
    }
    uint64_t line = 0;
    if (auto l = xml_attr(tag, "line"))
      if (auto n = read_unsigned(*l)) line = *n + 1;
    r.diagnostics.push_back({*file, line, name + ": " + unescape_xml(text), "test-failed"});
  }
  for (const auto& [file, ok] : all_passed) (ok ? r.passed_tests : r.failed_tests).push_back(file);
  r.summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  r.ok = r.failed_tests.empty();
  return r;
}

CheckResult parse_check_output(const CheckSpec& spec, const fs::path& root,
                               const fs::path& working_dir, const CheckOutput& out) {
  ProjectPaths paths(root);
  if (spec.kind == "typecheck") return parse_tsc(paths, out);
  if (spec.kind == "build") return parse_cargo(paths, working_dir, out);
  std::optional<CheckResult> r;
  if (out.report) {
    if (auto text = read_file_bytes(*out.report); text.ok()) {
      if (spec.id == "pytest")
        r = parse_junit(paths, utf8_lossy(*text));
      else
        r = parse_test_json(paths, *text);
    }
  }
  if (!r) {
    CheckResult none;
    none.error = last_nonblank_line(out.text).value_or("No test report produced");
    return none;
  }
  std::string status =
      out.exit_code ? "exited with status " + std::to_string(*out.exit_code) : "did not finish";
  return unless_failed(std::move(*r), out, spec.label + " " + status);
}

}  // namespace qv
