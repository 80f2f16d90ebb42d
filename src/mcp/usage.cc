#include "mcp/usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/appdata.h"
#include "base/files.h"
#include "base/utf8.h"

namespace qv {

std::filesystem::path usage_log_path() { return app_data_dir() / "usage.jsonl"; }

void append_usage_record(const std::filesystem::path& log, const UsageRecord& r) {
  std::error_code ec;
  std::filesystem::create_directories(log.parent_path(), ec);
  json line = {{"t", r.t}, {"root", r.root}, {"tool", r.tool}, {"out", r.out}, {"base", r.base}};
  std::string text = to_text(line) + "\n";
  int fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A line cut short by a writer that died (or a full disk) would swallow
  // this record into one line that does not parse: it is ended first. An
  // empty line, should another writer finish its line meanwhile, is skipped
  // by the reader.
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n')
    text.insert(text.begin(), '\n');
  // One write per line: with O_APPEND the kernel places each write whole at
  // the end, whatever other servers append meanwhile.
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

namespace {

json bucket_json(const UsageBucket& b) {
  return {{"calls", b.calls}, {"out", b.out}, {"base", b.base}};
}

json map_json(const std::map<std::string, UsageBucket>& m) {
  json o = json::object();
  for (const auto& [key, bucket] : m) o[key] = bucket_json(bucket);
  return o;
}

void add(UsageBucket& b, uint64_t out, uint64_t base) {
  b.calls += 1;
  b.out += out;
  b.base += base;
}

uint64_t unsigned_field(const json& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  return it != v.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

void add_line(UsageSummary& s, std::string_view line) {
  json v = json::parse(line, nullptr, false);
  if (v.is_discarded()) return;
  uint64_t t = unsigned_field(v, "t");
  uint64_t out = unsigned_field(v, "out");
  uint64_t base = unsigned_field(v, "base");
  std::string tool = "?";
  std::string root;
  if (v.is_object()) {
    if (auto it = v.find("tool"); it != v.end() && it->is_string()) tool = it->get<std::string>();
    if (auto it = v.find("root"); it != v.end() && it->is_string()) root = it->get<std::string>();
  }
  add(s.total, out, base);
  add(s.by_tool[tool], out, base);
  add(s.by_day[utc_day(t)], out, base);
  add(s.by_project[project_name_of(root)], out, base);
  if (t > s.last_call) s.last_call = t;
}

}  // namespace

json usage_summary_json(const UsageSummary& s) {
  return {{"total", bucket_json(s.total)},       {"today", bucket_json(s.today)},
          {"byTool", map_json(s.by_tool)},       {"byDay", map_json(s.by_day)},
          {"byProject", map_json(s.by_project)}, {"lastCall", s.last_call}};
}

std::string utc_day(uint64_t ms) {
  // Days to a proleptic Gregorian date (H. Hinnant's civil_from_days); the
  // range of a 64-bit millisecond count stays far inside int64 arithmetic.
  int64_t z = static_cast<int64_t>(ms / 86'400'000) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

std::string project_name_of(std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  size_t slash = root.rfind('/');
  std::string_view last = slash == std::string_view::npos ? root : root.substr(slash + 1);
  return utf8_lossy(last);
}

namespace {

// Reads `fd` from `at` to its end a piece at a time and hands `take` each run
// of complete lines; answers how many bytes that was, or the read's error.
// Only a piece and a line cut at its end are held at once, however long the
// log has grown.
Result<uint64_t> each_complete_line(int fd, uint64_t at,
                                    const std::function<void(std::string_view)>& take) {
  constexpr size_t kPiece = 1 << 20;
  std::string buf;
  uint64_t consumed = 0;
  std::vector<char> piece(kPiece);
  for (;;) {
    ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error(errno));
    if (n == 0) return consumed;
    at += static_cast<uint64_t>(n);
    buf.append(piece.data(), static_cast<size_t>(n));
    size_t end = buf.rfind('\n');
    if (end == std::string::npos) continue;
    take(std::string_view(buf).substr(0, end + 1));
    consumed += end + 1;
    buf.erase(0, end + 1);
  }
}

}  // namespace

Result<UsageSummary> usage_summary(UsageState& state, const std::filesystem::path& log,
                                   uint64_t now_ms) {
  std::lock_guard lock(state.mu);
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  // No log yet (nothing was served), or none to read: the state stays as it is.
  if (fd < 0) return state.summary;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(os_error(errno));
  // The sum is made on copies and kept only when the whole read succeeds.
  uint64_t offset = state.offset;
  std::string tail = state.tail;
  UsageSummary summary = state.summary;
  auto start_again = [&] {
    offset = 0;
    tail.clear();
    summary = {};
  };
  if (st.st_dev != state.device || st.st_ino != state.inode ||
      static_cast<uint64_t>(st.st_size) < offset)
    start_again();
  // The bytes last summed must still be there, before the offset.
  if (!tail.empty()) {
    std::string before(tail.size(), '\0');
    ssize_t n = ::pread(fd, before.data(), before.size(), static_cast<off_t>(offset - tail.size()));
    if (n < 0) return Err(os_error(errno));
    if (static_cast<size_t>(n) != tail.size() || before != tail) start_again();
  }
  constexpr size_t kTailBytes = 64;
  auto read = each_complete_line(fd, offset, [&](std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Each line is decoded on its own: a bad byte spoils its line only, and
      // the offset moves past it so it is never read again.
      if (!is_valid_utf8(line)) continue;
      add_line(summary, line);
    }
    tail.append(text.substr(text.size() - std::min(text.size(), kTailBytes)));
    if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
  });
  if (!read.ok()) return std::move(read).take_error();
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.offset = offset + *read;
  state.tail = std::move(tail);
  state.summary = std::move(summary);
  state.summary.today = {};
  if (auto it = state.summary.by_day.find(utc_day(now_ms)); it != state.summary.by_day.end())
    state.summary.today = it->second;
  return state.summary;
}

}  // namespace qv
