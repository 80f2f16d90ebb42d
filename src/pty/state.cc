#include "pty/state.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "envpath/envpath.h"
#include "git/runner.h"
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

// A pane's git works in the pane's own folder. Variables inherited from
// whatever started the application (a git hook exports GIT_DIR and
// GIT_INDEX_FILE) would send every pane's git, an agent's own worktree
// included, to another repository or index.
bool names_a_repository(std::string_view entry) {
  for (std::string_view name : git::kRepositoryVariables)
    if (env_name_is(entry, name)) return true;
  return false;
}

// The value of `name` in the environment, empty when it is not set.
std::string_view env_value(std::string_view name) {
  const char* v = ::getenv(std::string(name).c_str());
  return v ? std::string_view(v) : std::string_view();
}

// Panes show UTF-8. A program started under the C locale reads and prints
// characters past ASCII byte by byte: a backspace takes half of an "é" and
// `ls` quotes every such name. Like Python does for itself, such a child
// gets the C locale's UTF-8 form for its characters; a locale the user
// chose (any other name, or one forced with LC_ALL) is left as it is.
bool needs_utf8_ctype() {
  if (!env_value("LC_ALL").empty()) return false;
  std::string_view ctype = env_value("LC_CTYPE");
  if (ctype.empty()) ctype = env_value("LANG");
  return ctype.empty() || ctype == "C" || ctype == "POSIX";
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
  const bool utf8_ctype = needs_utf8_ctype();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The pane's own tag replaces one inherited from elsewhere (start_pty).
    if (env_name_is(entry, "PATH") || env_name_is(entry, "TERM") ||
        env_name_is(entry, "COLORTERM") || env_name_is(entry, kPtyTagVariable) ||
        (utf8_ctype && env_name_is(entry, "LC_CTYPE")) || names_a_repository(entry))
      continue;
    if (env_name_is(entry, "HOME")) home = std::string(entry.substr(5));
    c.env.emplace_back(entry);
  }
  c.env.push_back("PATH=" + search_path);
  c.env.push_back("TERM=xterm-256color");
  c.env.push_back("COLORTERM=truecolor");
  if (utf8_ctype) c.env.push_back("LC_CTYPE=C.UTF-8");

  // The folder asked for when it exists, else the home folder, else ours.
  if (r.cwd && is_directory(*r.cwd))
    c.folder = *r.cwd;
  else if (is_directory(home))
    c.folder = home;
  c.cols = r.cols;
  c.rows = r.rows;
  return c;
}

// Sends the gathered text as one data message and forgets it.
bool send_text(PtyMaster& master, const PtyDataFn& on_data, Utf8OutputBuffer& out) {
  std::string_view text = out.text();
  if (text.empty()) return true;
  // Counted first: the page may acknowledge it before the send returns.
  master.sent(text.size());
  bool listening = on_data(text);
  out.clear_text();
  return listening;
}

using Clock = std::chrono::steady_clock;

// Waits up to `wait` for the terminal to have more output. False when it has
// none by then, or when input was queued or the session is closing (the
// reader then sends what it has and goes back to poll).
bool more_output_within(PtyMaster& master, std::chrono::microseconds wait) {
  pollfd fds[2] = {{master.wake_fd(), POLLIN, 0}, {master.fd(), POLLIN, 0}};
  const timespec limit{0, static_cast<long>(wait.count()) * 1000};
  int ready;
  do {
    ready = ::ppoll(fds, 2, &limit, nullptr);
  } while (ready < 0 && errno == EINTR);
  // A hang-up counts as more: the next read ends the output.
  return ready > 0 && fds[0].revents == 0 && fds[1].revents != 0;
}

// Reads until the terminal has nothing more for now, sending what arrived
// in messages of up to about PtyState::kMessageText; answers false once the
// output has ended or the page no longer listens. Queued input, a closing
// session or paused output sends the reader back to poll.
bool drain_output(PtyMaster& master, Utf8OutputBuffer& out, const PtyDataFn& on_data) {
  Clock::time_point first_read{};
  while (!master.output_paused()) {
    std::span<char> space = out.space();
    ssize_t n = ::read(master.fd(), space.data(), space.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto held =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first_read);
      const auto wait = PtyState::wait_for_more(out.text().size(), held);
      if (wait.count() > 0 && more_output_within(master, wait)) continue;
      break;
    }
    // 0 or EIO: every holder of the terminal's other side has gone.
    if (n <= 0) {
      send_text(master, on_data, out);
      return false;
    }
    if (out.text().empty()) first_read = Clock::now();
    out.commit(static_cast<size_t>(n));
    if (out.text().size() >= PtyState::kMessageText && !send_text(master, on_data, out))
      return false;
    if (master.cancelled() || master.has_queued()) break;
  }
  return send_text(master, on_data, out);
}

