// The parsers of the checks that print their findings: tsc's error and file
// lines, cargo's short messages.
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "checks/parse_internal.h"
#include "walk/walk.h"

namespace qv {
namespace fs = std::filesystem;
using namespace checks_text;

namespace {

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> tails) {
  return std::any_of(tails.begin(), tails.end(),
                     [&](std::string_view t) { return s.ends_with(t); });
}

// A program that failed is never reported as passing on the strength of
// finding nothing: with no finding, its own words become the error.
CheckResult unless_failed(CheckResult r, const CheckOutput& out, std::string fallback) {
  if (r.ok && r.diagnostics.empty() && !exited_zero(out))
    return errored(first_error_line(out.text).value_or(std::move(fallback)));
  return r;
}

template <class T>
std::vector<T> joined(std::vector<T> (&streams)[2]) {
  std::vector<T> all = std::move(streams[0]);
  all.insert(all.end(), std::make_move_iterator(streams[1].begin()),
             std::make_move_iterator(streams[1].end()));
  return all;
}

// ---- tsc

// The number of "error TS2322: ..." (after "error"), or nothing.
std::optional<uint64_t> ts_code(std::string_view part) {
  part.remove_prefix(std::min<size_t>(5, part.size()));  // "error"
  part = trim_ascii(part);
  if (!part.starts_with("TS")) return std::nullopt;
  part.remove_prefix(2);
  return read_unsigned(part.substr(0, part.find(':')));
}

// Whether an error with this code shows that tsc checked types. tsc checks
// types only when parsing, the options and the global types gave no error;
// the messages of the checker lie in these ranges, less the few codes that
// the scanner, the parser and the program's options use there too. The
// codes of other ranges may come from either side, so they show nothing.
bool from_type_checking(uint64_t code) {
  static constexpr uint64_t kAlsoBefore[] = {2427,  2457,  2458,  2657,  2688,  2754,  2809,  2819,
                                             18003, 18006, 18007, 18009, 18012, 18013, 18016, 18026,
                                             18029, 18030, 18035, 18036, 18038, 18041};
  if (std::binary_search(std::begin(kAlsoBefore), std::end(kAlsoBefore), code)) return false;
  return (code >= 2000 && code < 3000) || (code >= 4000 && code < 5000) ||
         (code >= 7000 && code < 8000) || (code >= 18000 && code < 19000);
}

// Whether tsc takes the file for a declaration file: ".d.ts", ".d.mts",
// ".d.cts", or ".d.<extension>.ts" (styles.d.css.ts). skipLibCheck leaves
// them unchecked, and they hold no code of the project's own.
bool is_declaration_file(std::string_view path) {
  if (ends_with_any(path, {".d.ts", ".d.mts", ".d.cts"})) return true;
  if (!path.ends_with(".ts")) return false;
  std::string_view name = path.substr(path.rfind('/') + 1);
  name.remove_suffix(3);
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(0, dot).ends_with(".d");
}

// The "// @ts-check" or "// @ts-nocheck" that a file's leading comments
// hold, as tsc reads them: only line comments count, before the first
// token (after a "#!" line); the last one wins.
enum class TsPragma { none, check, nocheck };

TsPragma leading_pragma(const fs::path& file) {
  auto opened = open_regular_file(file, uint64_t(1) << 40);
  if (!opened.ok()) return TsPragma::none;
  std::string head(64 * 1024, '\0');
  ssize_t n = ::read(opened->first.get(), head.data(), head.size());
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::string_view t = without_utf8_bom(head);
  if (t.starts_with("#!")) t.remove_prefix(std::min(t.find('\n'), t.size()));
  TsPragma found = TsPragma::none;
  for (;;) {
    size_t start = t.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) break;
    t.remove_prefix(start);
    if (t.starts_with("/*")) {
      size_t end = t.find("*/", 2);
      if (end == std::string_view::npos) break;
      t.remove_prefix(end + 2);
      continue;
    }
    if (!t.starts_with("//")) break;
    std::string_view comment = t.substr(2, t.find('\n') - 2);
    t.remove_prefix(std::min(t.find('\n'), t.size()));
    if (comment.starts_with("/")) comment.remove_prefix(1);
    comment = trim_ascii(comment);
    std::string word(comment.substr(0, comment.find_first_of(" \t")));
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (word == "@ts-check") found = TsPragma::check;
    if (word == "@ts-nocheck") found = TsPragma::nocheck;
  }
  return found;
}

