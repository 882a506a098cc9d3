// The command registry without a display: argument checks, unknown names, and the replies and
// error texts of handlers run as tasks on the run time.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "quire/rt/runtime.hpp"
#include "quire/shell/commands.hpp"

namespace quire::shell {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Runs a small set of sample commands through the registry in two stages. check compares a call
// with the declared arguments and returns the refusal text, or nothing if the call is admitted;
// dispatch makes the same refusals, and otherwise starts the handler as a task on the executor and
// passes its reply to a callback. A counter shared by the sample handlers shows whether one really
// ran. The typed readers are held to the same rules as the check, and the last test fixes how
// replies become text.
constexpr const char* kUIntExpected = "expected an integer from 0 to 18446744073709551615";

// The handlers keep the bare pointer, so the counter must outlive the registry and any task still
// running. A coroutine lambda reads its captures from the closure object, not from its own frame,
// so the closure must also live until the task is done.
CommandRegistry make_registry(std::atomic<int>* runs) {
  CommandRegistry registry;
  registry.add({"set_stats_visible",
                {{"visible", ArgKind::Bool}},
                [runs](json args, CallContext) -> rt::Task<Reply> {
                  // Counted before anything else, so a call that the handler itself turns down
                  // still counts as a run.
                  ++*runs;
                  co_return ojson{{"visible", args["visible"]}};
                }});
  registry.add({"connect",
                {{"symbol", ArgKind::String}, {"depth", ArgKind::UInt}},
                [runs](json args, CallContext) -> rt::Task<Reply> {
                  ++*runs;
                  // An empty symbol is a valid string to the argument check; only the handler
                  // refuses it, and its text becomes the error of the reply.
                  if (args["symbol"] == "") co_return make_error("Symbol cannot be empty");
                  co_return ojson{{"symbol", args["symbol"]}, {"depth", args["depth"]}};
                }});
  registry.add({"get_state", {}, [runs](json, CallContext context) -> rt::Task<Reply> {
                  ++*runs;
                  co_return ojson{{"window", context.window}};
                }});
  registry.add({"explode", {}, [runs](json, CallContext) -> rt::Task<Reply> {
                  ++*runs;
                  throw std::runtime_error("boom");
                  // Never reached, but it makes the lambda a coroutine. Without it the exception
                  // would leave the plain call that should create the task, instead of being
                  // raised inside the task.
                  co_return ojson(nullptr);
                }});
  return registry;
}

// Builds the expected refusal, e.g. "invalid args `depth` for command `connect`: missing required
// key".
std::string invalid(const char* arg, const char* command, const char* why) {
  return std::string("invalid args `") + arg + "` for command `" + command + "`: " + why;
}

TEST(CommandRegistry, ChecksArguments) {
  std::atomic<int> runs = 0;
  const CommandRegistry registry = make_registry(&runs);
  // Null arguments count as an empty object, and extra keys are ignored. For UInt a double passes
  // if it is whole and in range: 7.0 does, while -0.5 must not be cut to 0 first.
  // 18446744073709551616.0 is 2^64, one past the maximum; the maximum itself has no exact double,
  // so a bound converted to double would round up to this very value.
  struct Case {
    const char* command;
    json args;
    std::optional<std::string> refusal;
  } cases[] = {
      // Accepted.
      {"set_stats_visible", {{"visible", true}}, std::nullopt},
      {"set_stats_visible", {{"visible", false}, {"extra", 1}}, std::nullopt},
      {"get_state", json::object(), std::nullopt},
      {"get_state", json(nullptr), std::nullopt},
      {"connect", {{"symbol", "AAPL"}, {"depth", 0}}, std::nullopt},
      {"connect", {{"symbol", ""}, {"depth", 18446744073709551615ULL}}, std::nullopt},
      {"connect", {{"symbol", "AAPL"}, {"depth", 7.0}}, std::nullopt},  // integral double
      // Missing.
      {"set_stats_visible", json::object(),
       invalid("visible", "set_stats_visible", "missing required key")},
      {"set_stats_visible", json(nullptr),
       invalid("visible", "set_stats_visible", "missing required key")},
      {"connect", {{"symbol", "AAPL"}}, invalid("depth", "connect", "missing required key")},
      // Wrong JSON type.
      {"set_stats_visible",
       {{"visible", "true"}},
       invalid("visible", "set_stats_visible", "expected a boolean")},
      {"set_stats_visible",
       {{"visible", 1}},
       invalid("visible", "set_stats_visible", "expected a boolean")},
      {"set_stats_visible",
       {{"visible", nullptr}},
       invalid("visible", "set_stats_visible", "expected a boolean")},
      {"connect", {{"symbol", 5}, {"depth", 1}}, invalid("symbol", "connect", "expected a string")},
      {"connect", {{"symbol", "A"}, {"depth", "7"}}, invalid("depth", "connect", kUIntExpected)},
      {"connect", {{"symbol", "A"}, {"depth", true}}, invalid("depth", "connect", kUIntExpected)},
      // Out of range for UInt.
      {"connect", {{"symbol", "A"}, {"depth", -1}}, invalid("depth", "connect", kUIntExpected)},
      {"connect", {{"symbol", "A"}, {"depth", 1.5}}, invalid("depth", "connect", kUIntExpected)},
      {"connect", {{"symbol", "A"}, {"depth", -0.5}}, invalid("depth", "connect", kUIntExpected)},
      {"connect",
       {{"symbol", "A"}, {"depth", 18446744073709551616.0}},
       invalid("depth", "connect", kUIntExpected)},
      {"connect", {{"symbol", "A"}, {"depth", 1e300}}, invalid("depth", "connect", kUIntExpected)},
      // Not an object.
      {"connect", json::array({"A", 1}), "invalid args for command `connect`: expected an object"},
      {"connect", json("A"), "invalid args for command `connect`: expected an object"},
      // Unknown names.
      {"foo", json::object(), "command `foo` not found"},
      {"", json::object(), "command `` not found"},
      {"Connect", json::object(), "command `Connect` not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.check(c.command, c.args), c.refusal) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(runs, 0) << "checking must not run a handler";
}

TEST(CommandRegistry, DispatchRunsHandlersOnWorkers) {
  std::atomic<int> runs = 0;
  const CommandRegistry registry = make_registry(&runs);
  // Two workers, neither of them the test's own thread, which is what the thread comparison below
  // relies on.
  rt::Runtime runtime(2);
  const auto caller = std::this_thread::get_id();

  struct Case {
    const char* command;
    json args;
    bool ok;
    ojson value;        // when ok
    std::string error;  // when not
    bool runs_handler;
  } cases[] = {
      {"connect",
       {{"symbol", "MSFT"}, {"depth", 20}},
       true,
       {{"symbol", "MSFT"}, {"depth", 20}},
       "",
       true},
      {"connect", {{"symbol", ""}, {"depth", 1}}, false, nullptr, "Symbol cannot be empty", true},
      {"get_state", nullptr, true, {{"window", "main"}}, "", true},
      {"explode", {}, false, nullptr, "command failed: boom", true},
      {"set_stats_visible",
       {{"visible", "no"}},
       false,
       nullptr,
       invalid("visible", "set_stats_visible", "expected a boolean"),
       false},
      {"nope", {}, false, nullptr, "command `nope` not found", false},
  };
  for (const Case& c : cases) {
    // The counter runs on across the cases, so each one is judged by the difference.
    const int before = runs;
    std::promise<std::pair<Reply, std::thread::id>> promise;
    auto future = promise.get_future();
    registry.dispatch(runtime.executor(), c.command, c.args, CallContext{nullptr, "main"},
                      [&promise](Reply reply) {
                        // The thread id is taken inside the callback, so it names the thread that
                        // delivers the reply.
                        promise.set_value({std::move(reply), std::this_thread::get_id()});
                      });
    // Waits for the reply. The handler increments the counter before it replies, so the count read
    // below is already up to date.
    auto [reply, thread] = future.get();
    // Must stop the test on a mismatch, because the branch below reads value() or error()
    // according to what the case expects.
    ASSERT_EQ(reply.ok(), c.ok) << c.command;
    if (c.ok) {
      EXPECT_EQ(reply.value(), c.value) << c.command;
    } else {
      EXPECT_EQ(reply.error(), c.error) << c.command;
    }
    EXPECT_EQ(runs - before, c.runs_handler ? 1 : 0) << c.command;
    // A refused call answers at once on the caller's thread; a handler runs on a worker.
    EXPECT_EQ(thread != caller, c.runs_handler) << c.command;
  }
}

TEST(CommandRegistry, CallsRunConcurrently) {
  // Two calls of a command that waits for the other: they only both finish if each runs as its
  // own task.
  CommandRegistry registry;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  registry.add({"meet", {}, [arrived](json, CallContext) -> rt::Task<Reply> {
                  // Run one after the other, the first call would wait for a second that never
                  // starts, and the test would hang rather than report a failure. The co_await in
                  // the loop also gives the worker back between looks at the counter.
                  ++*arrived;
                  while (*arrived < 2) co_await rt::sleep_for(std::chrono::milliseconds(1));
                  co_return ojson(true);
                }});
  rt::Runtime runtime(2);
  std::promise<Reply> first;
  std::promise<Reply> second;
  registry.dispatch(runtime.executor(), "meet", {}, {nullptr, "main"},
                    [&](Reply r) { first.set_value(std::move(r)); });
  // Reached while the first handler still waits, so dispatch must return without waiting for the
  // reply.
  registry.dispatch(runtime.executor(), "meet", {}, {nullptr, "main"},
                    [&](Reply r) { second.set_value(std::move(r)); });
  // Both replies are awaited here because the callbacks refer to the two local promises.
  EXPECT_TRUE(first.get_future().get().ok());
  EXPECT_TRUE(second.get_future().get().ok());
}

// The refusals include a missing key, an array and null, so the readers must return an error for
// arguments that are not even an object. 9007199254740992.0 is 2^53, a large double that must
// convert without loss.
TEST(TypedArgs, ReadWhatTheRegistryAdmits) {
  struct Case {
    json args;
    std::optional<std::uint64_t> want;  // nullopt: refused
  } cases[] = {
      {{{"n", 0}}, 0},
      {{{"n", 42}}, 42},
      {{{"n", 18446744073709551615ull}}, 18446744073709551615ull},
      {{{"n", 3.0}}, 3},
      {{{"n", 9007199254740992.0}}, 9007199254740992ull},
      {{{"n", -1}}, std::nullopt},
      {{{"n", 2.5}}, std::nullopt},
      {{{"n", 18446744073709551616.0}}, std::nullopt},
      {{{"n", "7"}}, std::nullopt},
      {{{"n", true}}, std::nullopt},
      {{{"m", 1}}, std::nullopt},
      {json::array({1}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto got = uint_arg(c.args, "n");
    // The typed read and the registry's check agree on every value.
    EXPECT_EQ(got.ok(), !check_args("cmd", {{"n", ArgKind::UInt}}, c.args).has_value());
    if (c.want) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // One text serves for every cause, whether the key is missing or its value has the wrong
      // type or range.
      EXPECT_EQ(got.error(), "missing or invalid argument \"n\"");
    }
  }
  // Compares the value itself, since a stored false must not be mistaken for a failed read. The
  // number 0 in the next check is not converted to a boolean.
  EXPECT_EQ(bool_arg({{"b", false}}, "b").value(), false);
  EXPECT_FALSE(bool_arg({{"b", 0}}, "b").ok());
  EXPECT_EQ(string_arg({{"s", "x"}}, "s").value(), "x");
  EXPECT_FALSE(string_arg({{"s", 1}}, "s").ok());
}

// The keys are written out of alphabetical order because plain json would sort them and put
// "alpha" first. The byte 0xff is not valid UTF-8: it must come out as the replacement character
// U+FFFD (ef bf bd), where the library's default dump would throw.
TEST(CommandRegistry, ReplyTextKeepsKeysInWrittenOrder) {
  ojson reply = ojson::object();
  reply["zeta"] = 1;
  reply["alpha"] = ojson{{"y", nullptr}, {"b", "bad\xff"}};
  reply["mid"] = 2.5;
  EXPECT_EQ(reply_text(reply),
            "{\"zeta\":1,\"alpha\":{\"y\":null,\"b\":\"bad\xef\xbf\xbd\"},\"mid\":2.5}");
  EXPECT_EQ(reply_text(ojson(nullptr)), "null");
}

}  // namespace
}  // namespace quire::shell
