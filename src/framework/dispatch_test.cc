/*
 * Runs a real dispatcher and runtime end to end: the harness sends a call, blocks until the answer
 * arrives and counts the answers. A shared command table exercises decoding, the run modes and
 * channels, while a fake sink collects the envelopes for later checks. Error texts are compared
 * word for word, so a changed wording in the decoder or dispatcher fails here.
 */
#include "framework/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <system_error>
#include <thread>

namespace qv {
namespace {

// Records envelopes per channel in the order they were posted.
class FakeSink : public ChannelSink {
 public:
  void post(uint32_t id, std::string envelope) override {
    // A channel's lock covers only that channel. This one also guards against other channels and
    // against the test reading `posts`.
    std::lock_guard lock(mu);
    posts.emplace_back(id, json::parse(envelope));
  }
  std::mutex mu;
  std::vector<std::pair<uint32_t, json>> posts;
};

struct Harness {
  Harness() : runtime(2, 2) {}
  // Dispatches and waits for the one answer; nullopt when not recognised.
  std::optional<Answer> call(Dispatcher& d, const std::string& name, json args,
                             bool bytes = false) {
    // Shared with the responder, which may still be finishing on a pool thread when call() has
    // returned and its locals are gone.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.bytes_payload = bytes;
    c.channels = sink;
    c.respond = [promise, count](Answer a) {
      // A second set_value would throw inside the responder; counting turns a double answer into a
      // plain test failure.
      if (count->fetch_add(1) == 0)
        promise->set_value(std::move(a));
      else
        ADD_FAILURE() << "answered twice";
    };
    // Nothing answers an unrecognised call, so waiting on the future would block for good.
    if (!d.dispatch(std::move(c))) return std::nullopt;
    return promise->get_future().get();
  }
  Runtime runtime;
  // Destroyed before the runtime, whose destructor still waits for work; channels in that work
  // keep the sink alive through their own reference.
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
};

// Only "counted" writes through the two pointers, so tests that don't call it may leave `counter`
// null.
CommandTable test_table(std::thread::id* at_once_thread, int* counter = nullptr) {
  CommandTable t;
  t.add("echo_all", RunMode::kTask, [](Args& a) -> Result<json> {
    auto text = a.text("text");
    auto opt = a.opt_text("label");
    auto flag = a.flag("flag");
    auto small = a.u16("cols");
    auto mid = a.u32("id");
    auto big = a.u64("limit");
    auto list = a.text_list("paths");
    auto any = a.value("snapshot");
    // The order of the reads above decides which failure is reported when several arguments are
    // bad, and the decoder test relies on `text` coming before `flag`.
    QV_ARGS_OK(a);
    json out = json::object();
    out["text"] = text;
    // An absent label comes back as null, so the answer has the key in either case.
    out["label"] = opt ? json(*opt) : json();
    out["flag"] = flag;
    out["cols"] = small;
    out["id"] = mid;
    out["limit"] = big;
    out["paths"] = list;
    out["snapshot"] = any;
    return out;
  });
  t.add("fails", RunMode::kTaskPool, [](Args&) -> Result<json> { return Err("That went wrong"); });
  t.add("counted", RunMode::kAtOnce, [at_once_thread, counter](Args& a) -> Result<json> {
    QV_ARGS_OK(a);
    *at_once_thread = std::this_thread::get_id();
    return ++*counter;
  });
  // Reads the number on the blocking pool, which shows that it survives the move between threads.
  t.add("sequence", RunMode::kTaskPool, [](Args& a) -> Result<json> { return a.sequence(); });
  t.add("stream", RunMode::kTask, [](Args& a) -> Result<json> {
    auto ch = a.channel("onEvent");
    // Stops a null channel from reaching the threads below.
    QV_ARGS_OK(a);
    std::vector<std::thread> threads;
    // Four threads with 250 messages each make 1000, with indexes 0 to 999. Each message names its
    // thread and its own count, so the order within a thread can be checked.
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([ch, t] {
        for (int i = 0; i < 250; ++i) ch->send(json{{"t", t}, {"i", i}});
      });
    // Joined before the body returns, so the sends are finished before the answer goes out.
    for (auto& th : threads) th.join();
    return nullptr;
  });
  return t;
}

// A valid value for each required parameter, with `label` left out. The id does not fit a signed
// 32-bit integer and the limit is the largest uint64_t, so narrowing on the way would show. The
// extra key must be ignored.
json full_args() {
  return json{{"text", "hi"},
              {"flag", true},
              {"cols", 80},
              {"id", 4000000000u},
              {"limit", 18446744073709551615ull},
              {"paths", {"a", "b"}},
              {"snapshot", {{"k", 1}}},
              {"extra", "ignored"}};
}

TEST(Dispatcher, UnknownNamesAreNotRecognised) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  // Near misses in case, length and spacing: only an exact name counts.
  for (std::string name : {"echo", "echo_all ", "ECHO_ALL", "echo_all_more", "", "fail"})
    EXPECT_FALSE(h.call(d, name, json::object()).has_value()) << name;
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");
}

TEST(Dispatcher, CallsAreNumberedInOrderOfArrival) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    auto a = h.call(d, "sequence", json::object());
    ASSERT_TRUE(a && a->ok());
    // The first star opens the optional, the second the Result, leaving the JSON text.
    uint64_t n = std::stoull(**a);
    EXPECT_GT(n, last);
    last = n;
  }
}