constexpr uint64_t kReferenceNotBuilt = 6305;

class TscLines : public LineParser {
 public:
  explicit TscLines(const ProjectPaths& paths) : paths_(paths) {}

  void line(int stream, std::string_view line) override {
    const int s = stream == 2 ? 1 : 0;
    // tsc explains an error on the indented lines after it ("  Types of
    // property 'x' are incompatible."); they belong to its message.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && open_[s] != Open::none) {
      if (open_[s] == Open::kept) {
        std::string& message = found_[s].back().message;
        message += '\n';
        message += line.substr(0, line.find_last_not_of(" \t") + 1);
      }
      return;
    }
    open_[s] = Open::none;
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
      ++errors_;
      std::string_view part = line.substr(close + 3);
      auto code = ts_code(part);
      if (code && from_type_checking(*code)) types_checked_ = true;
      // "Output file ... has not been built from source file ...": a
      // referenced project's declarations, which `tsc -b` builds first, are
      // missing. Nothing is wrong where it points (the import), and tsc
      // checked nothing: the run tells why it produced nothing.
      if (code == kReferenceNotBuilt) {
        open_[s] = Open::dropped;
        return;
      }
      auto file = paths_.relative(line.substr(0, open));
      open_[s] = file ? Open::kept : Open::dropped;
      if (!file) return;
      size_t colon = part.find(": ");
      std::string_view message = colon == std::string_view::npos ? part : part.substr(colon + 2);
      found_[s].push_back({*file, *number, std::string(message), "type-error"});
      return;
    }
    std::string_view t = trim_ascii(line);
    if (t.starts_with("error TS")) {
      ++errors_;
      open_[s] = Open::dropped;
      return;
    }
    if (t.size() < 3 || !ends_with_any(t, {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx"}) ||
        t.find(": ") != std::string_view::npos)
      return;
    if (auto rel = paths_.relative(t)) listed_[s].push_back(std::move(*rel));
  }

  CheckResult finish(const CheckOutput& out) override {
    CheckResult r;
    r.diagnostics = joined(found_);
    std::vector<std::string> listed = joined(listed_);
    // tsc lists every file it read, also when it stopped before checking
    // types (after a syntax error, say): such a run verifies nothing.
    if (errors_ == 0 || types_checked_) {
      std::unordered_set<std::string> with_errors;
      for (const Diagnostic& d : r.diagnostics) with_errors.insert(d.file);
      std::optional<bool> checks_js;
      bool asked = false;
      // tsc reads a JavaScript file without checking its types unless
      // checkJs or the file asks, and checks no file that says
      // // @ts-nocheck: it reports nothing of them either way.
      auto types_checked = [&](const std::string& file) {
        TsPragma pragma = leading_pragma(paths_.root() / file);
        if (pragma != TsPragma::none) return pragma == TsPragma::check;
        if (!ends_with_any(file, {".js", ".jsx"})) return true;
        if (!asked && out.checks_javascript) checks_js = out.checks_javascript();
        asked = true;
        return checks_js.value_or(false);
      };
      for (std::string& c : listed)
        if (!with_errors.count(c) && !is_declaration_file(c) && types_checked(c))
          r.verified.push_back(std::move(c));
    }
    if (!r.diagnostics.empty()) {
      r.summary = count_text(r.diagnostics.size(), "error", "errors");
      return r;
    }
    if (!r.verified.empty() || exited_zero(out)) {
      r.summary = count_text(r.verified.size(), "file clean", "files clean");
      r.ok = true;
      return unless_failed(std::move(r), out, "tsc failed");
    }
    return errored(first_error_line(out.text).value_or("tsc failed"));
  }

 private:
  const ProjectPaths& paths_;
  std::vector<Diagnostic> found_[2];
  std::vector<std::string> listed_[2];
  uint64_t errors_ = 0;  // error lines of any kind, placed or not, in the project or not
  bool types_checked_ = false;
  // Whether the last line of each stream began an error whose explaining
  // lines may follow, and whether that error was kept.
  enum class Open { none, kept, dropped };
  Open open_[2] = {Open::none, Open::none};
};

