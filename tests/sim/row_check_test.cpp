// Telling from a recording which way a gateway numbers its depth rows: recordings made up
// here, the two committed samples, and the simulator's --check-rows.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "quire/book/depth_book.hpp"
#include "quire/tws/codec.hpp"
#include "quire/tws/side.hpp"
#include "recording.hpp"
#include "row_check.hpp"

namespace quire::sim {
namespace {

using tws::Side;

constexpr int kVersion = 176;
constexpr int32_t kId = 7;

// One depth row as recorded: receive time in us, position, operation, side, venue, price.
struct Wire {
  int64_t at;
  int32_t position;
  int32_t operation;
  Side side;
  const char* venue;
  double price;
  double size = 100;
};

// A message from the server; `reset` instead of a row makes it error 317.
struct Step {
  Wire row;
  bool reset = false;
};

std::string payload(const tws::ServerMessage& m) { return tws::encode(m, kVersion).substr(4); }

Recording recording_of(const std::vector<Step>& steps) {
  Recording r;
  r.server_version = kVersion;
  r.records.push_back({0, 1, RecordKind::kServerMessage,
                       tws::encode(tws::ServerHello{kVersion, "20261216 09:30:00 EST"}).substr(4)});
  tws::Contract contract;
  contract.symbol = "AAPL";
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  r.records.push_back(
      {0, 1, RecordKind::kClientMessage,
       tws::encode(tws::ReqMktDepth{kId, contract, 10, true, ""}, kVersion).substr(4)});
  for (const Step& s : steps) {
    const Wire& w = s.row;
    const tws::ServerMessage m =
        s.reset ? tws::ServerMessage{tws::ErrorMessage{kId, 317, "reset", ""}}
                : tws::ServerMessage{tws::MarketDepthL2{kId, w.position, w.venue, w.operation,
                                                        w.side, w.price, w.size, true}};
    r.records.push_back({w.at, 1, RecordKind::kServerMessage, payload(m)});
  }
  return r;
}

constexpr Side B = Side::Bid;
constexpr Side A = Side::Ask;

// An opening of three bids and two asks, one read per row.
std::vector<Step> opening(int64_t at = 1) {
  return {{{at, 0, 0, B, "NSDQ", 10.00}},
          {{at + 1, 1, 0, B, "ARCA", 9.99}},
          {{at + 2, 2, 0, B, "BATS", 9.98}},
          {{at + 3, 0, 0, A, "NSDQ", 10.01}},
          {{at + 4, 1, 0, A, "ARCA", 10.02}}};
}

std::vector<Step> then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A gateway that shifts: a new best bid goes in at the top and BATS, now fourth, changes its
// size; the new bid goes again and BATS, third once more, changes back.
std::vector<Step> shifting_moves(int rounds) {
  std::vector<Step> out = opening();
  int64_t at = 10;
  for (int i = 0; i < rounds; ++i) {
    out.push_back({{at++, 0, 0, B, "IEX", 10.005}});
    out.push_back({{at++, 3, 1, B, "BATS", 9.98, 200}});
    out.push_back({{at++, 0, 2, B, "IEX", 10.005}});
    out.push_back({{at++, 2, 1, B, "BATS", 9.98, 100}});
  }
  return out;
}

// A gateway that keeps positions: ARCA leaves the middle and BATS keeps its place while it
// changes its size; ARCA comes back to its old position.
std::vector<Step> keyed_moves(int rounds) {
  std::vector<Step> out = opening();
  int64_t at = 10;
  for (int i = 0; i < rounds; ++i) {
    out.push_back({{at++, 1, 2, B, "ARCA", 9.99}});
    out.push_back({{at++, 2, 1, B, "BATS", 9.98, 300}});
    out.push_back({{at++, 1, 0, B, "ARCA", 9.99}});
  }
  return out;
}

struct CheckCase {
  const char* name;
  std::vector<Step> steps;
  Verdict verdict;
  uint64_t frames;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class RowCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RowCheckTable, GivesTheVerdict) {
  const CheckCase& c = GetParam();
  auto check = check_rows(recording_of(c.steps));
  ASSERT_TRUE(check.ok()) << check.error();
  ASSERT_EQ(check->streams.size(), 1u);
  EXPECT_EQ(check->streams[0].frames, c.frames);
  const std::string text = format_row_check(*check);
  EXPECT_EQ(check->verdict, c.verdict) << text;
  EXPECT_EQ(text.substr(text.rfind("verdict: ")),
            std::string("verdict: ") + verdict_name(c.verdict) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RowCheckTable,
    ::testing::Values(
        // Only the tails change: both readings hold the same book.
        CheckCase{"tails_only",
                  then(opening(), {{{10, 3, 0, B, "IEX", 9.97}},
                                   {{11, 1, 1, A, "ARCA", 10.02, 300}},
                                   {{12, 3, 2, B, "IEX", 9.97}}}),
                  Verdict::kBoth, 8},
        CheckCase{"shifting_gateway", shifting_moves(20), Verdict::kShift, 85},
        CheckCase{"keyed_gateway", keyed_moves(20), Verdict::kKey, 65},
        // Crossed whichever way it is read, for many frames, and the readings differ.
        CheckCase{"crossed_either_way",
                  then(shifting_moves(20), {{{100, 0, 0, B, "EDGX", 10.50}},
                                            {{101, 0, 1, A, "NSDQ", 10.01, 200}},
                                            {{102, 0, 1, A, "NSDQ", 10.01, 300}},
                                            {{103, 0, 1, A, "NSDQ", 10.01, 400}},
                                            {{104, 0, 1, A, "NSDQ", 10.01, 500}}}),
                  Verdict::kNeither, 90},
        // After a reset the opening comes again: a reading that kept the old rows would hold
        // every venue twice.
        CheckCase{"reset_starts_both_readings_again",
                  then(then(shifting_moves(20), {{{200, 0, 0, B, "", 0}, true}}), opening(300)),
                  Verdict::kShift, 90}),
    [](const auto& info) { return std::string(info.param.name); });

// Read as keys, the shifting rows lose NSDQ to IEX's insert, then the size of BATS arrives
// for a position the key book does not hold: BATS stands twice from there on.
TEST(RowCheck, CountsWhatEachReadingShows) {
  auto check = check_rows(recording_of(shifting_moves(3)));
  ASSERT_TRUE(check.ok()) << check.error();
  const StreamCheck& s = check->streams.at(0);
  EXPECT_EQ(s.symbol, "AAPL");
  EXPECT_EQ(s.request_id, kId);
  EXPECT_EQ(s.rows, 17u);
  EXPECT_EQ(s.frames, 17u);
  EXPECT_EQ(s.disagreeing_frames, 12u);
  const ReadingFaults& shift = s.faults[std::size_t(RowReading::kShift)];
  EXPECT_EQ(shift.total(), 0u);
  const ReadingFaults& key = s.faults[std::size_t(RowReading::kKey)];
  EXPECT_EQ(key.crossed_frames, 0u);
  EXPECT_EQ(key.twice_frames, 11u);
  EXPECT_EQ(key.first_twice, "BATS 9.98 bid at positions 2 and 3, frame 7");
  EXPECT_EQ(key.missing_updates, 1u);
  EXPECT_EQ(key.missing_deletes, 0u);
}

// What each reading counts where a row is read as the program's depth book reads it: a size
// below one share is no row, prices within 0.0001 of each other are one ladder level, and a
// shifting side keeps at most kMaxRowsPerSide rows.
struct FaultCase {
  const char* name;
  std::vector<Step> steps;
  RowReading reading;
  uint64_t twice_frames;
  std::string first_twice;
  uint64_t missing_updates;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Bids inserted at the top, one more than a shifting side keeps, each at its own venue and a
// better price; then an update of the last one a list without a limit would hold.
std::vector<Step> overfull_side() {
  static const std::vector<std::string> venues = [] {
    std::vector<std::string> v;
    for (int32_t i = 0; i <= kMaxRowsPerSide; ++i) v.push_back("V" + std::to_string(i));
    return v;
  }();
  std::vector<Step> out;
  for (int32_t i = 0; i <= kMaxRowsPerSide; ++i) {
    out.push_back({{i + 1, 0, 0, B, venues[std::size_t(i)].c_str(), 5.0 + 0.01 * i}});
  }
  out.push_back({{kMaxRowsPerSide + 10, kMaxRowsPerSide, 1, B, "V0", 5.0, 300}});
  return out;
}

class RowCheckFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RowCheckFaults, ReadRowsAsTheDepthBookDoes) {
  const FaultCase& c = GetParam();
  auto check = check_rows(recording_of(c.steps));
  ASSERT_TRUE(check.ok()) << check.error();
  const ReadingFaults& f = check->streams.at(0).faults[std::size_t(c.reading)];
  EXPECT_EQ(f.crossed_frames, 0u);
  EXPECT_EQ(f.twice_frames, c.twice_frames);
  EXPECT_EQ(f.first_twice, c.first_twice);
  EXPECT_EQ(f.missing_updates, c.missing_updates);
  EXPECT_EQ(f.missing_deletes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowCheckFaults,
                         ::testing::Values(
                             // Half a share is none: read as keys the row goes, and the next update
                             // finds no row. A shifting side keeps the row in its place, unseen.
                             FaultCase{"size_below_one_share_as_keys",
                                       then(opening(), {{{10, 2, 1, B, "BATS", 9.98, 0.5}},
                                                        {{11, 2, 1, B, "BATS", 9.98, 100}}}),
                                       RowReading::kKey, 0, "", 1},
                             FaultCase{"size_below_one_share_as_a_list",
                                       then(opening(), {{{10, 2, 1, B, "BATS", 9.98, 0.5}},
                                                        {{11, 2, 1, B, "BATS", 9.98, 100}}}),
                                       RowReading::kShift, 0, "", 0},
                             // The ladder shows NSDQ twice in the level of 10.
                             FaultCase{"one_venue_twice_within_a_ladder_tick",
                                       then(opening(), {{{10, 3, 0, B, "NSDQ", 10.00004}}}),
                                       RowReading::kKey, 1,
                                       "NSDQ 10 bid at positions 0 and 3, frame 6", 0},
                             FaultCase{"rows_past_the_limit_of_a_shifting_side", overfull_side(),
                                       RowReading::kShift, 0, "", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client draws the book after each read from the socket, not between the rows of one read.
TEST(RowCheck, RowsOfOneReadAreLookedAtTogether) {
  // ARCA takes the top row before NSDQ leaves it for the second: for a moment ARCA stands at
  // both positions at 9.99.
  for (const bool one_read : {true, false}) {
    const auto steps = then(
        opening(), {{{20, 0, 1, B, "ARCA", 9.99}}, {{one_read ? 20 : 21, 1, 1, B, "NSDQ", 9.985}}});
    auto check = check_rows(recording_of(steps));
    ASSERT_TRUE(check.ok()) << check.error();
    const StreamCheck& s = check->streams.at(0);
    EXPECT_EQ(s.frames, one_read ? 6u : 7u);
    for (const ReadingFaults& f : s.faults) EXPECT_EQ(f.twice_frames, one_read ? 0u : 1u);
  }
}

TEST(RowCheck, ARecordingWithoutDepthRowsIsAnError) {
  auto check = check_rows(recording_of({}));
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), "the recording holds no depth rows");
}

struct SampleCase {
  const char* path;
  std::vector<std::string> verdicts;  // any of these
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.path; }

class SampleCheck : public ::testing::TestWithParam<SampleCase> {};

// The committed samples through the simulator's own command line: the report, its last line,
// exit status 0.
TEST_P(SampleCheck, TheSimulatorTellsTheSamplesApart) {
  const std::string command =
      std::string(QUIRE_SIM_BINARY) + " --check-rows " + GetParam().path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("listening"), std::string::npos) << output;
  EXPECT_NE(output.find("AAPL (connection 1, request 2): "), std::string::npos) << output;
  const std::size_t last = output.rfind("verdict: ");
  ASSERT_NE(last, std::string::npos) << output;
  const std::string verdict = output.substr(last + 9, output.size() - last - 10);
  EXPECT_NE(std::find(GetParam().verdicts.begin(), GetParam().verdicts.end(), verdict),
            GetParam().verdicts.end())
      << output;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleCheck,
                         ::testing::Values(SampleCase{QUIRE_SAMPLE_RECORDING, {"key", "both"}},
                                           SampleCase{QUIRE_SHIFT_RECORDING, {"shift"}}));

}  // namespace
}  // namespace quire::sim