TEST(Dispatcher, DecodesEveryKind) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  auto a = h.call(d, "echo_all", full_args());
  ASSERT_TRUE(a && a->ok()) << (a ? a->error() : "");
  json out = json::parse(**a);
  EXPECT_EQ(out["label"], nullptr);
  EXPECT_EQ(out["limit"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(out["paths"], json({"a", "b"}));
  json with_null = full_args();
  // An explicit null must give the same answer as the absent key above.
  with_null["label"] = nullptr;
  EXPECT_EQ(json::parse(**h.call(d, "echo_all", with_null))["label"], nullptr);
  with_null["label"] = "x";
  EXPECT_EQ(json::parse(**h.call(d, "echo_all", with_null))["label"], "x");
}

TEST(Dispatcher, DecoderErrorsTable) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  struct Case {
    const char* key;
    json value;  // discarded value means: remove the key
    // Sets a missing key apart from one that is present with the value null; `text` is tried both
    // ways and expects different messages.
    bool remove;
    std::string message;
  } cases[] = {
      {"text", nullptr, true,
       "invalid args `text` for command `echo_all`: command echo_all missing required key text"},
      {"text", 5, false,
       "invalid args `text` for command `echo_all`: invalid type: integer `5`, expected a string"},
      {"text", nullptr, false,
       "invalid args `text` for command `echo_all`: invalid type: null, expected a string"},
      {"flag", "yes", false,
       "invalid args `flag` for command `echo_all`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"cols", 70000, false,
       "invalid args `cols` for command `echo_all`: invalid value: integer `70000`, expected u16"},
      {"cols", -1, false,
       "invalid args `cols` for command `echo_all`: invalid value: integer `-1`, expected u16"},
      {"cols", 1.5, false,
       "invalid args `cols` for command `echo_all`: invalid type: floating point `1.5`, expected "
       "u16"},
      {"id", 4294967296ull, false,
       "invalid args `id` for command `echo_all`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"limit", nullptr, false,
       "invalid args `limit` for command `echo_all`: invalid type: null, expected u64"},
      {"paths", "a", false,
       "invalid args `paths` for command `echo_all`: invalid type: string \"a\", expected a "
       "sequence"},
      {"paths",
       {1},
       false,
       "invalid args `paths` for command `echo_all`: invalid type: integer `1`, expected a string"},
      {"snapshot", nullptr, true,
       "invalid args `snapshot` for command `echo_all`: command echo_all missing required key "
       "snapshot"},
  };
  // Each case spoils one key of an otherwise valid set, so the message can only come from that
  // key.
  for (const auto& c : cases) {
    json args = full_args();
    if (c.remove)
      args.erase(c.key);
    else
      args[c.key] = c.value;
    auto a = h.call(d, "echo_all", args);
    ASSERT_TRUE(a.has_value());
    ASSERT_FALSE(a->ok()) << c.key;
    EXPECT_EQ(a->error(), c.message);
  }
  // The first failing parameter in decoding order is the answer.
  json two_bad = full_args();
  two_bad.erase("text");
  two_bad["flag"] = 1;
  EXPECT_EQ(
      h.call(d, "echo_all", two_bad)->error(),
      "invalid args `text` for command `echo_all`: command echo_all missing required key text");
  // The arguments are valid here, yet the bytes flag alone makes the first read fail.
  EXPECT_EQ(h.call(d, "echo_all", full_args(), true)->error(),
            "invalid args `text` for command `echo_all`: command echo_all expected a value for key "
            "text but the IPC call used a bytes payload");
}

TEST(Dispatcher, FailureMessagePassesThrough) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  auto a = h.call(d, "fails", json::object());
  ASSERT_TRUE(a && !a->ok());
  // A returned error keeps its own words; the "Command ... failed" form is for exceptions.
  EXPECT_EQ(a->error(), "That went wrong");
}