// ---- cargo

struct CargoFinding {
  Diagnostic diagnostic;
  bool coded = false;  // "error[E0308]": resolution and type checking give codes
};

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

class CargoLines : public LineParser {
 public:
  CargoLines(const ProjectPaths& paths, fs::path working) : paths_(paths), working_(working) {}

  void line(int stream, std::string_view raw) override {
    const int s = stream == 2 ? 1 : 0;
    std::string_view line = trim_ascii(raw);
    if (full_form(s, raw, line)) return;
    if (note_started(line)) return;
    size_t split = line.find(": error");
    if (split == std::string_view::npos) split = line.find(": warning");
    if (split == std::string_view::npos) return;
    std::string_view head = line.substr(0, split), tail = line.substr(split);
    size_t c2 = head.rfind(':');
    if (c2 == std::string_view::npos || c2 == 0) return;
    size_t c1 = head.rfind(':', c2 - 1);
    if (c1 == std::string_view::npos) return;
    auto number = read_unsigned(head.substr(c1 + 1, c2 - c1 - 1));
    if (!number) return;
    auto file = file_of(std::string(head.substr(0, c1)));
    if (!file) return;
    bool is_error = tail.rfind(": error", 0) == 0;
    bool coded = tail.rfind(": error[", 0) == 0;
    while (tail.rfind(": ", 0) == 0) tail.remove_prefix(2);
    size_t colon = tail.find(": ");
    std::string_view message = colon == std::string_view::npos ? tail : tail.substr(colon + 2);
    found_[s].push_back(
        {{*file, *number, std::string(trim_ascii(message)), is_error ? "type-error" : "warning"},
         coded});
  }

  CheckResult finish(const CheckOutput& out) override {
    std::vector<CargoFinding> found = joined(found_);
    CheckResult r;
    size_t errors = 0, warnings = 0;
    std::unordered_set<std::string> with_errors;
    for (CargoFinding& f : found) {
      if (f.diagnostic.kind == "type-error") {
        ++errors;
        with_errors.insert(f.diagnostic.file);
      } else {
        ++warnings;
      }
    }
    if (found.empty() && !exited_zero(out))
      return errored(cargo_failure(out.text).value_or(
          first_error_line(out.text).value_or("cargo check failed")));
    std::optional<std::unordered_set<std::string>> compiled;
    if (out.compiled) {
      compiled.emplace();
      for (const fs::path& file : *out.compiled)
        if (auto rel = paths_.relative(file.string())) compiled->insert(std::move(*rel));
    }
    for (const fs::path& crate : out.crates ? *out.crates : std::vector<fs::path>{working_})
      if (was_checked(crate, found, errors > 0))
        verify(crate, with_errors, compiled ? &*compiled : nullptr, r.verified);
    for (CargoFinding& f : found) r.diagnostics.push_back(std::move(f.diagnostic));
    if (r.diagnostics.empty()) {
      r.summary = count_text(r.verified.size(), "file clean", "files clean");
      r.ok = true;
    } else if (errors == 0) {
      r.summary = "clean, " + count_text(warnings, "warning", "warnings");
      r.ok = true;
    } else if (warnings == 0) {
      r.summary = count_text(errors, "error", "errors");
    } else {
      r.summary = count_text(errors, "error", "errors") + ", " +
                  count_text(warnings, "warning", "warnings");
    }
    return r;
  }