// How often a reader looks whether the page is still there, when nothing
// else wakes it (the page paused it, or the program is silent).
constexpr int kPageCheckMs = 1000;

// Streams the terminal's output until it ends, fails or the session is
// closed; also feeds input that the terminal could not take at once.
void read_pty_output(std::shared_ptr<PtyMaster> master, std::shared_ptr<PtyChild> child,
                     PtyDataFn on_data, PtyListeningFn listening) {
  Utf8OutputBuffer out(PtyState::kMessageText);
  while (!master->cancelled()) {
    // While the page catches up the terminal is left unread (only queued
    // input is written); an acknowledgement wakes the reader. A page that
    // has gone sends no acknowledgement, so the wait looks at the channel
    // now and then.
    bool paused = master->output_paused();
    bool queued = master->has_queued();
    pollfd fds[2] = {
        {master->wake_fd(), POLLIN, 0},
        {master->fd(), static_cast<short>((paused ? 0 : POLLIN) | (queued ? POLLOUT : 0)), 0}};
    nfds_t count = paused && !queued ? 1 : 2;
    int ready = ::poll(fds, count, paused || listening ? kPageCheckMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (listening && !listening()) break;
      continue;
    }
    if (fds[0].revents) master->drain_wake();
    if (count < 2) continue;
    if (queued && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR))) master->flush_queue();
    if (!paused && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !drain_output(*master, out, on_data))
      break;
    // Once the child has ended and what it wrote has been read, its exit may
    // go to the page. A process it left behind may go on writing.
    if (master->child_has_ended() && !master->output_paused()) {
      pollfd rest{master->fd(), POLLIN, 0};
      if (::poll(&rest, 1, 0) == 0 || !(rest.revents & POLLIN)) master->output_read();
    }
  }
  // The page that showed this terminal has gone (a page loaded anew holds
  // none of the old one's channels): nothing can show or answer the program
  // any more, so it ends as the program of a closed pane does.
  const bool abandoned = !master->cancelled() && listening && !listening();
  const pid_t foreground = abandoned ? child->hang_up(master->fd()) : -1;
  // An unfinished character at the end is dropped. Input queued from now on
  // would never be written, so writes say so instead.
  master->cancel();
  master->output_read();
  if (abandoned) {
    std::this_thread::sleep_for(PtyState::kKillGrace);
    child->kill_groups(foreground);
  }
}

// Sends the child's exit after the output it wrote before it ended.
void wait_pty_exit(std::shared_ptr<PtyChild> child, std::shared_ptr<PtyMaster> master,
                   PtyEventFn on_event) {
  std::optional<uint32_t> code = child->wait();
  master->child_ended();
  master->wait_output_read();
  json event = json::object();
  event["type"] = "exit";
  event["code"] = code ? json(*code) : json();
  on_event(to_text(event));
}

}  // namespace

std::chrono::microseconds PtyState::wait_for_more(size_t gathered, std::chrono::microseconds held) {
  if (gathered < kFloodText || gathered >= kMessageText || held >= kFloodHold)
    return std::chrono::microseconds(0);
  return kFloodHold - held;
}

PtyState::PtyState()
    : PtyState([](std::function<void()> fn) { std::thread(std::move(fn)).detach(); }) {}

PtyState::PtyState(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

PtyState::~PtyState() {
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sessions_) end_session(s, std::chrono::milliseconds(0));
}

void PtyState::end_session(const Session& s, std::chrono::milliseconds grace) {
  s.master->cancel();
  pid_t foreground = s.child->hang_up(s.master->fd());
  // The action holds the child, so it is not reaped before the kill.
  deadlines_.at(Deadlines::Clock::now() + grace,
                [child = s.child, foreground] { child->kill_groups(foreground); });
}

Result<uint32_t> PtyState::spawn(const PtySpawnRequest& request, PtyDataFn on_data,
                                 PtyEventFn on_event, PtyListeningFn listening) {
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
    start_thread_([master, child, on_data = std::move(on_data), listening] {
      read_pty_output(master, child, on_data, listening);
    });
    reader_started = true;
    start_thread_([child, master, on_event] { wait_pty_exit(child, master, on_event); });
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
  if (replaced) end_session(*replaced, kKillGrace);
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
  end_session(*s, kKillGrace);
}

void PtyState::acknowledge(uint32_t id, uint64_t total) {
  if (std::optional<Session> s = find(id)) s->master->acknowledge_total(total);
}

}  // namespace qv
