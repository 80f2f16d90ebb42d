/*
 * Takes a call from raw text to reply text. parse_call has prepare_call_text repair lone
 * surrogates and bound the nesting before the JSON parser runs; a call it cannot read still yields
 * an error and, where possible, an id. route binds that id and the reply callback into a responder
 * that lets only the first answer through, then sends names starting with "plugin:" to the
 * registered host operations and the rest to the dispatcher.
 */
#include "host/call_router.h"

#include <atomic>
#include <utility>

#include "host/acl.h"

namespace qv {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a `\uXXXX` escape whose backslash is at `at`, or -1.
int escaped_unit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int h = hex_value(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass over the text: lone surrogate escapes become "\uFFFD" (the same
// length, so it is done in place), and nesting deeper than the limit is
// refused before any parser or copy recurses over it.
bool prepare_call_text(std::string& s) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        // The outermost bracket counts too: 256 open levels pass and the 257th is refused.
        if (++depth > kMaxCallDepth) return false;
      } else if ((c == '}' || c == ']') && depth > 0) {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      int unit = escaped_unit(s, i);
      if (unit < 0) {
        ++i;  // a one-character escape such as \" or \\.
        continue;
      }
      if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(s, i + 6))) {
        // A pair is twelve characters long: eleven are skipped here and one by the loop itself.
        i += 11;  // a proper pair stays as it is
        continue;
      }
      if (is_high_surrogate(unit) || is_low_surrogate(unit)) s.replace(i, 6, "\\uFFFD");
      i += 5;
    }
  }
  return true;
}

// The number right after a leading `{"id":`, read without parsing the rest.
json leading_id(std::string_view s) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  auto expect = [&](std::string_view token) {
    skip_space();
    if (s.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  };
  if (!expect("{") || !expect("\"id\"") || !expect(":")) return nullptr;
  skip_space();
  size_t start = i;
  while (i < s.size() && std::string_view("+-.0123456789eE").find(s[i]) != std::string_view::npos)
    ++i;
  // The scan only gathers characters a number may contain; the parser decides whether they form
  // one, so "1-2" gives null.
  json id = json::parse(s.substr(start, i - start), nullptr, false);
  return id.is_number() ? id : json(nullptr);
}

}  // namespace

PageCall parse_call(std::string_view text) {
  PageCall call;
  std::string prepared(text);
  json doc = prepare_call_text(prepared) ? json::parse(prepared, nullptr, false) : json();
  if (!doc.is_object()) {
    // Only the front of the text is read, so damage further on does no harm:
    // `{"id":12,"cmd":"x","args":{` still gives 12.
    call.id = leading_id(text);
    call.error = kMalformedCall;
    return call;
  }
  if (auto id = doc.find("id"); id != doc.end()) call.id = std::move(*id);
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) {
    call.error = kMalformedCall;
    return call;
  }
  call.name = cmd->get<std::string>();
  if (auto args = doc.find("args"); args != doc.end()) call.args = std::move(*args);
  return call;
}

std::string reply_text(const json& id, const Answer& answer) {
  std::string out = "{\"id\":" + to_text(id);
  if (answer.ok()) {
    out += ",\"ok\":true,\"value\":";
    // A successful answer is already JSON text and goes in as it is, whereas an error is plain
    // text that must be quoted and escaped.
    out += *answer;
  } else {
    out += ",\"ok\":false,\"error\":";
    out += to_text(json(answer.error()));
  }
  out += "}";
  return out;
}

CallRouter::CallRouter(Dispatcher& dispatcher, std::shared_ptr<ChannelSink> channels)
    : dispatcher_(dispatcher), channels_(std::move(channels)) {}

// Adding a name again replaces the earlier operation. The map has no lock, so additions must not
// overlap with route on another thread.
void CallRouter::add_host_operation(std::string name, HostOperation op) {
  host_ops_[std::move(name)] = std::move(op);
}

void CallRouter::route(std::string_view text, std::function<void(std::string)> reply) {
  PageCall call = parse_call(text);
  // Copies of respond share this flag, so whichever copy answers first wins and later answers are
  // dropped.
  auto once = std::make_shared<std::atomic<bool>>(false);
  Respond respond = [id = call.id, reply = std::move(reply), once](Answer answer) {
    if (once->exchange(true)) return;
    reply(reply_text(id, answer));
  };
  if (!call.error.empty()) return respond(Err(call.error));

  CommandCall command;
  command.name = call.name;
  command.args = std::move(call.args);
  if (call.name.rfind("plugin:", 0) == 0) {
    auto op = host_ops_.find(call.name);
    // Both conditions are needed, and a granted name without an operation gets the same refusal as
    // an ungranted one.
    if (!host_operation_granted(call.name) || op == host_ops_.end())
      return respond(Err(not_allowed_by_acl(call.name)));
    Args args(call.name, command);
    return op->second(args, std::move(respond));
  }
  command.channels = channels_;
  // Copied rather than moved, because respond is needed again below when the dispatcher does not
  // take the command.
  command.respond = respond;
  if (!dispatcher_.dispatch(std::move(command))) respond(Err(command_not_found(call.name)));
}

}  // namespace qv
