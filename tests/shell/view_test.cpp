// The shell in a real web view (needs a display; CTest runs it under xvfb-run): the probe page
// in tests/shell/page drives the bridge, the policy and the lockdown from inside and reports
// what it saw through the `report` command, then closes its window.

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"
#include "quire/shell/application.hpp"
#include "quire/shell/assets.hpp"

namespace quire::shell_test::page {
std::span<const quire::shell::Asset> assets();
std::string_view script_digest();
}  // namespace quire::shell_test::page

namespace quire::shell {
namespace {

namespace page = quire::shell_test::page;
using nlohmann::json;

struct Recorder {
  std::mutex mutex;
  json report;
  std::vector<std::string> web_process_env;
  std::vector<std::string> log;
  int refusals = 0;
};

// The policy source of the probe page's inline script "window.hashedRan = true;", its
// SHA-256 in Base64 as computed outside the program.
constexpr const char* kInlineScriptSource = "'sha256-qT8WreDvdpci8XQgMlsyWRbcVXFeMqwMM3Oh0wro/r4='";

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The environment of this process's web process: its "NAME=value" entries, empty if none runs.
std::vector<std::string> web_process_environment() {
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "PID (COMM) STATE PPID ...": COMM may hold spaces, so read from its closing parenthesis.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent || !line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::vector<std::string> entries;
    std::string item;
    while (std::getline(environ, item, '\0')) entries.push_back(item);
    return entries;
  }
  return {};
}

Command command(std::string name, std::vector<ArgSpec> args, Handler handler) {
  return Command{std::move(name), std::move(args), std::move(handler)};
}

std::vector<Command> probe_commands(const std::shared_ptr<Recorder>& rec) {
  std::vector<Command> commands;
  commands.push_back(command("echo", {{"text", ArgKind::String}, {"n", ArgKind::UInt}},
                             [](json args, CallContext) -> rt::Task<Reply> {
                               co_return json{{"text", args["text"]}, {"n", args["n"]}};
                             }));
  commands.push_back(
      command("fail", {{"text", ArgKind::String}}, [](json args, CallContext) -> rt::Task<Reply> {
        co_return make_error(args["text"].get<std::string>());
      }));
  commands.push_back(command(
      "emit_events", {{"count", ArgKind::UInt}}, [](json args, CallContext ctx) -> rt::Task<Reply> {
        // From a worker thread, as the relays do.
        const auto count = args["count"].get<int>();
        for (int i = 0; i < count; ++i) {
          const json payload{{"i", i}, {"last", i + 1 == count}};
          if (auto s = ctx.app->emit("seq", payload.dump()); !s)
            co_return std::move(s).take_error();
        }
        if (auto s = ctx.app->emit("ping", R"({"a":1,"b":[true,null,"x"],"c":"\u00e9 \"q\""})");
            !s) {
          co_return std::move(s).take_error();
        }
        co_return json(nullptr);
      }));
  commands.push_back(
      command("emit_bulk", {{"count", ArgKind::UInt}, {"size", ArgKind::UInt}},
              [](json args, CallContext ctx) -> rt::Task<Reply> {
                const auto count = args["count"].get<int>();
                const std::string pad(args["size"].get<std::size_t>(), 'x');
                for (int i = 0; i < count; ++i) {
                  const json payload{{"i", i}, {"last", i + 1 == count}, {"pad", pad}};
                  if (auto s = ctx.app->emit("bulk", payload.dump()); !s)
                    co_return std::move(s).take_error();
                }
                co_return json(nullptr);
              }));
  // Events a few milliseconds apart, as a busy tape sends them; replies with the time taken.
  commands.push_back(
      command("emit_spread", {{"count", ArgKind::UInt}, {"gap_ms", ArgKind::UInt}},
              [](json args, CallContext ctx) -> rt::Task<Reply> {
                const auto count = args["count"].get<int>();
                const std::chrono::milliseconds gap(args["gap_ms"].get<int>());
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < count; ++i) {
                  if (i > 0) co_await rt::sleep_for(gap);
                  const json payload{{"i", i}, {"last", i + 1 == count}};
                  if (auto s = ctx.app->emit("spread", payload.dump()); !s)
                    co_return std::move(s).take_error();
                }
                const auto took = std::chrono::steady_clock::now() - start;
                co_return json(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
              }));
  // Two events allowed to wait, 30 ms apart, then one that may not.
  commands.push_back(command("emit_carried", {}, [](json, CallContext ctx) -> rt::Task<Reply> {
    ctx.app->allow_delay("carried", std::chrono::seconds(10));
    for (int i = 0; i < 2; ++i) {
      if (auto s = ctx.app->emit("carried", json{{"i", i}}.dump()); !s)
        co_return std::move(s).take_error();
      co_await rt::sleep_for(std::chrono::milliseconds(30));
    }
    if (auto s = ctx.app->emit("carrier", "{}"); !s) co_return std::move(s).take_error();
    co_return json(nullptr);
  }));
  // One event allowed to wait a little, alone.
  commands.push_back(command("emit_waited", {}, [](json, CallContext ctx) -> rt::Task<Reply> {
    ctx.app->allow_delay("waited", std::chrono::milliseconds(200));
    if (auto s = ctx.app->emit("waited", "{}"); !s) co_return std::move(s).take_error();
    co_return json(nullptr);
  }));
  // The resident size of this process, which is the one that hands events to the page.
  commands.push_back(command(
      "rss_kib", {}, [](json, CallContext) -> rt::Task<Reply> { co_return json(resident_kib()); }));
  commands.push_back(command("window_ops", {}, [](json, CallContext ctx) -> rt::Task<Reply> {
    const Status other_title = ctx.app->set_title("other", "x");
    const Status bad_payload = ctx.app->emit("x", "{not json");
    co_return json{{"window", ctx.window},
                   {"has_main", ctx.app->has_window("main")},
                   {"has_other", ctx.app->has_window("other")},
                   {"other_title", other_title.ok() ? "" : other_title.error()},
                   {"bad_payload", bad_payload.ok() ? "" : bad_payload.error()}};
  }));
  commands.push_back(
      command("widen", {{"by", ArgKind::Int}}, [](json args, CallContext ctx) -> rt::Task<Reply> {
        Result<int> answer = co_await ctx.app->resize_by(ctx.window, args["by"].get<int>());
        if (!answer) co_return make_error(answer.error());
        co_return json(*answer);
      }));
  commands.push_back(command("refusals", {}, [rec](json, CallContext) -> rt::Task<Reply> {
    std::lock_guard lock(rec->mutex);
    co_return json(rec->refusals);
  }));
  commands.push_back(command("report", {}, [rec](json args, CallContext) -> rt::Task<Reply> {
    std::vector<std::string> env = web_process_environment();
    std::lock_guard lock(rec->mutex);
    rec->report = args["checks"];
    rec->web_process_env = std::move(env);
    co_return json(nullptr);
  }));
  return commands;
}

