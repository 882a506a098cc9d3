// The commands as the shell's registry sees them, and the connection commands on the
// paths that need no gateway (or only one that refuses).

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "gateway_sim.hpp"
#include "quire/gui/commands.hpp"
#include "quire/gui/gui.hpp"
#include "quire/shell/commands.hpp"

namespace quire::test {
namespace {

using nlohmann::json;
namespace commands = gui::commands;

// Registers the commands over the fixture's state before each test. The commands look the state up
// through the slot, so a test can put another state there without registering them again.
class Commands : public CommandTest {
 protected:
  Commands() { register_commands(state); }

  // The reply as the page receives it: its text, parsed.
  json state_reply() { return json::parse(state_text()); }
  std::string state_text() {
    auto r = call("get_state", json::object());
    EXPECT_TRUE(r.ok());
    // After a failed reply the expectation is already recorded; "null" still parses, so
    // state_reply() does not throw on top of it.
    return r.ok() ? shell::reply_text(r.value()) : "null";
  }
};

TEST_F(Commands, CommandsInOrderWithTheirArguments) {
  struct Expected {
    const char* name;
    std::vector<std::pair<std::string, shell::ArgKind>> args;
  };
  const std::vector<Expected> want = {
      {"connect", {{"symbol", shell::ArgKind::String}, {"depth", shell::ArgKind::UInt}}},
      {"disconnect", {}},
      {"set_depth", {{"depth", shell::ArgKind::UInt}}},
      {"set_stats_visible", {{"visible", shell::ArgKind::Bool}}},
      {"set_always_on_top", {{"enabled", shell::ArgKind::Bool}}},
      {"get_state", {}},
      {"close_window", {}},
      {"get_view_options", {}},
      {"open_history",
       {{"span_seconds", shell::ArgKind::Int}, {"column_ms", shell::ArgKind::UInt}}},
      {"read_history",
       {{"end_ms", shell::ArgKind::UInt},
        {"span_seconds", shell::ArgKind::Int},
        {"column_ms", shell::ArgKind::UInt}}},
      {"close_history", {}},
      {"widen_window", {{"by", shell::ArgKind::Int}}},
  };
  // Compared index by index, so the order of registration counts as well as the names. The size
  // assertions come first because the loops index both lists.
  const auto& got = registry.commands();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    ASSERT_EQ(got[i].args.size(), want[i].args.size());
    for (std::size_t a = 0; a < want[i].args.size(); ++a) {
      EXPECT_EQ(got[i].args[a].name, want[i].args[a].first);
      EXPECT_EQ(got[i].args[a].kind, want[i].args[a].second);
    }
    EXPECT_TRUE(static_cast<bool>(got[i].handler));
  }
}

TEST_F(Commands, GetStateAndDisplaySettingsThroughTheRegistry) {
  // Keys in their declared order, not sorted.
  EXPECT_EQ(state_text(),
            R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  *run(state->company_info.lock()) = gui::CompanyInfoPayload{"Co", "Tech", "Software"};
  // Searches the raw text because state_reply() parses into nlohmann::json, which sorts object
  // keys and would hide a wrong order.
  EXPECT_NE(state_text().find(
                R"("company_info":{"long_name":"Co","industry":"Tech","category":"Software"})"),
            std::string::npos)
      << state_text();
  *run(state->company_info.lock()) = std::nullopt;
  auto r = call("set_stats_visible", {{"visible", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  r = call("set_always_on_top", {{"enabled", true}});
  ASSERT_TRUE(r.ok());
  const json s = state_reply();
  EXPECT_EQ(s["stats_visible"], false);
  EXPECT_EQ(s["always_on_top"], true);
  EXPECT_EQ(shell->on_top("main"), true);

  // Both commands must pass the shell's error text on unchanged. close_window declares no
  // arguments, hence the empty object for it.
  shell->fail_window_ops(true);
  for (const char* name : {"set_always_on_top", "close_window"}) {
    SCOPED_TRACE(name);
    r = call(name, std::string(name) == "close_window" ? json::object() : json{{"enabled", false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "window operation refused");
  }
  shell->fail_window_ops(false);
  // Succeeds because the refused close returned before removing "main" from the shell's windows.
  EXPECT_TRUE(call("close_window", json::object()).ok());
  EXPECT_EQ(shell->closed(), std::vector<std::string>{"main"});
}

TEST_F(Commands, ArgumentsOfTheWrongKindChangeNothing) {
  const json before = state_reply();
  // Covers a value of another JSON type, a negative or fractional number for an unsigned argument,
  // a missing argument and an unknown name. The number 1 does not pass as a bool, nor the string
  // "12" as a number.
  const std::vector<std::pair<std::string, json>> refused = {
      {"set_stats_visible", {{"visible", "false"}}},
      {"set_stats_visible", json::object()},
      {"set_always_on_top", {{"enabled", 1}}},
      {"set_depth", {{"depth", -1}}},
      {"set_depth", {{"depth", 2.5}}},
      {"set_depth", {{"depth", "12"}}},
      {"connect", {{"symbol", 5}, {"depth", 7}}},
      {"connect", {{"symbol", "AAPL"}}},
      {"no_such_command", json::object()},
  };
  for (const auto& [name, args] : refused) {
    SCOPED_TRACE(name + " " + args.dump());
    // The check on its own must report a problem, and the dispatched call must fail too.
    EXPECT_TRUE(registry.check(name, args).has_value());
    auto r = call(name, args);
    EXPECT_FALSE(r.ok());
  }
  EXPECT_EQ(state_reply(), before);
  EXPECT_TRUE(shell->events().empty());
  EXPECT_FALSE(shell->on_top("main").has_value());
}

TEST_F(Commands, SetDepthWithoutANeedOrASymbolNeverConnects) {
  struct Case {
    const char* name;
    json depth;
    int32_t rows_before;
    std::size_t depth_after;
    int32_t rows_after;
  };
  // The depth is kept at full width, while the row count is worked out in signed 32 bits: a depth
  // above the rows asks for depth + 5, so 12 gives 17. 2^32 + 3 has low bits 3, which is within 10
  // rows, and 2^31 reads as negative, so both leave 10. 2147483645 + 5 wraps to -2147483646.
  const std::vector<Case> cases = {
      {"within the rows", 5, 10, 5, 10},
      {"equal to the rows", 10, 10, 10, 10},
      {"zero reads as one", 0, 10, 1, 10},
      {"more than the rows, no symbol", 12, 10, 12, 17},
      {"float form of a whole number", 12.0, 10, 12, 17},
      {"low 32 bits small", 4294967299ULL, 10, 4294967299ULL, 10},     // 2^32 + 3
      {"low 32 bits negative", 2147483648ULL, 10, 2147483648ULL, 10},  // 2^31
      {"plus five wraps", 2147483645ULL, 10, 2147483645ULL, -2147483646},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *run(state->ibkr_rows.lock()) = c.rows_before;
    // Cleared for each case, so finding it true afterwards shows that this very call raised it,
    // even when the row count did not move.
    state->depth_changed.store(false);
    auto r = call("set_depth", {{"depth", c.depth}});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
    const json s = state_reply();
    // Read as 64 bits because 4294967299 would not fit a 32-bit integer.
    EXPECT_EQ(s["depth"].get<std::uint64_t>(), c.depth_after);
    EXPECT_EQ(s["ibkr_rows"].get<int32_t>(), c.rows_after);
    EXPECT_EQ(s["symbol"], nullptr);
    EXPECT_TRUE(state->depth_changed.load());
  }
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Commands, ConnectRefusesABlankSymbolBeforeTouchingAnything) {
  // The last entry is a no-break space in UTF-8, so blank has to mean more than ASCII whitespace.
  for (const char* blank : {"", "   ", "\t\n", "\xC2\xA0"}) {
    SCOPED_TRACE(blank);
    auto r = call("connect", {{"symbol", blank}, {"depth", 20}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Symbol cannot be empty");
  }
  // The refused calls asked for 20; still finding the default 7 shows the symbol is checked before
  // the depth is stored.
  EXPECT_EQ(state_reply()["depth"], 7);
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Commands, DisconnectWhileIdleAnnouncesTheLastSymbol) {
  struct Case {
    const char* name;
    std::optional<std::string> symbol;
    bool window;
    const char* payload;
  };
  // The cases share one shell and clear() does not bring a window back, so the case that removes
  // it has to come last.
  const std::vector<Case> cases = {
      {"never connected", std::nullopt, true,
       R"({"connected":false,"symbol":null,"ibkr_rows":10})"},
      {"after a symbol", "MSFT", true, R"({"connected":false,"symbol":"MSFT","ibkr_rows":10})"},
      {"window closed", "MSFT", false, R"({"connected":false,"symbol":"MSFT","ibkr_rows":10})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell->clear();
    *run(state->symbol.lock()) = c.symbol;
    if (!c.window) shell->remove_window("main");
    auto r = call("disconnect", json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
    const auto events = shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "connection-status");
    EXPECT_EQ(events[0].text, c.payload);
    // With the window gone the shell refuses the title and records none, yet the command still
    // succeeds and the status event is still sent.
    EXPECT_EQ(shell->titles(),
              c.window ? std::vector<std::string>{"Quire"} : std::vector<std::string>{});
    EXPECT_FALSE(*run(state->connected.lock()));
  }
}

TEST_F(Commands, ConnectToAClosedPortFailsAndKeepsTheNewSymbol) {
  const uint16_t port = closed_loopback_port();
  // A second state, differing from the fixture's only in its port, so the connect attempt goes to
  // the closed port and not to the default one.
  auto s = gui::make_app_state([&] {
    Args a = loopback_args();
    a.port = port;
    return a;
  }());
  *slot = s;
  *run(s->company_info.lock()) = gui::CompanyInfoPayload{"Old Co", "x", "y"};
  // The symbol is trimmed and upper-cased, " msft " to "MSFT", and depth 0 is raised to 1. Both
  // stay in the state although the connect fails, while the previous symbol's company details are
  // dropped.
  auto r = call("connect", {{"symbol", " msft "}, {"depth", 0}});
  ASSERT_FALSE(r.ok());
  // rfind from position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the error text open.
  EXPECT_EQ(r.error().rfind("IBKR connect failed: ", 0), 0u) << r.error();
  const json st = state_reply();
  EXPECT_EQ(st["symbol"], "MSFT");
  EXPECT_EQ(st["connected"], false);
  EXPECT_EQ(st["company_info"], nullptr);
  EXPECT_EQ(st["depth"], 1);
  EXPECT_EQ(st["ibkr_rows"], 10);
  // The failure reaches the page through the reply alone: no status event is sent and the title is
  // not changed.
  EXPECT_TRUE(shell->events().empty());
  EXPECT_TRUE(shell->titles().empty());
}

}  // namespace
}  // namespace quire::test
