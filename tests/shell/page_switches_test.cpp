// The page's debug switches: only their own grammar reaches the page's script.
#include "page_switches.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quire::shell {
namespace {

// Checks the parsers that turn debug settings into script text for the page, then the function
// that joins their results. Each parser takes the raw text, or null for a setting that is absent,
// and accepts or refuses it as a whole: one bad item in a comma-separated list refuses the entire
// list. The last test drives page_debug_script through environment variables, which belong to the
// whole process, so it clears them before and after use.
TEST(PageSwitches, ActionsAreRebuiltFromKnownWordsOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> json;
  } cases[] = {
      {"always-on-top", R"([{"action":"always-on-top"}])"},
      {"always-on-top,close-after-20",
       R"([{"action":"always-on-top"},{"action":"close","after":20}])"},
      {"close-after-1", R"([{"action":"close","after":1}])"},
      {"close-after-600", R"([{"action":"close","after":600}])"},
      {"close-after-0", std::nullopt},
      {"close-after-601", std::nullopt},
      {"close-after-", std::nullopt},
      {"close-after-5x", std::nullopt},
      {"close-after--5", std::nullopt},
      {"always-on-top,", std::nullopt},
      {",always-on-top", std::nullopt},
      {"always-on-top ", std::nullopt},
      {"always-on-top,alert(1)", std::nullopt},
      {"\"];alert(1);//", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(page_actions_json(c.text), c.json) << c.text;
  EXPECT_EQ(page_actions_json(nullptr), std::nullopt);
}

// Both ends of the range are tried with their neighbours: 1 and 86400 pass, 0 and 86401 do not.
// "6O" ends in a letter, so trailing characters must refuse the text, and "99999999999" does not
// fit a 32-bit int and must be refused, not wrapped.
TEST(PageSwitches, StatsIntervalIsWholeSecondsUpToADay) {
  struct Case {
    const char* text;
    std::optional<int> seconds;
  } cases[] = {{"60", 60},
               {"1", 1},
               {"86400", 86400},
               {"0", std::nullopt},
               {"86401", std::nullopt},
               {"6O", std::nullopt},
               {"", std::nullopt},
               {"-5", std::nullopt},
               {"99999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(page_stats_interval(c.text), c.seconds) << c.text;
}

TEST(PageSwitches, LatencyMarksAreOnlyForExactlyOne) {
  EXPECT_TRUE(latency_marks_on("1"));
  for (const char* off : {"0", "", "11", " 1", "1 ", "true", "yes"}) {
    EXPECT_FALSE(latency_marks_on(off)) << off;
  }
  EXPECT_FALSE(latency_marks_on(nullptr));
}

TEST(PageSwitches, ScriptHoldsWhatIsSetAndNothingWhenNoneIs) {
  // Values inherited from the shell that started the tests would otherwise break the first check.
  unsetenv("QUIRE_PAGE_STATS");
  unsetenv("QUIRE_PAGE_ACTIONS");
  unsetenv("QUIRE_LATENCY_MARKS");
  EXPECT_EQ(page_debug_script(), std::nullopt);
  // A value that does not parse counts as not set, so no empty or partial statement is produced.
  setenv("QUIRE_PAGE_ACTIONS", "nonsense", 1);
  EXPECT_EQ(page_debug_script(), std::nullopt);
  setenv("QUIRE_PAGE_STATS", "30", 1);
  EXPECT_EQ(page_debug_script(), "window.__QUIRE_PAGE_STATS__ = 30;");
  setenv("QUIRE_PAGE_ACTIONS", "close-after-3", 1);
  EXPECT_EQ(page_debug_script(),
            "window.__QUIRE_PAGE_STATS__ = 30;"
            R"(window.__QUIRE_PAGE_ACTIONS__ = [{"action":"close","after":3}];)");
  // The other two must go first, or the exact comparisons below would also see their statements.
  unsetenv("QUIRE_PAGE_STATS");
  unsetenv("QUIRE_PAGE_ACTIONS");
  setenv("QUIRE_LATENCY_MARKS", "0", 1);
  EXPECT_EQ(page_debug_script(), std::nullopt);
  setenv("QUIRE_LATENCY_MARKS", "1", 1);
  EXPECT_EQ(page_debug_script(), "window.__QUIRE_LATENCY_MARKS__ = true;");
  unsetenv("QUIRE_LATENCY_MARKS");
}

}  // namespace
}  // namespace quire::shell
