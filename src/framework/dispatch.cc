/*
 * Finds a call's command by name, numbers the call and runs the body on the calling thread, a task
 * worker or the blocking pool. The body reads its parameters through Args, and a failure recorded
 * there replaces whatever the body returned. Exceptions from the body, or from handing the work
 * on, become error answers. The queued work points into the dispatcher's table and runtime, so
 * both have to outlive it.
 */
#include "framework/dispatch.h"

#include <charconv>
#include <limits>

namespace qv {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return s;
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Args::Args(std::string_view command, const CommandCall& call) : command_(command), call_(call) {}

uint64_t Args::sequence() const { return call_.sequence; }

const json* Args::field(const char* key, bool required) {
  if (failure_) return nullptr;
  // Tested before `required`, so even an optional argument fails on a bytes payload.
  if (call_.bytes_payload) {
    fail(Err(invalid_args(key, command_,
                          "command " + std::string(command_) + " expected a value for key " + key +
                              " but the IPC call used a bytes payload")));
    return nullptr;
  }
  // Arguments that are not an object count as having no keys: a required one is reported missing,
  // an optional one is simply absent.
  if (call_.args.is_object()) {
    auto it = call_.args.find(key);
    // The pointer reaches into the call's own arguments and is good only as long as the call is.
    if (it != call_.args.end()) return &*it;
  }
  if (required)
    fail(Err(invalid_args(key, command_,
                          "command " + std::string(command_) + " missing required key " + key)));
  return nullptr;
}

void Args::type_error(const char* key, const json& got, const char* expected) {
  fail(Err(invalid_args(key, command_,
                        "invalid type: " + describe_json(got) + ", expected " + expected)));
}

void Args::value_error(const char* key, const json& got, const char* expected) {
  fail(Err(invalid_args(key, command_,
                        "invalid value: " + describe_json(got) + ", expected " + expected)));
}

std::string Args::text(const char* key) {
  const json* v = field(key, true);
  // The failure is already recorded here. The empty text is a placeholder, which a body must not
  // take for real input before it has checked failure().
  if (!v) return {};
  if (!v->is_string()) {
    type_error(key, *v, "a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) {
  const json* v = field(key, false);
  // An absent key and an explicit null both mean no value, whereas text() reports a null as a type
  // error.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    type_error(key, *v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool Args::flag(const char* key) {
  const json* v = field(key, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    type_error(key, *v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

// Separates a wrong kind from a number out of range. For u16, 80 is returned, 70000 and -1 are
// value errors, and 1.5 is a type error. Each failure returns 0.
uint64_t Args::unsigned_of(const char* key, uint64_t max, const char* type_name) {
  const json* v = field(key, true);
  if (!v) return 0;
  // A non-negative integer may be stored as signed or unsigned. The unsigned test comes first
  // because 18446744073709551615, read as int64_t, would look negative.
  if (v->is_number_integer() && (v->is_number_unsigned() || v->get<int64_t>() >= 0)) {
    uint64_t n = v->get<uint64_t>();
    if (n > max) {
      value_error(key, *v, type_name);
      return 0;
    }
    return n;
  }
  if (v->is_number_integer()) {  // a negative integer
    value_error(key, *v, type_name);
    return 0;
  }
  type_error(key, *v, type_name);
  return 0;
}

uint16_t Args::u16(const char* key) {
  // The cast loses nothing, as larger values have been refused and came back as 0.
  return static_cast<uint16_t>(unsigned_of(key, std::numeric_limits<uint16_t>::max(), "u16"));
}
uint32_t Args::u32(const char* key) {
  return static_cast<uint32_t>(unsigned_of(key, std::numeric_limits<uint32_t>::max(), "u32"));
}
uint64_t Args::u64(const char* key) {
  return unsigned_of(key, std::numeric_limits<uint64_t>::max(), "u64");
}

std::vector<std::string> Args::text_list(const char* key) {
  const json* v = field(key, true);
  if (!v) return {};
  if (!v->is_array()) {
    type_error(key, *v, "a sequence");
    return {};
  }
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) {
      // Describes the item, not the list: [1] is reported as integer `1`. One bad item discards
      // the whole list.
      type_error(key, item, "a string");
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

json Args::value(const char* key) {
  const json* v = field(key, true);
  // Null is a valid value here, so only failure() tells a null that was passed from a missing key.
  return v ? *v : json();
}

std::shared_ptr<Channel> Args::channel(const char* key) {
  const json* v = field(key, true);
  if (!v) return nullptr;
  auto bad = [&] {
    // A string is shown without its JSON quotes, anything else as JSON text.
    std::string shown = v->is_string() ? v->get<std::string>() : to_text(*v);
    fail(Err("invalid channel value `" + shown + "`, expected a string in the `" +
             std::string(kChannelPrefix) + "ID` format"));
    return nullptr;
  };
  if (!v->is_string()) return bad();
  const std::string& s = v->get_ref<const std::string&>();
  if (s.rfind(kChannelPrefix, 0) != 0) return bad();
  std::string_view digits = std::string_view(s).substr(kChannelPrefix.size());
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first character that is no digit, so the end must be compared too:
  // "12x" yields 12 but is refused. No digits, a sign or a number above 4294967295 fail as well.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return bad();
  if (!call_.channels) {
    fail(Err("this call cannot carry channels"));
    return nullptr;
  }
  // Each read makes a new channel that counts from 0. Whoever keeps the pointer keeps the stream
  // open, and dropping the last one posts the end envelope.
  return std::make_shared<Channel>(call_.channels, id);
}

void CommandTable::add(std::string name, RunMode run, std::function<Result<json>(Args&)> fn) {
  // The current size is the slot that the next line fills, and the name is copied here before it
  // is moved there. For a repeated name emplace keeps the earlier slot, so find() answers with the
  // first definition.
  index_.emplace(name, defs_.size());
  defs_.push_back(CommandDef{std::move(name), run, std::move(fn), nullptr});
}

void CommandTable::add_text(std::string name, RunMode run, std::function<Answer(Args&)> fn) {
  index_.emplace(name, defs_.size());
  defs_.push_back(CommandDef{std::move(name), run, nullptr, std::move(fn)});
}

// The pointer goes into the vector, so a later add() may invalidate it.
const CommandDef* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &defs_[it->second];
}

Dispatcher::Dispatcher(CommandTable table, Runtime& runtime)
    : table_(std::move(table)), runtime_(runtime) {}

namespace {

// The message of whatever a command body threw; nothing may leave a task,
// where it would end the whole application.
Error thrown_by(std::string_view name) {
  std::string message = "Command " + std::string(name) + " failed";
  try {
    // Rethrows the exception being handled to learn its type. This works only inside a catch
    // block; elsewhere it would end the process.
    throw;
  } catch (const std::exception& e) {
    message.append(": ").append(e.what());
  } catch (...) {
  }
  return Error{std::move(message)};
}

Answer run_command(const CommandDef& def, Args& args) {
  try {
    // A text command takes precedence, and its answer goes out as it is, with no JSON conversion.
    if (def.text_fn) return def.text_fn(args);
    Result<json> r = def.fn(args);
    if (!r.ok()) return std::move(r).take_error();
    return to_text(*r);
  } catch (...) {
    return thrown_by(def.name);
  }
}

// Answers the call with the command's result, or the decoder's failure.
void answer(const CommandDef& def, Args& args, const CommandCall& call) {
  Answer a = run_command(def, args);
  // The decoder's failure wins, so a bad argument is reported even when the body did not check for
  // it.
  call.respond(args.failure() ? Answer(*args.failure()) : std::move(a));
}

}  // namespace

bool Dispatcher::dispatch(CommandCall call) {
  const CommandDef* def = table_.find(call.name);
  if (!def) return false;
  // Taken before any change of thread, so the number follows the order of dispatch and not the
  // order in which tasks run. The first recognised call gets 1.
  call.sequence = ++next_sequence_;

  if (def->run == RunMode::kAtOnce) {
    Args args(def->name, call);
    answer(*def, args, call);
    return true;
  }

  // Shared because std::function needs a copyable task, Args refers to the call on either pool,
  // and the handler below must still be able to answer after the task has been moved away.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  Runtime* runtime = &runtime_;
  auto task = [def, shared, runtime] {
    // Arguments are decoded inside the task; the command body of a
    // task+pool command then moves to the blocking pool.
    std::shared_ptr<Args> args;
    try {
      args = std::make_shared<Args>(def->name, *shared);
      if (def->run == RunMode::kTaskPool) {
        // Args holds only a reference to the call, so `shared` is captured beside it to keep the
        // call alive.
        runtime->spawn_blocking([def, shared, args] { answer(*def, *args, *shared); });
        // Without this return the body would also run here and the call would be answered twice.
        return;
      }
    } catch (...) {
      // Nothing was answered yet: the work could not even be handed on.
      shared->respond(thrown_by(def->name));
      return;
    }
    // Outside the try block, whose handler answers too: one call must not get two answers.
    answer(*def, *args, *shared);
  };
  try {
    // A task that could not be queued will not run, so the handler has to give the answer.
    runtime_.spawn(std::move(task));
  } catch (...) {
    shared->respond(thrown_by(def->name));
  }
  return true;
}

}  // namespace qv