class ShellView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rec_ = std::make_shared<Recorder>();
    // The debug switch for long runs, read by the shell as it opens the window.
    setenv("QUIRE_PAGE_STATS", "7", /*overwrite=*/1);
    setenv("QUIRE_LATENCY_MARKS", "1", /*overwrite=*/1);
    rt::Runtime runtime(2);
    AppConfig config;
    config.context.name = "QuireProbe";
    config.context.version = "0.0.1";
    config.context.identifier = "dev.quire.probe";
    config.context.window = {"main", "Probe", 800, 500, 400, 300, "quire://app/index.html"};
    config.context.assets = page::assets();
    config.context.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    config.context.script_hashes = {std::string(page::script_digest()), kInlineScriptSource};
    config.commands = probe_commands(rec_);
    config.executor = runtime.executor();
    config.log = [rec = rec_](LogLevel level, std::string_view target, std::string_view message) {
      static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
      std::lock_guard lock(rec->mutex);
      rec->log.push_back(std::string(names[int(level)]) + " " + std::string(target) + ": " +
                         std::string(message));
      if (message.starts_with("Refused navigation")) ++rec->refusals;
    };
    rt::TaskHandle watchdog;
    config.setup = [&](AppHandle app) -> Status {
      // Records of GLib's logging facade reach our sink at INFO and above.
      g_log("QuireProbe", G_LOG_LEVEL_WARNING, "probe %s", "warning");
      g_log("QuireProbe", G_LOG_LEVEL_MESSAGE, "probe message");
      g_log("QuireProbe", G_LOG_LEVEL_DEBUG, "probe debug");
      // Sent before the page has even started loading: they wait for its listeners.
      app->limit_backlog("early-latest", 1);
      app->limit_backlog("early-tail", 3);
      for (int i = 0; i < 10; ++i) {
        for (const char* name : {"early", "early-latest", "early-tail"}) {
          if (auto s = app->emit(name, std::to_string(i)); !s) return s;
        }
      }
      // Ends a run whose page never reports, so the suite fails instead of hanging.
      watchdog = rt::spawn(runtime.executor(), [](AppHandle app) -> rt::Task<void> {
        co_await rt::sleep_for(std::chrono::seconds(90));
        (void)app->close("main");
      }(app));
      return {};
    };
    exit_code_ = run_application(std::move(config));
    watchdog.cancel();
    std::lock_guard lock(rec_->mutex);
    report_ = rec_->report;
  }

  static json check(const std::string& name) {
    return report_.is_object() ? report_.value(name, json()) : json();
  }

  static inline std::shared_ptr<Recorder> rec_;
  static inline int exit_code_ = -1;
  static inline json report_;
};

