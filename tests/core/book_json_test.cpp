// The JSON form of ladder levels: the tree and the direct text writer must agree byte for byte.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/book.hpp"

namespace quire {
namespace {

using Pairs = std::vector<std::pair<std::string, int64_t>>;

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(LevelJson, KeysInDeclarationOrder) {
  const AggregatedLevel level{10.5, 700, Pairs{{"NSDQ", 500}, {"", 200}}};
  EXPECT_EQ(dump(to_json(level)),
            R"({"price":10.5,"total_size":700,"exchanges":[["NSDQ",500],["",200]]})");
  EXPECT_EQ(dump(to_json(std::vector<AggregatedLevel>{})), "[]");
  EXPECT_EQ(dump(to_json(std::vector<AggregatedLevel>{level, {1.0, 0, {}}})),
            R"([{"price":10.5,"total_size":700,"exchanges":[["NSDQ",500],["",200]]},)"
            R"({"price":1.0,"total_size":0,"exchanges":[]}])");
}

struct TextCase {
  const char* name;
  std::vector<AggregatedLevel> levels;
};

class LevelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LevelText, DirectWriterMatchesDump) {
  const auto& levels = GetParam().levels;
  std::string text = "prefix:";
  append_json(text, levels);
  EXPECT_EQ(text, "prefix:" + dump(to_json(levels)));
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Book, LevelText,
    ::testing::Values(
        TextCase{"empty", {}},
        TextCase{"plain",
                 {{10.5, 700, Pairs{{"NSDQ", 500}, {"ARCA", 200}}}, {10.49, 1, Pairs{{"IEX", 1}}}}},
        TextCase{"doubles",
                 {{1.0, 1, {}},
                  {0.30000000000000004, 1, {}},
                  {1e100, 1, {}},
                  {-2.5e-7, 1, {}},
                  {123456789.0001, 1, {}},
                  {-0.0, 1, {}}}},
        TextCase{"non_finite_price_is_null",
                 {{std::numeric_limits<double>::quiet_NaN(), 1, {}},
                  {std::numeric_limits<double>::infinity(), 1, {}}}},
        TextCase{"integer_limits", {{1.0, kMax, Pairs{{"A", kMax}, {"B", kMin}, {"C", 0}}}}},
        TextCase{"escapes",
                 {{1.0, 1,
                   Pairs{{"quote\"back\\slash", 1},
                         {"tab\tnl\n", 2},
                         {std::string("nul\0x", 5), 3},
                         {"\x7f", 4}}}}},
        TextCase{"utf8", {{1.0, 1, Pairs{{"B\xc3\xb6rse", 1}, {"\xe2\x82\xac", 2}}}}},
        TextCase{"invalid_utf8_replaced",
                 {{1.0, 1, Pairs{{"bad\xff", 1}, {"\xc3", 2}, {"\xe2\x82", 3}, {"ok\x80ok", 4}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevelText, InvalidUtf8BecomesReplacementCharacter) {
  std::string text;
  append_json(text, {{1.0, 1, Pairs{{"a\xff", 1}}}});
  EXPECT_NE(text.find("a\xef\xbf\xbd"), std::string::npos) << text;
}

}  // namespace
}  // namespace quire
