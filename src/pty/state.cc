#include "pty/state.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "envpath/envpath.h"
#include "pty/process.h"
#include "pty/utf8.h"

extern char** environ;

namespace qv {

namespace {

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool env_name_is(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

PtyCommand build_command(const PtySpawnRequest& r) {
  PtyCommand c;
  const std::string search_path = enriched_path();
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  std::optional<std::filesystem::path> found =
      resolve_command(r.program, search_path, ec ? std::nullopt : std::optional(here));
  // A bare name that is not on the search path is not looked for in the
  // child's folder (start_pty refuses it): a project must not be able to
  // stand in for a tool.
  c.exec_path = found ? found->string() : r.program;
  c.argv.push_back(c.exec_path);
  c.argv.insert(c.argv.end(), r.args.begin(), r.args.end());

  std::string home;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (env_name_is(entry, "PATH") || env_name_is(entry, "TERM") || env_name_is(entry, "COLORTERM"))
      continue;
    if (env_name_is(entry, "HOME")) home = std::string(entry.substr(5));
    c.env.emplace_back(entry);
  }
  c.env.push_back("PATH=" + search_path);
  c.env.push_back("TERM=xterm-256color");
  c.env.push_back("COLORTERM=truecolor");

  // The folder asked for when it exists, else the home folder, else ours.
  if (r.cwd && is_directory(*r.cwd))
    c.folder = *r.cwd;
  else if (is_directory(home))
    c.folder = home;
  c.cols = r.cols;
  c.rows = r.rows;
  return c;
}

// Writes the data event directly: the text is valid UTF-8 already, and this
// is the one hot path of a busy terminal (the general serializer formats
// every escape sequence's ESC through printf).
void append_data_event(const std::string& text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.clear();
  out.reserve(text.size() + text.size() / 8 + 32);
  out.append("{\"type\":\"data\",\"data\":\"");
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text, run, text.size() - run);
  out.append("\"}");
}

// Reads while full reads keep coming, one message a read, and answers false
// once the output has ended. Queued input or a closing session sends the
// reader back to poll.
bool drain_output(PtyMaster& master, Utf8ReadBuffer& buf, const PtyEventFn& on_event,
                  std::string& text, std::string& event) {
  while (true) {
    ssize_t n = ::read(master.fd(), buf.space(), buf.room());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // 0 or EIO: every holder of the terminal's other side has gone.
    if (n <= 0) return false;
    buf.commit(static_cast<size_t>(n), text);
    if (!text.empty()) {
      append_data_event(text, event);
      on_event(event);
    }
    // A short read has most likely emptied the terminal: ask poll rather
    // than spend a read on "nothing yet".
    if (static_cast<size_t>(n) < buf.room() || master.cancelled() || master.has_queued())
      return true;
  }
}

// Streams the terminal's output until it ends, fails or the session is
// closed; also feeds input that the terminal could not take at once.
void read_pty_output(std::shared_ptr<PtyMaster> master, PtyEventFn on_event) {
  auto buf = std::make_unique<Utf8ReadBuffer>();
  std::string text, event;
  while (!master->cancelled()) {
    short want = POLLIN | (master->has_queued() ? POLLOUT : 0);
    pollfd fds[2] = {{master->fd(), want, 0}, {master->wake_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) master->drain_wake();
    if (fds[0].revents & POLLOUT) master->flush_queue();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !drain_output(*master, *buf, on_event, text, event))
      break;
  }
  // An unfinished character at the end is dropped. Input queued from now on
  // would never be written, so writes say so instead.
  master->cancel();
}

void wait_pty_exit(std::shared_ptr<PtyChild> child, PtyEventFn on_event) {
  std::optional<uint32_t> code = child->wait();
  json event = json::object();
  event["type"] = "exit";
  event["code"] = code ? json(*code) : json();
  on_event(to_text(event));
}

}  // namespace

PtyState::PtyState()
    : PtyState([](std::function<void()> fn) { std::thread(std::move(fn)).detach(); }) {}

PtyState::PtyState(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

PtyState::~PtyState() {
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sessions_) {
    s.master->cancel();
    s.child->terminate(s.master->fd(), std::chrono::milliseconds(0));
  }
}

Result<uint32_t> PtyState::spawn(const PtySpawnRequest& request, PtyEventFn on_event) {
  PtyCommand command = build_command(request);
  Result<StartedPty> started = start_pty(command);
  if (!started.ok()) return Err("Could not start " + request.program + ": " + started.error());
  std::shared_ptr<PtyMaster> master = started->master;
  std::shared_ptr<PtyChild> child = started->child;

  uint32_t id = next_id_.fetch_add(1, std::memory_order_seq_cst) + 1;

  // The threads start before the id is answered, so output and even the
  // exit may reach the page first.
  bool reader_started = false;
  try {
    start_thread_([master, on_event] { read_pty_output(master, on_event); });
    reader_started = true;
    start_thread_([child, on_event] { wait_pty_exit(child, on_event); });
  } catch (const std::system_error& e) {
    // No half session: the started program goes, and is reaped, before the
    // failure is answered.
    if (reader_started) master->cancel();
    child->kill_and_reap();
    return Err("Could not start " + request.program + ": " + e.what());
  }

  std::optional<Session> replaced;
  {
    std::lock_guard lock(mu_);
    auto& slot = sessions_[id];
    // An id reused after wrapping replaces a session still open under it.
    if (slot.master) replaced = std::move(slot);
    slot = Session{master, child};
  }
  if (replaced) {
    replaced->master->cancel();
    replaced->child->terminate(replaced->master->fd(), kKillGrace);
  }
  return id;
}

std::optional<PtyState::Session> PtyState::find(uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

Status PtyState::write(uint32_t id, std::string_view data) {
  std::optional<Session> s = find(id);
  if (!s) return Err("terminal not found");
  return s->master->write(data);
}

Status PtyState::resize(uint32_t id, uint16_t cols, uint16_t rows) {
  std::optional<Session> s = find(id);
  if (!s) return Err("terminal not found");
  return s->master->resize(cols, rows);
}

void PtyState::kill(uint32_t id) {
  std::optional<Session> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    s = std::move(it->second);
    sessions_.erase(it);
  }
  s->master->cancel();
  s->child->terminate(s->master->fd(), kKillGrace);
}

}  // namespace qv