TEST_F(ShellView, ClosingTheWindowFromThePageEndsTheLoopWithStatusZero) {
  EXPECT_EQ(exit_code_, 0);
  std::string log;
  for (const std::string& line : rec_->log) log += line + "\n";
  ASSERT_TRUE(report_.is_object()) << "the page never reported; shell log:\n" << log;
  EXPECT_FALSE(report_.contains("exception")) << report_.value("exception", "");
}

TEST_F(ShellView, WebProcessRunsWithoutTheOptimisingScriptCompiler) {
  std::lock_guard lock(rec_->mutex);
  ASSERT_FALSE(rec_->web_process_env.empty()) << "no web process found while the page reported";
  EXPECT_NE(
      std::find(rec_->web_process_env.begin(), rec_->web_process_env.end(), "JSC_useDFGJIT=false"),
      rec_->web_process_env.end());
}

TEST_F(ShellView, PageStatsSwitchHandsThePageItsInterval) {
  EXPECT_EQ(check("page_stats"), json(7));
}

TEST_F(ShellView, LatencySwitchTurnsThePageMarksOn) {
  EXPECT_EQ(check("latency_marks"), json(true));
}

TEST_F(ShellView, ContentPolicy) {
  struct Case {
    const char* check;
    json expected;
  } cases[] = {
      {"bridge", true},
      {"bridge_frozen", true},
      {"inline_ran", false},  // inline script without digest: refused
      {"hashed_ran", true},   // inline script whose digest is in the policy: runs
      {"attr_ran", false},    // inline event attribute: refused
      {"inline_style", "rgb(1, 2, 3)"},
      {"eval_ran", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.check), c.expected) << c.check;
}

