// Terminal sessions: programs on pseudo-terminals whose output streams to a
// page channel as PtyEvent messages ({"type":"data","data"}, sent as the text
// itself, and {"type":"exit","code"}), kept by numeric id until the page
// kills them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "pty/deadlines.h"

namespace qv {

class PtyMaster;
class PtyChild;

struct PtySpawnRequest {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// Receives the session's output, valid UTF-8 in whole characters, from the
// session's reader thread; answers false once the page no longer listens.
using PtyDataFn = std::function<bool(std::string_view text)>;
// Receives the session's other events (its exit) as JSON text.
using PtyEventFn = std::function<bool(std::string_view event_json)>;
// Whether the page still listens, asked while the output waits for it.
using PtyListeningFn = std::function<bool()>;

class PtyState {
 public:
  // Output is sent in data messages of up to about this many bytes of text
  // (one read more at most): what arrives in a burst goes out in few
  // messages rather than one per read. Only a flood fills one: the reader
  // sends as soon as the terminal has nothing more (a flood's text after a
  // short wait for more, see kFloodText). Each message costs a
  // wake-up and a send in the window's host and a read and a call in the page,
  // and every one wakes threads that the terminal's own reads then wait
  // behind, so a flood reaches the page faster, and for less CPU per byte,
  // in large messages than in small ones. With one read more and a frame
  // header it still fits the page's largest pooled buffer (1 MB), which
  // keeps the web process's memory flat.
  static constexpr size_t kMessageText = 896 * 1024;
  // A flood's producer falls behind the reader now and then (it waits for
  // its turn on a busy machine), and sending what was gathered at each such
  // gap made half a flood's messages smaller than they need be. So once a
  // message holds kFloodText, the reader waits for more when the terminal
  // runs dry, until kFloodHold after the message's first bytes came. Less
  // than kFloodText (a key's echo, a prompt) goes out at once.
  static constexpr size_t kFloodText = 16 * 1024;
  static constexpr std::chrono::microseconds kFloodHold{2000};
  // How long the reader waits for more output when the terminal has none,
  // with `gathered` bytes of text in the message, the first of them read
  // `held` ago; zero sends the message now.
  static std::chrono::microseconds wait_for_more(size_t gathered, std::chrono::microseconds held);
  // How long a killed session's processes get to end after the hang-up.
  static constexpr std::chrono::milliseconds kKillGrace{300};

  // Starts a detached thread; throws std::system_error when it cannot.
  using ThreadStarter = std::function<void(std::function<void()>)>;

  PtyState();
  explicit PtyState(ThreadStarter start_thread);
  ~PtyState();
  PtyState(const PtyState&) = delete;
  PtyState& operator=(const PtyState&) = delete;

  // Starts the program and answers the new session's id. Output goes to
  // `on_data` and the exit to `on_event`; both are released once delivered.
  // A reader whose output is refused, or that finds `listening` false while
  // it waits for the page, stops reading.
  Result<uint32_t> spawn(const PtySpawnRequest& request, PtyDataFn on_data, PtyEventFn on_event,
                         PtyListeningFn listening = nullptr);
  Status write(uint32_t id, std::string_view data);
  Status resize(uint32_t id, uint16_t cols, uint16_t rows);
  // The page has processed `total` bytes of the session's output since it
  // started (see PtyMaster::acknowledge_total); unknown ids are ignored.
  void acknowledge(uint32_t id, uint64_t total);
  // Hangs the session's processes up and forgets the session at once; what
  // ignores the hang-up is killed kKillGrace later. Unknown ids are ignored.
  void kill(uint32_t id);

 private:
  struct Session {
    std::shared_ptr<PtyMaster> master;
    std::shared_ptr<PtyChild> child;
  };
  std::optional<Session> find(uint32_t id);
  void end_session(const Session& s, std::chrono::milliseconds grace);

  ThreadStarter start_thread_;
  std::mutex mu_;  // guards the table only; no terminal operation runs under it
  std::unordered_map<uint32_t, Session> sessions_;
  std::atomic<uint32_t> next_id_{0};
  Deadlines deadlines_;  // the kills after a hang-up's grace
};

}  // namespace qv