TEST(Dispatcher, AtOnceRunsOnCallingThreadWithItsState) {
  Harness h;
  std::thread::id tid;
  int counter = 0;
  Dispatcher d2(test_table(&tid, &counter), h.runtime);
  bool answered_inline = false;
  CommandCall c;
  c.name = "counted";
  std::string answer;
  // Capturing locals by reference works because an at-once command answers before dispatch()
  // returns. The counter goes from 0 to 1, hence the text "1".
  c.respond = [&](Answer a) { answered_inline = a.ok() && (answer = std::move(*a)) == "1"; };
  EXPECT_TRUE(d2.dispatch(std::move(c)));
  EXPECT_TRUE(answered_inline);
  EXPECT_EQ(tid, std::this_thread::get_id());
}

// For each run mode, a throwing body is tried as a JSON command and as a text command, then a
// working command shows that the threads survived. The thrown 42 is no std::exception, so its
// answer has no detail after "failed".
TEST(Dispatcher, AThrowingCommandIsAnsweredAndTheRuntimeGoesOn) {
  struct Case {
    RunMode run;
    std::function<void()> body;
    const char* answer;
  } cases[] = {
      {RunMode::kAtOnce, [] { throw std::runtime_error("no memory"); },
       "Command boom failed: no memory"},
      {RunMode::kTask, [] { throw std::bad_alloc(); }, "Command boom failed: std::bad_alloc"},
      {RunMode::kTaskPool,
       [] {
         // what() joins the given text and the system's message for the code, so the expected
         // answer depends on the platform's wording.
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                 "thread");
       },
       "Command boom failed: thread: Resource temporarily unavailable"},
      {RunMode::kTaskPool, [] { throw 42; }, "Command boom failed"},
  };
  for (const Case& c : cases) {
    Harness h;
    CommandTable t;
    t.add("boom", c.run, [&c](Args&) -> Result<json> {
      c.body();
      return nullptr;
    });
    t.add_text("boom_text", c.run, [&c](Args&) -> Answer {
      c.body();
      return std::string("null");
    });
    t.add("fine", c.run, [](Args&) -> Result<json> { return 1; });
    Dispatcher d(std::move(t), h.runtime);
    auto a = h.call(d, "boom", json::object());
    ASSERT_TRUE(a && !a->ok());
    EXPECT_EQ(a->error(), c.answer);
    auto text = h.call(d, "boom_text", json::object());
    ASSERT_TRUE(text && !text->ok());
    // Offset 8 is just past "Command ", and the 4 characters there are "boom", so the same
    // expectation serves the second name.
    EXPECT_EQ(text->error(), std::string(c.answer).replace(8, 4, "boom_text"));
    // The pools still work.
    EXPECT_EQ(**h.call(d, "fine", json::object()), "1");
  }
}

TEST(Dispatcher, ChannelEnvelopesKeepOrderAcrossThreads) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  auto a = h.call(d, "stream", json{{"onEvent", "__CHANNEL__:77"}});
  ASSERT_TRUE(a && a->ok());
  // Waits until nothing runs on the pools, so no envelope can arrive while the list is checked.
  // The runtime takes no further calls in this test.
  h.runtime.join();
  std::lock_guard lock(h.sink->mu);
  // 4 times 250 messages and one end envelope.
  ASSERT_EQ(h.sink->posts.size(), 1001u);
  std::map<int, int> last_per_thread;
  for (size_t i = 0; i < 1000; ++i) {
    const auto& [id, env] = h.sink->posts[i];
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(env["index"].get<size_t>(), i);
    int t = env["message"]["t"], n = env["message"]["i"];
    auto it = last_per_thread.find(t);
    if (it != last_per_thread.end()) {
      // Global indexes alone would not show two messages of one thread swapped; this checks that
      // each thread's own count rises by one.
      EXPECT_EQ(n, it->second + 1);
    }
    last_per_thread[t] = n;
  }
  // The end envelope carries the number of messages, 1000, which is one more than the last index.
  EXPECT_EQ(h.sink->posts.back().second, json::parse(R"({"end":true,"index":1000})"));
}

TEST(Dispatcher, BadChannelValues) {
  Harness h;
  std::thread::id tid;
  Dispatcher d(test_table(&tid), h.runtime);
  // In turn: no digits, a character that is no digit, a wrong prefix, and a value that is no
  // string.
  for (json v : {json("__CHANNEL__:"), json("__CHANNEL__:x1"), json("CHANNEL:1"), json(5)}) {
    auto a = h.call(d, "stream", json{{"onEvent", v}});
    ASSERT_FALSE(a->ok());
    std::string shown = v.is_string() ? v.get<std::string>() : v.dump();
    EXPECT_EQ(a->error(), "invalid channel value `" + shown +
                              "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

}  // namespace
}  // namespace qv