TEST_F(ShellView, InvokeRepliesAndErrors) {
  const auto rejected = [](const std::string& text) {
    return json{{"ok", false}, {"type", "string"}, {"text", text}, {"shown", "Error: " + text}};
  };
  struct Case {
    const char* check;
    json expected;
  } cases[] = {
      {"echo", {{"ok", true}, {"value", {{"text", "hello \u00e9"}, {"n", 42}}}}},
      {"fail", rejected("it broke")},
      {"missing", rejected("invalid args `text` for command `echo`: missing required key")},
      {"wrong_type", rejected("invalid args `text` for command `echo`: expected a string")},
      {"negative", rejected("invalid args `n` for command `echo`: expected an integer from 0 to "
                            "18446744073709551615")},
      {"fraction", rejected("invalid args `n` for command `echo`: expected an integer from 0 to "
                            "18446744073709551615")},
      {"unknown", rejected("command `nope` not found")},
      {"builtin_denied", rejected("operation `shell:window.set_position` is not allowed")},
      {"builtin_name", {{"ok", true}, {"value", "QuireProbe"}}},
      {"builtin_set_title", {{"ok", true}, {"value", nullptr}}},
      {"builtin_title", {{"ok", true}, {"value", "Retitled"}}},
      {"window_ops",
       {{"ok", true},
        {"value",
         {{"window", "main"},
          {"has_main", true},
          {"has_other", false},
          {"other_title", "window `other` not found"},
          {"bad_payload", "payload of event `x` is not valid JSON"}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.check), c.expected) << c.check;
  // JSON carries the arguments: a function is dropped as JSON.stringify drops it, so the key is
  // missing; a cycle cannot be written at all.
  EXPECT_EQ(check("function_arg"),
            rejected("invalid args `text` for command `echo`: missing required key"));
  EXPECT_EQ(check("cyclic_arg").value("ok", true), false);
  EXPECT_EQ(check("cyclic_arg").value("type", ""), "string");
  EXPECT_EQ(check("undefined_args").value("ok", false), true);
}

// No window manager runs under the test's X server, so nothing fixes the window's size: it
// grows by what was asked and goes back.
TEST_F(ShellView, ResizeByWidensTheWindowAndKeepsItsHeight) {
  const json widen = check("widen");
  // What the window took, once the desktop answered: all of it, with no window manager to cap it.
  EXPECT_EQ(widen.value("wider", json()), (json{{"ok", true}, {"value", 120}})) << widen;
  EXPECT_EQ(widen.value("narrower", json()), (json{{"ok", true}, {"value", -120}})) << widen;
  EXPECT_EQ(widen.value("grew", false), true) << widen;
  EXPECT_EQ(widen.value("shrank", false), true) << widen;
  EXPECT_EQ(widen.value("by", 0), 120) << widen;
  EXPECT_EQ(widen.value("back", -1), 0) << widen;
}

TEST_F(ShellView, EventsSentBeforeThePageLoadedArriveInOrder) {
  // All of them but the older ones of the limited names, in the order they were sent.
  json expected = json::array();
  for (int i = 0; i < 10; ++i) {
    expected.push_back("early:" + std::to_string(i));
    if (i == 9) expected.push_back("early-latest:9");
    if (i >= 7) expected.push_back("early-tail:" + std::to_string(i));
  }
  EXPECT_EQ(check("early"), expected);
}

TEST_F(ShellView, EventsReachListenersInOrder) {
  EXPECT_EQ(check("emit"), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(check("ping"), json::parse(R"({"a":1,"b":[true,null,"x"],"c":"\u00e9 \"q\""})"));
  EXPECT_EQ(check("sequence_in_order"), true);
}

// Each batch costs the page a rendering: events that arrive closer together than the spacing
// between batches share one. Before the spacing, 60 events 5 ms apart made ~60 batches.
TEST_F(ShellView, EventsInQuickSuccessionShareBatches) {
  const json spread = check("spread");
  ASSERT_TRUE(spread.is_object()) << spread.dump();
  EXPECT_TRUE(spread.value("in_order", false)) << spread.dump();
  const long took_ms = spread.value("took_ms", 0L);
  const long batches = spread.value("batches", 0L);
  // One batch at once for the first event, then at most one per 50 ms; one more for slack.
  EXPECT_GE(batches, 1) << spread.dump();
  EXPECT_LE(batches, took_ms / 50 + 3) << spread.dump();
}

// An event allowed to wait goes with the next one that may not (one batch, one rendering);
// before, each of the three went in a batch of its own.
TEST_F(ShellView, EventsAllowedToWaitRideWithTheNextOne) {
  const json carried = check("carried");
  ASSERT_TRUE(carried.is_object()) << carried.dump();
  const json expected = json::array({json::array({"carried", 0, 1}), json::array({"carried", 1, 1}),
                                     json::array({"carrier", 0, 1})});
  // Batch numbers count from the first of the three.
  json got = carried["got"];
  ASSERT_EQ(got.size(), 3u) << carried.dump();
  const int first = got[0][2].get<int>();
  for (json& entry : got) entry[2] = entry[2].get<int>() - first + 1;
  EXPECT_EQ(got, expected) << carried.dump();
  EXPECT_EQ(carried["waited"], true) << "an event allowed to wait never arrived alone";
}

// 100 k events of 1 KiB, sent in rounds the page waits for so that no backlog inflates the
// heap: a payload kept after its delivery adds ~100 MB.
TEST_F(ShellView, DeliveredEventsAreReleased) {
  const json growth = check("bulk_growth_kib");
  ASSERT_TRUE(growth.is_number()) << growth.dump();
  RecordProperty("growth_kib", std::to_string(growth.get<long>()));
  EXPECT_LT(growth.get<long>(), 32 * 1024);
}

TEST_F(ShellView, ServesStoredFilesWithThePolicyOnHtml) {
  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src "
      "'self' " +
      std::string(page::script_digest()) + " " + kInlineScriptSource;
  const auto size_of = [](std::string_view path) { return find_asset(page::assets(), path)->size; };
  const json fetched = check("fetch");
  struct Case {
    const char* path;
    const char* served;  // the stored file expected to answer
    bool html;
  } cases[] = {
      {"/", "/index.html", true},      {"/index.html", "/index.html", true},
      {"/index", "/index.html", true}, {"/nope/deep", "/index.html", true},
      {"/main.js", "/main.js", false}, {"/styles.css", "/styles.css", false},
  };
  for (const Case& c : cases) {
    const json got = fetched.value(c.path, json());
    ASSERT_EQ(got.value("ok", false), true) << c.path << ": " << got.dump();
    const json& v = got["value"];
    EXPECT_EQ(v["status"], 200) << c.path;
    EXPECT_EQ(v["length"], size_of(c.served)) << c.path;
    if (c.html) {
      EXPECT_EQ(v["csp"], policy) << c.path;
      EXPECT_EQ(v["title"], "Probe") << c.path;
    } else {
      EXPECT_EQ(v["csp"], nullptr) << c.path;
    }
  }
}

TEST_F(ShellView, LockdownKeepsThePage) {
  EXPECT_EQ(check("window_open"), true);
  EXPECT_EQ(check("window_open_other"), true);
  EXPECT_EQ(check("still_here"), "quire:");
  std::lock_guard lock(rec_->mutex);
  bool refused = false;
  for (const std::string& line : rec_->log) {
    if (line == "WARN quire::shell: Refused navigation to http://127.0.0.1:8/elsewhere") {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
}

TEST_F(ShellView, GlibRecordsReachTheLogAtInfoAndAbove) {
  std::lock_guard lock(rec_->mutex);
  const auto logged = [&](const std::string& line) {
    return std::find(rec_->log.begin(), rec_->log.end(), line) != rec_->log.end();
  };
  EXPECT_TRUE(logged("WARN glib::QuireProbe: probe warning"));
  EXPECT_TRUE(logged("INFO glib::QuireProbe: probe message"));
  EXPECT_FALSE(logged("DEBUG glib::QuireProbe: probe debug"));
  for (const std::string& line : rec_->log) EXPECT_FALSE(line.starts_with("DEBUG")) << line;
}

}  // namespace
}  // namespace quire::shell
