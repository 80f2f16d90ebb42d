/*
 * Turns the output of a check's process into a CheckResult. OutputReader takes the bytes of both
 * streams as they arrive, cuts each stream into lines and passes them to the line parser for tsc
 * or cargo; a test check has no such parser, and its result comes from parse_test_report at the
 * end. All feeding must be done before finish is called. ProjectPaths turns reported file names
 * into paths inside the project, and the checks_text helpers pick the line that best explains a
 * failure.
 */
#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "checks/parse_internal.h"
#include "checks/result.h"

namespace qv {
namespace fs = std::filesystem;

json diagnostic_json(const Diagnostic& d) {
  return json{{"file", d.file}, {"line", d.line}, {"message", d.message}, {"kind", d.kind}};
}

// Each key is written whatever the outcome; an unset error becomes null.
json check_result_json(const CheckResult& r) {
  // Starts as an array, since a default json would turn an empty list into null instead of [].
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

// Only 1 takes the singular, so zero reads like "0 errors".
std::string count_text(uint64_t n, std::string_view singular, std::string_view plural) {
  return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

// Keeps the root as given for joining relative names, and resolved for comparing. When it cannot
// be resolved, relative() finds nothing for any name.
ProjectPaths::ProjectPaths(const fs::path& root) : root_(root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  if (!ec) canonical_root_ = std::move(c);
}

// Gives the slash-separated path below the root, or nothing for a name that is blank, does not
// exist, lies outside or belongs to node_modules. Links are resolved first, so a link in the
// project that leads out of it counts as outside.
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
  // Both tests are needed: the first catches the folder in the root, the second a nested one such
  // as web/node_modules/x.js. A folder called my_node_modules passes.
  if (rel.rfind("node_modules/", 0) == 0 || rel.find("/node_modules/") != std::string::npos)
    return std::nullopt;
  return rel;
}

// Tries the folder, then each of its parents, and takes the first place where the name exists in
// the project. With the root /p, the folder /p/core and the name "core/src/a.rs",
// /p/core/core/src/a.rs does not exist, but /p/core/src/a.rs does.
std::optional<std::string> ProjectPaths::relative_from(const fs::path& folder,
                                                       std::string_view reported) const {
  fs::path p(trim_ascii(reported));
  if (p.is_absolute()) return relative(p.string());
  if (auto rel = relative((folder / p).string())) return rel;
  std::error_code ec;
  fs::path dir = fs::canonical(folder, ec);
  if (ec || p.empty()) return std::nullopt;
  // Only the filesystem root is its own parent, which ends the loop. Places above the project
  // still go through relative(), which refuses what resolves outside.
  while (dir != dir.parent_path()) {
    dir = dir.parent_path();
    if (auto rel = relative((dir / p).string())) return rel;
  }
  return std::nullopt;
}

// Returns the value as written, with entities such as &amp; left alone; only double quotes are
// recognised.
std::optional<std::string> xml_attr(std::string_view tag, std::string_view name) {
  std::string needle = std::string(name) + "=\"";
  for (size_t at = tag.find(needle); at != std::string_view::npos; at = tag.find(needle, at + 1)) {
    // Asking for name in classname="a" name="b" first hits the end of classname. The missing space
    // before it shows that this is another attribute, and the search goes on to b.
    if (at != 0 && !is_ascii_space(tag[at - 1])) continue;
    size_t start = at + needle.size();
    size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

namespace checks_text {

// The whole text must be the number: "12" and "+12" give 12, while "", "+", "-1", "12a" and a
// value beyond 64 bits give nothing. from_chars takes no plus sign, hence its removal.
std::optional<uint64_t> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::string> first_nonblank_line(std::string_view text) {
  for (std::string_view line : split_lines(text))
    if (std::string_view t = trim_ascii(line); !t.empty()) return std::string(t);
  return std::nullopt;
}

std::optional<std::string> last_nonblank_line(std::string_view text) {
  auto lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (std::string_view t = trim_ascii(*it); !t.empty()) return std::string(t);
  return std::nullopt;
}

namespace {

bool holds_error_word(std::string_view line) {
  for (size_t i = 0; i + 5 <= line.size(); ++i) {
    bool match = true;
    // Setting bit 0x20 turns ASCII capitals into small letters, so ERROR matches too, as do longer
    // words such as "errors".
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

// The dot lets a qualified name such as errors.ConfigError count as one name.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// "Error: text", "TypeError: text", "errors.ConfigError: text",
// "Error [ERR_X]: text": a name ending in Error or Exception, then ": ".
bool states_thrown_error(std::string_view t) {
  size_t name_end = 0;
  while (name_end < t.size() && is_name_char(t[name_end])) ++name_end;
  std::string_view name = t.substr(0, name_end);
  if (!name.ends_with("Error") && !name.ends_with("Exception")) return false;
  std::string_view rest = t.substr(name_end);
  if (rest.starts_with(" [")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    rest.remove_prefix(close + 1);
  }
  // A name with no text after it explains nothing and is refused.
  return rest.starts_with(": ") && !trim_ascii(rest.substr(2)).empty();
}

}  // namespace

std::optional<std::string> error_line(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view words = without_rules(trim_ascii(line));
    // The space keeps out bare headings: "==== ERRORS ====" shrinks to "ERRORS", one word that
    // says nothing about the cause.
    if (holds_error_word(words) && words.find(' ') != std::string_view::npos)
      return std::string(words);
  }
  return std::nullopt;
}

std::optional<std::string> first_error_line(std::string_view text) {
  if (auto line = error_line(text)) return line;
  return first_nonblank_line(text);
}

// Stricter than error_line: the line must start with the error's name, so "0 errors found" is
// passed over here but accepted there.
std::optional<std::string> thrown_error_line(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_ascii(line);
    // pytest marks the lines of an exception with "E".
    if (t.starts_with("E ")) t = trim_ascii(t.substr(1));
    if (states_thrown_error(t)) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> cargo_failure(std::string_view text) {
  auto lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim_ascii(lines[i]);
    if (!t.starts_with("error:") && !t.starts_with("error[")) continue;
    // Cutting after the first colon also drops a code: "error[E0432]: unresolved import" leaves
    // "unresolved import".
    std::string what(trim_ascii(t.substr(t.find(':') + 1)));
    std::optional<std::string> cause;
    bool after_caused_by = false;
    for (size_t k = i + 1; k < lines.size(); ++k) {
      std::string_view c = trim_ascii(lines[k]);
      // The next error has causes of its own, which must not be attached to this one.
      if (c.starts_with("error:") || c.starts_with("error[")) break;
      if (c == "Caused by:") {
        after_caused_by = true;
      } else if (after_caused_by && !c.empty()) {
        // Each further "Caused by:" replaces the cause, so the last of the chain is reported:
        // "failed (b)" when a was caused by b.
        cause = std::string(c);
        after_caused_by = false;
      }
    }
    return cause ? what + " (" + *cause + ")" : what;
  }
  return std::nullopt;
}

// A process without an exit code did not succeed.
bool exited_zero(const CheckOutput& out) { return out.exit_code && *out.exit_code == 0; }

CheckResult errored(std::string error) {
  CheckResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace checks_text

namespace {

// The longest line kept whole; the rest of a longer line is dropped.
constexpr size_t kMaxLine = 1u << 20;

// One stream's bytes cut into lines as they arrive.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      size_t nl = bytes.find('\n');
      std::string_view piece = bytes.substr(0, nl);
      if (!overlong_) {
        // Cannot wrap below zero, as pending_ never grows past kMaxLine. Once a line is too long,
        // its bytes are skipped up to the newline, and the kept start is still delivered.
        size_t room = kMaxLine - pending_.size();
        pending_.append(piece.substr(0, room));
        if (piece.size() > room) overlong_ = true;
      }
      if (nl == std::string_view::npos) return;
      emit(on_line);
      bytes.remove_prefix(nl + 1);
    }
  }
  template <class OnLine>
  void end(OnLine&& on_line) {
    if (!pending_.empty() || overlong_) emit(on_line);
  }

 private:
  template <class OnLine>
  void emit(OnLine&& on_line) {
    // Only a view into pending_, which is cleared below: on_line has to copy what it wants to
    // keep.
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked on the line rather than on arriving bytes, since a chunk may end in the middle of a
    // character.
    if (is_valid_utf8(line))
      on_line(line);
    else
      on_line(std::string_view(utf8_lossy(line)));
    pending_.clear();
    overlong_ = false;
  }

  std::string pending_;
  bool overlong_ = false;
};

}  // namespace

struct OutputReader::Impl {
  CheckSpec spec;
  ProjectPaths paths;
  fs::path working;
  std::unique_ptr<LineParser> lines;  // none for test checks: they leave a report
  // One for each stream, so that half a line of one is never joined to text of the other; stream 1
  // uses index 0.
  LineSplitter split[2];
};

OutputReader::OutputReader(const CheckSpec& spec, const fs::path& root, const fs::path& working_dir)
    : impl_(std::make_unique<Impl>(Impl{spec, ProjectPaths(root), working_dir, nullptr, {}})) {
  // The parser gets the paths held in Impl, which live as long as it does.
  if (spec.kind == "typecheck") impl_->lines = tsc_line_parser(impl_->paths);
  if (spec.kind == "build") impl_->lines = cargo_line_parser(impl_->paths, working_dir);
}

// Defined here because destroying impl_ needs the complete Impl.
OutputReader::~OutputReader() = default;

void OutputReader::feed(int stream, std::string_view bytes) {
  if (!impl_->lines || (stream != 1 && stream != 2)) return;
  impl_->split[stream - 1].feed(bytes,
                                [&](std::string_view line) { impl_->lines->line(stream, line); });
}

CheckResult OutputReader::finish(const CheckOutput& out) {
  if (!impl_->lines) return parse_test_report(impl_->spec, impl_->paths, out);
  // A last line without a newline is still waiting in its splitter and must reach the parser
  // before the result is made.
  for (int stream : {1, 2})
    impl_->split[stream - 1].end([&](std::string_view line) { impl_->lines->line(stream, line); });
  return impl_->lines->finish(out);
}

CheckResult parse_check_output(const CheckSpec& spec, const fs::path& root,
                               const fs::path& working_dir, const CheckOutput& out) {
  OutputReader reader(spec, root, working_dir);
  // The whole text goes in as stream 1, whichever stream it came from.
  reader.feed(1, out.text);
  return reader.finish(out);
}

// Works on complete text without LineSplitter, so its length limit does not apply here.
CheckResult parse_tsc(const ProjectPaths& paths, const CheckOutput& out) {
  auto parser = tsc_line_parser(paths);
  for (std::string_view line : split_lines(out.text)) parser->line(1, line);
  return parser->finish(out);
}

CheckResult parse_cargo(const ProjectPaths& paths, const fs::path& working_dir,
                        const CheckOutput& out) {
  auto parser = cargo_line_parser(paths, working_dir);
  for (std::string_view line : split_lines(out.text)) parser->line(1, line);
  return parser->finish(out);
}

}  // namespace qv
