// The one entry of every page call into the core: the command table, the
// argument decoder and the dispatcher that runs each command at once, as a
// task, or as a task whose work moves to the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "framework/channel.h"
#include "framework/runtime.h"

namespace qv {

// A command's answer as JSON text on success, or a message for the user.
using Answer = Result<std::string>;

struct CommandCall {
  std::string name;
  json args = json::object();
  // The call's body was raw bytes instead of a JSON object.
  bool bytes_payload = false;
  // Envelopes of channel arguments go here (the calling web view).
  std::shared_ptr<ChannelSink> channels;
  // Accepts exactly one answer, from any thread.
  std::function<void(Answer)> respond;
  // The call's place in the order of arrival, set by the dispatcher.
  uint64_t sequence = 0;
};

// Reads a command's arguments in parameter order. The first failure is kept
// and every later read is skipped, so a command decodes all its parameters
// and then checks failure() once before it runs.
class Args {
 public:
  Args(std::string_view command, const CommandCall& call);

  std::string text(const char* key);
  std::optional<std::string> opt_text(const char* key);
  bool flag(const char* key);
  uint16_t u16(const char* key);
  uint32_t u32(const char* key);
  uint64_t u64(const char* key);
  std::vector<std::string> text_list(const char* key);
  json value(const char* key);
  std::shared_ptr<Channel> channel(const char* key);
  const std::optional<Error>& failure() const { return failure_; }
  std::string_view command() const { return command_; }
  // The order in which the page sent this call (later calls are larger).
  uint64_t sequence() const;

 private:
  const json* field(const char* key, bool required);
  uint64_t unsigned_of(const char* key, uint64_t max, const char* type_name);
  void fail(Error e) {
    if (!failure_) failure_ = std::move(e);
  }
  void type_error(const char* key, const json& got, const char* expected);
  void value_error(const char* key, const json& got, const char* expected);

  std::string_view command_;
  const CommandCall& call_;
  std::optional<Error> failure_;
};

enum class RunMode { kAtOnce, kTask, kTaskPool };

struct CommandDef {
  std::string name;
  RunMode run = RunMode::kTask;
  // Returns the result as JSON. For kTaskPool this runs on the blocking pool.
  std::function<Result<json>(Args&)> fn;
  // Alternative for commands that write their answer text directly.
  std::function<Answer(Args&)> text_fn;
};

class CommandTable {
 public:
  void add(std::string name, RunMode run, std::function<Result<json>(Args&)> fn);
  void add_text(std::string name, RunMode run, std::function<Answer(Args&)> fn);
  const CommandDef* find(std::string_view name) const;
  const std::vector<CommandDef>& all() const { return defs_; }

 private:
  std::vector<CommandDef> defs_;
  std::unordered_map<std::string, size_t> index_;
};

class Dispatcher {
 public:
  Dispatcher(CommandTable table, Runtime& runtime);
  // True when the name is a command: the call is then answered exactly once,
  // also when the command body throws ("Command {} failed: {what}").
  // False drops the call unanswered; the host answers "Command {} not found".
  bool dispatch(CommandCall call);
  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
  Runtime& runtime_;
  std::atomic<uint64_t> next_sequence_{0};
};

// The message for a name the table does not hold.
std::string command_not_found(std::string_view name);

}  // namespace qv

// Ends a command body with the decoder's first failure, if any.
#define QV_ARGS_OK(args)                            \
  do {                                              \
    if ((args).failure()) return *(args).failure(); \
  } while (0)
