// The command line: what each word list parses to, and that a failure or a help request falls
// back to the defaults without printing anything.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/config.hpp"

namespace quire {
namespace {

// Starts from a default record, so a case states just the fields its words change. The parameter
// is a plain function pointer, which a lambda converts to if it captures nothing.
Args with(void (*change)(Args&)) {
  Args a;
  change(a);
  return a;
}

struct ArgsCase {
  const char* name;
  std::vector<std::string> words;  // after the program path
  // The full record expected, not just the changed fields: an option that also disturbed another
  // compared field would fail its case.
  Args want;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class ParseArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgs, GivesTheRecord) {
  const ArgsCase& c = GetParam();
  // The first entry stands for the program path. The no_arguments case shows it is skipped, as it
  // must not turn up as the symbol. No null pointer is added at the end, so the parser has to go
  // by the count.
  std::vector<const char*> argv{"/usr/bin/quire"};
  // The loop variable must stay a reference: argv keeps pointers into the strings of the test
  // parameter, which outlive the call. A copy would leave them dangling.
  for (const std::string& w : c.words) argv.push_back(w.c_str());

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Args got = parse_args(static_cast<int>(argv.size()), argv.data());
  // Both captures end before the first check, so that GoogleTest's own failure messages are not
  // swallowed by them.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The symbol is optional, and the comparison tells one that was not given from an empty one: no
  // words leave it unset, while an empty word sets it to an empty string. Fields are compared one
  // by one so that a failure names the field; a new field in Args needs its own line here.
  EXPECT_EQ(got.symbol, c.want.symbol);
  EXPECT_EQ(got.host, c.want.host);
  EXPECT_EQ(got.port, c.want.port);
  EXPECT_EQ(got.client_id, c.want.client_id);
  EXPECT_EQ(got.ibkr_rows, c.want.ibkr_rows);
  EXPECT_EQ(got.depth, c.want.depth);
  EXPECT_EQ(got.probe_after, c.want.probe_after);
  EXPECT_EQ(got.reconnect, c.want.reconnect);
  EXPECT_EQ(got.depth_rows, c.want.depth_rows);
  EXPECT_EQ(got.history, c.want.history);
  EXPECT_EQ(got.big_print, c.want.big_print);
  EXPECT_EQ(got.history_store, c.want.history_store);
  EXPECT_EQ(got.history_days, c.want.history_days);
  // Holds for help, version and rejected lines as well: the parser itself writes to neither
  // stream.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// Stands for two outcomes in the table: a line that was refused or asked for help, and an accepted
// line that names a default value, such as --depth-rows=key or --history-store=on.
const Args kDefaults{};

// Limits are tested in pairs, the last accepted value and the first refused: port 65535 and 65536,
// client id 2147483647 and -2147483648 against -2147483649. Numbers are plain decimal, so 010 is
// 10, while 0x10, 1e3, 1.5 and a leading space are refused. A plus sign is accepted for a signed
// field, and a minus sign on an unsigned one is refused even for -0. Word values are
// case-sensitive: shift and off work, Shift and Off discard the line.
INSTANTIATE_TEST_SUITE_P(
    Config, ParseArgs,
    ::testing::Values(
        ArgsCase{"no_arguments", {}, kDefaults},
        ArgsCase{"symbol", {"AAPL"}, with([](Args& a) { a.symbol = "AAPL"; })},
        ArgsCase{"symbol_kept_raw", {"  aapl "}, with([](Args& a) { a.symbol = "  aapl "; })},
        ArgsCase{"empty_symbol_is_given", {""}, with([](Args& a) { a.symbol = ""; })},
        ArgsCase{"depth_and_symbol", {"--depth", "20", "MSFT"}, with([](Args& a) {
                   // The option takes 20 as its value, which leaves MSFT as the one positional
                   // word. A second positional would discard the line, as two_positionals shows.
                   a.depth = 20;
                   a.symbol = "MSFT";
                 })},
        ArgsCase{"depth_zero", {"--depth", "0"}, with([](Args& a) { a.depth = 0; })},
        ArgsCase{"probe_off", {"--probe-after", "0"}, with([](Args& a) { a.probe_after = 0; })},
        ArgsCase{"probe_after", {"--probe-after", "5"}, with([](Args& a) { a.probe_after = 5; })},
        ArgsCase{"probe_negative", {"--probe-after", "-1"}, kDefaults},
        ArgsCase{"reconnect", {"--reconnect", "AAPL"}, with([](Args& a) {
                   a.reconnect = true;
                   a.symbol = "AAPL";
                 })},
        // A flag takes no value: what follows it is read on its own.
        ArgsCase{"reconnect_last", {"AAPL", "--reconnect"}, with([](Args& a) {
                   // Being last is fine for a flag, whereas an option that needs a value fails
                   // there, as in missing_value.
                   a.reconnect = true;
                   a.symbol = "AAPL";
                 })},
        ArgsCase{
            "reconnect_before_option", {"--reconnect", "--host", "127.0.0.1"}, with([](Args& a) {
              a.reconnect = true;
              a.host = "127.0.0.1";
            })},
        ArgsCase{"rows_shift", {"--depth-rows", "shift"}, with([](Args& a) {
                   a.depth_rows = RowModel::Shift;
                 })},
        ArgsCase{"rows_key", {"--depth-rows=key"}, kDefaults},
        ArgsCase{"rows_unknown", {"--depth-rows", "Shift", "AAPL"}, kDefaults},
        ArgsCase{"equals_form", {"--port=4002"}, with([](Args& a) { a.port = 4002; })},
        ArgsCase{"every_option",
                 {"--host", "127.0.0.1", "--port", "0", "--client-id", "-7", "--ibkr-rows", "-3",
                  "--depth", "18446744073709551615", "IBM"},
                 with([](Args& a) {
                   a.host = "127.0.0.1";
                   // Port 0 is accepted as given; the parser does not treat it as unset.
                   a.port = 0;
                   // A separate word such as -7 is still taken as the value, although it starts
                   // with a dash. The word -x after --host is not, and leaves the value missing.
                   a.client_id = -7;
                   a.ibkr_rows = -3;
                   // The largest unsigned 64-bit value. One more, in overlong_depth, falls back to
                   // the defaults instead of wrapping to 0. The u suffix is there because the
                   // number does not fit a signed 64-bit type.
                   a.depth = 18446744073709551615u;
                   a.symbol = "IBM";
                 })},
        ArgsCase{"history", {"--history", "AAPL"}, with([](Args& a) {
                   // A flag like --reconnect: AAPL after it is the symbol and not its value.
                   a.history = true;
                   a.symbol = "AAPL";
                 })},
        ArgsCase{"big_print", {"--big-print", "2500"}, with([](Args& a) { a.big_print = 2500; })},
        ArgsCase{"big_print_one", {"--big-print", "1"}, with([](Args& a) { a.big_print = 1; })},
        ArgsCase{"big_print_zero", {"--big-print", "0"}, kDefaults},
        ArgsCase{"big_print_negative", {"--big-print", "-100"}, kDefaults},
        ArgsCase{"big_print_not_a_number", {"--big-print", "lots"}, kDefaults},
        ArgsCase{"big_print_missing", {"--big-print"}, kDefaults},
        ArgsCase{"big_print_past_int64", {"--big-print", "9223372036854775808"}, kDefaults},
        ArgsCase{"store_off", {"--history-store", "off", "AAPL"}, with([](Args& a) {
                   // The value off is consumed by the option, so AAPL remains as the symbol.
                   a.history_store = false;
                   a.symbol = "AAPL";
                 })},
        ArgsCase{"store_on", {"--history-store=on"}, kDefaults},
        ArgsCase{"store_unknown", {"--history-store", "Off", "AAPL"}, kDefaults},
        ArgsCase{"store_missing", {"--history-store"}, kDefaults},
        ArgsCase{"days_one", {"--history-days", "1"}, with([](Args& a) { a.history_days = 1; })},
        ArgsCase{
            "days_many", {"--history-days", "400"}, with([](Args& a) { a.history_days = 400; })},
        ArgsCase{"days_zero", {"--history-days", "0", "AAPL"}, kDefaults},
        ArgsCase{"days_negative", {"--history-days", "-3"}, kDefaults},
        ArgsCase{"days_past_int32", {"--history-days", "2147483648"}, kDefaults},
        ArgsCase{"days_fraction", {"--history-days", "1.5"}, kDefaults},
        ArgsCase{"leading_zero_is_decimal", {"--port", "010"}, with([](Args& a) { a.port = 10; })},
        ArgsCase{"plus_sign", {"--ibkr-rows", "+12"}, with([](Args& a) { a.ibkr_rows = 12; })},
        ArgsCase{"port_max", {"--port", "65535"}, with([](Args& a) { a.port = 65535; })},
        ArgsCase{"client_id_min", {"--client-id", "-2147483648"}, with([](Args& a) {
                   // The lowest 32-bit value is legal, so a parser that negates after reading the
                   // digits must not overflow on 2147483648.
                   a.client_id = INT32_MIN;
                 })},
        ArgsCase{"client_id_max", {"--client-id", "2147483647"}, with([](Args& a) {
                   a.client_id = INT32_MAX;
                 })},
        // A value joined by '=' is the value, whatever it looks like; an empty one is empty.
        ArgsCase{"equals_empty_text", {"--host=", "AAPL"}, with([](Args& a) {
                   // The empty host replaces the default, and AAPL is not pulled in as the missing
                   // value. For a number the empty form is an error: --port= followed by 4002
                   // discards the line.
                   a.host = "";
                   a.symbol = "AAPL";
                 })},
        ArgsCase{"equals_dash_text", {"--host=--port"}, with([](Args& a) { a.host = "--port"; })},
        ArgsCase{"separate_empty_text", {"--host", ""}, with([](Args& a) { a.host = ""; })},
        // Every failure below discards the whole line, valid options included.
        ArgsCase{"port_out_of_range_discards_symbol", {"--port", "70000", "MSFT"}, kDefaults},
        ArgsCase{"port_65536", {"--port", "65536"}, kDefaults},
        ArgsCase{"help", {"--help"}, kDefaults}, ArgsCase{"help_short", {"-h"}, kDefaults},
        ArgsCase{"help_with_symbol", {"AAPL", "--help"}, kDefaults},
        ArgsCase{"version", {"--version"}, kDefaults}, ArgsCase{"short_version", {"-V"}, kDefaults},
        ArgsCase{"two_positionals", {"AAPL", "MSFT"}, kDefaults},
        ArgsCase{"unknown_option", {"--verbose", "AAPL"}, kDefaults},
        ArgsCase{"no_short_options", {"-p", "4002"}, kDefaults},
        ArgsCase{"missing_value", {"AAPL", "--depth"}, kDefaults},
        // An option word where a value belongs leaves the value missing.
        ArgsCase{"value_is_next_option", {"--host", "--port", "4002"}, kDefaults},
        ArgsCase{"value_is_short_option", {"--host", "-x", "AAPL"}, kDefaults},
        ArgsCase{"value_is_separator", {"--host", "--", "AAPL"}, kDefaults},
        ArgsCase{"equals_empty_number", {"--port=", "4002"}, kDefaults},
        ArgsCase{"repeated_option", {"--depth", "3", "--depth", "4"}, kDefaults},
        ArgsCase{"negative_unsigned", {"--depth", "-1"}, kDefaults},
        ArgsCase{"negative_zero_unsigned", {"--port", "-0"}, kDefaults},
        ArgsCase{"hex", {"--port", "0x10"}, kDefaults},
        ArgsCase{"octal_prefix_letters", {"--depth", "0o10"}, kDefaults},
        ArgsCase{"binary", {"--depth", "0b101"}, kDefaults},
        ArgsCase{"overlong_depth", {"--depth", "18446744073709551616"}, kDefaults},
        ArgsCase{"overlong_digits", {"--depth", "999999999999999999999999999"}, kDefaults},
        ArgsCase{"client_id_below_min", {"--client-id", "-2147483649"}, kDefaults},
        ArgsCase{"rows_above_max", {"--ibkr-rows", "2147483648"}, kDefaults},
        ArgsCase{"not_a_number", {"--depth", "ten"}, kDefaults},
        ArgsCase{"trailing_junk", {"--depth", "10x"}, kDefaults},
        ArgsCase{"inner_space", {"--depth", " 10"}, kDefaults},
        ArgsCase{"fraction", {"--depth", "1.5"}, kDefaults},
        ArgsCase{"exponent", {"--port", "1e3"}, kDefaults},
        ArgsCase{"double_sign", {"--client-id", "+-1"}, kDefaults},
        ArgsCase{"empty_number", {"--port", ""}, kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above cannot notice a changed default, because its expected records are built from the
// same Args. Writing the numbers out here makes such a change fail.
TEST(Config, DefaultsAreTheDocumentedOnes) {
  const Args a;
  // Unset, not empty: code that reads the symbol can tell that none was given.
  EXPECT_FALSE(a.symbol);
  EXPECT_EQ(a.host, kDefaultHost);
  EXPECT_EQ(a.port, 30401);
  EXPECT_EQ(a.client_id, 1100);
  EXPECT_EQ(a.ibkr_rows, 10);
  EXPECT_EQ(a.depth, 7u);
}

// With a count of 0 there is not even a program path, so the parser must check the count before it
// touches the array. Skipping the first entry blindly would read through a null pointer.
TEST(Config, NoArgumentVectorAtAll) {
  const Args a = parse_args(0, nullptr);
  EXPECT_FALSE(a.symbol);
  EXPECT_EQ(a.port, 30401);
}

}  // namespace
}  // namespace quire