 private:
  // A finding in full form, which cargo replays for a fresh crate as the
  // run that compiled it printed it (the user's own cargo check), whatever
  // the format asked for now: a heading at the start of a line,
  // "warning: text" or "error[E0308]: text", and on the next its place,
  // "  --> file:line:column". Whether the line was part of one.
  bool full_form(int s, std::string_view raw, std::string_view line) {
    std::optional<CargoFinding> heading = std::move(heading_[s]);
    heading_[s].reset();
    if (raw.starts_with("warning: ") || raw.starts_with("error: ") || raw.starts_with("error[")) {
      size_t colon = raw.find(": ");
      if (colon == std::string_view::npos) return true;
      CargoFinding f;
      f.diagnostic.kind = raw.starts_with("warning") ? "warning" : "type-error";
      f.diagnostic.message = std::string(trim_ascii(raw.substr(colon + 2)));
      f.coded = raw.starts_with("error[");
      heading_[s] = std::move(f);
      return true;
    }
    if (!heading || !line.starts_with("--> ")) return false;
    std::string_view place = trim_ascii(line.substr(4));
    size_t c2 = place.rfind(':');
    if (c2 == std::string_view::npos || c2 == 0) return true;
    size_t c1 = place.rfind(':', c2 - 1);
    if (c1 == std::string_view::npos) return true;
    auto number = read_unsigned(place.substr(c1 + 1, c2 - c1 - 1));
    auto file = number ? file_of(std::string(place.substr(0, c1))) : std::nullopt;
    if (!file) return true;
    heading->diagnostic.file = std::move(*file);
    heading->diagnostic.line = *number;
    found_[s].push_back(std::move(*heading));
    return true;
  }

  // "Checking name v0.1.0 (/path)" and "Compiling ...": cargo begins a crate
  // of the workspace (it prints nothing for one that is up to date).
  bool note_started(std::string_view line) {
    if (!line.starts_with("Checking ") && !line.starts_with("Compiling ")) return false;
    size_t open = line.rfind(" (");
    if (open == std::string_view::npos || !line.ends_with(')')) return true;
    fs::path dir(line.substr(open + 2, line.size() - open - 3));
    if (dir.is_absolute()) started_.push_back(canonical_or_same(dir));
    return true;
  }

  // Whether rustc went as far as checking the types of the crate's files.
  // With no error anywhere every crate was. Otherwise a crate cargo did not
  // begin in this run was held up by another's errors (or was up to date:
  // that cannot be told apart), and a crate whose errors all lack a code
  // stopped before type checking (a syntax error: rustc then checks no
  // other file of the crate).
  bool was_checked(const fs::path& crate, const std::vector<CargoFinding>& found,
                   bool any_error) const {
    if (!any_error) return true;
    std::string src = crate_prefix(crate) + "src/";
    size_t own = 0;
    bool coded = false;
    for (const CargoFinding& f : found)
      if (f.diagnostic.kind == "type-error" && f.diagnostic.file.starts_with(src)) {
        ++own;
        coded = coded || f.coded;
      }
    if (own > 0) return coded;
    fs::path c = canonical_or_same(crate);
    return std::find(started_.begin(), started_.end(), c) != started_.end();
  }

  // A file as cargo names it: from the crate folder, or from the folder of
  // a workspace above it. Looked up once per file.
  std::optional<std::string> file_of(const std::string& reported) {
    auto [it, added] = files_.try_emplace(reported);
    if (added) it->second = paths_.relative_from(working_, reported);
    return it->second;
  }

  // The crate folder as the start of its files' project-relative paths.
  std::string crate_prefix(const fs::path& crate) const {
    auto rel = paths_.relative(crate.string());
    return rel ? *rel + "/" : "";
  }

  void verify(const fs::path& crate, const std::unordered_set<std::string>& with_errors,
              const std::unordered_set<std::string>* compiled,
              std::vector<std::string>& verified) const {
    walk::Options options;
    options.parent_ignores = true;
    walk::walk(crate / "src", options, [&](const walk::Entry& e) {
      if (e.is_file() && e.path.extension() == ".rs")
        if (auto rel = paths_.relative(e.path.string());
            rel && !with_errors.count(*rel) && (!compiled || compiled->count(*rel)))
          verified.push_back(std::move(*rel));
      return true;
    });
  }

  const ProjectPaths& paths_;
  fs::path working_;
  std::vector<CargoFinding> found_[2];
  // A full-form heading whose place may come on the next line, per stream.
  std::optional<CargoFinding> heading_[2];
  std::vector<fs::path> started_;
  std::unordered_map<std::string, std::optional<std::string>> files_;
};

}  // namespace

std::unique_ptr<LineParser> tsc_line_parser(const ProjectPaths& paths) {
  return std::make_unique<TscLines>(paths);
}

std::unique_ptr<LineParser> cargo_line_parser(const ProjectPaths& paths, const fs::path& working) {
  return std::make_unique<CargoLines>(paths, working);
}

}  // namespace qv
