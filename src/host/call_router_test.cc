/*
 * Tests reading and routing apart. The ParseCall table feeds texts straight to parse_call and
 * compares id, name, arguments and error; the CallRouter test sends texts through a real
 * dispatcher and runtime and compares whole replies. RouterHarness supplies one command and two
 * host operations, one of them not granted, and its route turns the callback into a blocking call.
 */
#include "host/call_router.h"

#include <gtest/gtest.h>

#include <future>

namespace qv {
namespace {

// nested(2) is "[[]]", so the argument is the exact depth of the value.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// args is pasted in as raw JSON text, so escapes and broken nesting reach the parser untouched.
std::string call_with_args(const std::string& args) {
  return R"({"id":7,"cmd":"echo","args":)" + args + "}";
}

TEST(ParseCall, Table) {
  struct Case {
    const char* label;
    std::string text;
    json id;
    std::string name;
    json args;  // checked when the call was read
    std::string error;
  };
  // The call's own braces take one of the 256 levels, so 255 brackets inside reach the limit
  // exactly, while nested(kMaxCallDepth) makes 257 and is refused.
  const std::string ok_depth = nested(kMaxCallDepth - 1);
  const Case cases[] = {
      {"plain",
       R"({"id":3,"cmd":"git_status","args":{"root":"/r"}})",
       3,
       "git_status",
       {{"root", "/r"}},
       ""},
      {"no args", R"({"id":4,"cmd":"system_load"})", 4, "system_load", json::object(), ""},
      {"lone high surrogate",
       call_with_args(R"({"t":"a\ud83d"})"),
       7,
       "echo",
       {{"t", "a\xEF\xBF\xBD"}},
       ""},
      {"lone low surrogate then text",
       call_with_args(R"({"t":"\uDE00b"})"),
       7,
       "echo",
       {{"t",
         "\xEF\xBF\xBD"
         "b"}},
       ""},
      {"surrogate pair kept",
       call_with_args(R"({"t":"\ud83d\ude00"})"),
       7,
       "echo",
       {{"t", "\xF0\x9F\x98\x80"}},
       ""},
      {"escaped backslash is not an escape",
       call_with_args(R"({"t":"\\ud800"})"),
       7,
       "echo",
       {{"t", "\\ud800"}},
       ""},
      {"brackets inside strings do not nest",
       call_with_args("{\"t\":\"" + nested(1000) + "\"}"),
       7,
       "echo",
       {{"t", nested(1000)}},
       ""},
      {"deep but within the limit", call_with_args(ok_depth), 7, "echo", json::parse(ok_depth), ""},
      {"non-integer id echoed", R"({"id":1.5,"cmd":"x"})", 1.5, "x", json::object(), ""},
      {"beyond the limit", call_with_args(nested(kMaxCallDepth)), 7, "", nullptr, "malformed call"},
      {"100,000 levels", call_with_args(nested(100000)), 7, "", nullptr, "malformed call"},
      {"unreadable after the id", R"({"id":12,"cmd":"x","args":{)", 12, "", nullptr,
       "malformed call"},
      {"no command", R"({"id":5,"args":{}})", 5, "", nullptr, "malformed call"},
      {"command not a string", R"({"id":5,"cmd":1})", 5, "", nullptr, "malformed call"},
      {"not json", "hello", nullptr, "", nullptr, "malformed call"},
      {"not an object", "[1,2]", nullptr, "", nullptr, "malformed call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PageCall call = parse_call(c.text);
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(call.name, c.name);
    // A failed call keeps its default empty object as args, so the nullptr in those rows is never
    // compared.
    if (c.error.empty()) {
      EXPECT_EQ(call.args, c.args);
    }
  }
}

struct RouterHarness {
  // The channel sink is a null pointer, which is enough here because echo uses no channel.
  RouterHarness() : runtime(1, 1), dispatcher(table(), runtime), router(dispatcher, {}) {
    router.add_host_operation("plugin:opener|open_url", [this](Args& a, CallRouter::Respond r) {
      auto url = a.text("url");
      // A missing key shows up in failure(), not in the returned text, so this check must come
      // before url is recorded.
      if (a.failure()) return r(*a.failure());
      opened.push_back(url);
      r(std::string("null"));
    });
    // Present but not granted: still refused.
    router.add_host_operation("plugin:window|set_size",
                              [](Args&, CallRouter::Respond r) { r(std::string("null")); });
  }
  static CommandTable table() {
    CommandTable t;
    t.add("echo", RunMode::kTask, [](Args& a) -> Result<json> {
      auto v = a.value("v");
      QV_ARGS_OK(a);
      return v;
    });
    return t;
  }
  // Routes and waits for the reply, checking that it comes exactly once.
  json route(const std::string& text) {
    // Both are shared with the callback so that a second reply, arriving after this function has
    // returned, still finds a live counter.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    router.route(text, [promise, count](std::string reply) {
      // A promise accepts one value and throws on another, so a repeated reply is reported as a
      // failure instead.
      if (count->fetch_add(1) == 0)
        promise->set_value(std::move(reply));
      else
        ADD_FAILURE() << "replied twice";
    });
    return json::parse(promise->get_future().get());
  }
  // Members are built in declaration order: the dispatcher takes the runtime and the router keeps
  // a reference to the dispatcher, so each must follow what it uses.
  Runtime runtime;
  Dispatcher dispatcher;
  CallRouter router;
  std::vector<std::string> opened;
};

TEST(CallRouter, EveryCallIsAnswered) {
  RouterHarness h;
  struct Case {
    std::string text;
    json reply;
  };
  // A grant or a registration alone is not enough: set_size is registered without a grant, close
  // is granted without being registered, and both are refused alike.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"v":[1,"a"]}})",
       {{"id", 1}, {"ok", true}, {"value", {1, "a"}}}},
      {R"({"id":2,"cmd":"nope"})", {{"id", 2}, {"ok", false}, {"error", "Command nope not found"}}},
      {R"({"id":3,"cmd":"plugin:window|set_size"})",
       {{"id", 3}, {"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}},
      {R"({"id":4,"cmd":"plugin:window|close"})",
       {{"id", 4}, {"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}},
      {R"({"id":5,"cmd":"plugin:opener|open_url","args":{}})",
       {{"id", 5},
        {"ok", false},
        {"error",
         "invalid args `url` for command `plugin:opener|open_url`: command "
         "plugin:opener|open_url missing required key url"}}},
      {R"({"id":6,"cmd":"plugin:opener|open_url","args":{"url":"https://x.test/"}})",
       {{"id", 6}, {"ok", true}, {"value", nullptr}}},
      {call_with_args(nested(100000)), {{"id", 7}, {"ok", false}, {"error", "malformed call"}}},
      {R"({"id":8.25,"cmd":"echo","args":{"v":"\udc00"}})",
       {{"id", 8.25}, {"ok", true}, {"value", "\xEF\xBF\xBD"}}},
  };
  for (const Case& c : cases) {
    // Shortened because one case is over 200,000 characters long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(h.route(c.text), c.reply);
  }
  // Just one entry: the open_url call without a url must have stopped before recording anything.
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://x.test/"});
}

}  // namespace
}  // namespace qv
