// Closing gives back only what opening added: whatever the desktop granted of the widening and
// whatever the user did to the window meanwhile, the window ends no narrower than it was before,
// and never wider than it is.

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "widening.hpp"

namespace quire::shell {
namespace {

struct WidthCase {
  const char* name;
  int32_t before;   // the window's width when it is widened
  int32_t by;       // asked for, and given back
  int32_t granted;  // the width the desktop let it take
  int32_t resized;  // the width the user left it at, or 0 when untouched
  int32_t after;    // the width to ask for when giving back
};

TEST(Widening, GivesBackOnlyWhatItAdded) {
  const std::vector<WidthCase> cases = {
      {"granted whole, untouched", 800, 480, 1280, 0, 800},
      {"capped by the desktop", 800, 480, 1000, 0, 800},
      {"refused by the desktop", 800, 480, 800, 0, 800},
      {"made narrower by the user", 800, 480, 1280, 900, 800},
      {"made wider by the user", 800, 480, 1280, 1500, 1020},
      {"made narrower than before by the user", 800, 480, 1280, 700, 700},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    Widening w;
    EXPECT_EQ(widen(w, c.before, c.by), c.before + c.by);
    const int32_t now = c.resized != 0 ? c.resized : c.granted;
    EXPECT_EQ(give_back(w, now, c.by), c.after);
    EXPECT_EQ(w.lent, 0);
    EXPECT_EQ(give_back(w, c.after, c.by), c.after) << "nothing is lent any more";
  }
}

TEST(Widening, KeepsTheFirstWidthAcrossWideningsAndGivesBackNoMoreThanLent) {
  Widening w;
  EXPECT_EQ(widen(w, 800, 100), 900);
  EXPECT_EQ(widen(w, 900, 100), 1000);
  EXPECT_EQ(give_back(w, 1000, 150), 850);
  EXPECT_EQ(give_back(w, 850, 500), 800) << "50 left lent";
  EXPECT_EQ(widen(w, 800, 0), 800) << "nothing asked, nothing lent";
  EXPECT_EQ(give_back(w, 800, 10), 800);
}

TEST(Widening, StaysWithinTheRangeOfAWidth) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  Widening w;
  EXPECT_EQ(widen(w, kMax - 10, 480), kMax);
  EXPECT_EQ(widen(w, kMax, kMax), kMax);
  EXPECT_EQ(w.lent, kMax);
  EXPECT_EQ(give_back(w, kMax, kMax), kMax - 10);
  EXPECT_EQ(give_back(w, 5, -3), 5) << "a negative amount gives nothing back";
}

}  // namespace
}  // namespace quire::shell
