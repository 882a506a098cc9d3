// The replaying gateway against a session recorded through the proxy in this test: a client of
// the replay gets what the live client got (contract details, depth rows, trades) in the same
// order and at about the same times since its requests; bad recordings are refused.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "recording.hpp"
#include "replay.hpp"
#include "sim_process.hpp"
#include "wire_client.hpp"

namespace quire::sim {
namespace {

using test::SimProcess;
using test::WireClient;
using Seconds = std::chrono::duration<double>;

// The process id in the name keeps two test runs on one machine from writing over each other's
// files.
std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("quire-replay-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// Gives null when the simulator did not start. The failure is already noted here, with EXPECT
// because ASSERT cannot be used in a function that returns a value, so callers must check the
// pointer before using it.
std::unique_ptr<SimProcess> start(const std::vector<std::string>& args) {
  auto p = SimProcess::start(args);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? std::move(p).value() : nullptr;
}

struct Timed {
  double at = 0;  // seconds since the requests were sent
  tws::ServerMessage message;
};

// What one client got for its three requests, with the ids taken out.
struct Received {
  std::vector<tws::ContractDetails> details;
  std::vector<Timed> depth;  // rows and the errors sent for the depth request
  std::vector<Timed> trades;
  std::vector<int32_t> unknown;  // ids answered with error 200
};

struct Ids {
  int32_t details, depth, trades;
};

// Sends the three AAPL requests and reads until `rows` depth rows and `prints` trades came.
Received run_client(WireClient& client, Ids ids, std::size_t rows, std::size_t prints) {
  Received s;
  client.send(tws::ReqContractDetails{ids.details, test::stock("AAPL")});
  client.send(tws::ReqMktDepth{ids.depth, test::stock("AAPL"), 10, true, ""});
  client.send(tws::ReqTickByTickData{ids.trades, test::stock("AAPL"), "AllLast", 0, false});
  const auto t0 = std::chrono::steady_clock::now();
  // Counted apart from s.depth, which also holds the errors sent for the depth request. The loop
  // waits for both counts, so the kind that gets there first goes on growing: the lists may be
  // longer than asked for, and comparisons take only the first n.
  std::size_t depth_rows = 0;
  while (depth_rows < rows || s.trades.size() < prints) {
    auto m = client.next();
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    // A stream that ends early gives back what came so far; the callers' size checks then fail.
    if (!m.ok() || !m->has_value()) break;
    const double at = Seconds(std::chrono::steady_clock::now() - t0).count();
    tws::ServerMessage& message = **m;
    if (const auto* data = std::get_if<tws::ContractData>(&message)) {
      EXPECT_EQ(data->req_id, ids.details);
      s.details.push_back(data->details);
    } else if (const auto* e = std::get_if<tws::ErrorMessage>(&message); e && e->id == ids.depth) {
      // With the id set to 0, messages of clients that used different ids compare equal. Errors
      // for other ids match no branch and are dropped, as are messages of other types.
      s.depth.push_back({at, with_request_id(message, 0)});
    } else if (const auto* row = std::get_if<tws::MarketDepthL2>(&message)) {
      EXPECT_EQ(row->ticker_id, ids.depth);
      s.depth.push_back({at, with_request_id(message, 0)});
      ++depth_rows;
    } else if (const auto* print = std::get_if<tws::TickByTickLast>(&message)) {
      EXPECT_EQ(print->req_id, ids.trades);
      s.trades.push_back({at, with_request_id(message, 0)});
    }
  }
  return s;
}

constexpr std::size_t kRows = 450;  // three seconds at --rate 150
constexpr std::size_t kPrints = 30;

// One session recorded through the proxy for all the tests here.
class Replay : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The proxy is declared after the upstream, so on
  // leaving it is destroyed first.
  static void SetUpTestSuite() {
    path_ = temp_path("session.rec");
    auto upstream = start({"--seed", "11", "--rate", "150", "--trade-rate", "15"});
    ASSERT_TRUE(upstream);
    auto proxy =
        start({"--upstream", "127.0.0.1:" + std::to_string(upstream->port()), "--record", path_});
    ASSERT_TRUE(proxy);
    auto client = std::make_unique<WireClient>();
    ASSERT_TRUE(client->open(proxy->port(), 1).ok());
    live_ = run_client(*client, {1, 2, 3}, kRows, kPrints);
    client->send(tws::CancelMktDepth{2, true});
    client->send(tws::CancelTickByTickData{3});
    // The upstream's line shows that the cancels went all the way through the proxy before the
    // client hangs up. Waiting below for the proxy to report the close keeps it alive until it has
    // seen the session's end.
    ASSERT_TRUE(upstream->wait_for_line("cancelTickByTickData id 3"));
    client.reset();
    ASSERT_TRUE(proxy->wait_for_line("conn 1: closed"));
  }
  static void TearDownTestSuite() { std::filesystem::remove(path_); }

  void SetUp() override {
    // An ASSERT in SetUpTestSuite leaves only that function, so each test checks for itself that
    // the live session is long enough to compare with.
    ASSERT_GE(live_.depth.size(), kRows);
    ASSERT_EQ(live_.details.size(), 1u);
  }

  static std::unique_ptr<SimProcess> start_replay(const std::vector<std::string>& more) {
    std::vector<std::string> args{"--replay", path_};
    args.insert(args.end(), more.begin(), more.end());
    return start(args);
  }

  // Static because every test gets a fixture object of its own while the session is recorded once.
  // Tests must only read these two, since the next test relies on them too.
  static inline std::string path_;
  static inline Received live_;
};

// The first `n` messages of both, without their times.
void expect_same_messages(const std::vector<Timed>& got, const std::vector<Timed>& want,
                          std::size_t n, const char* what) {
  // Both sizes are checked before any indexing. A failed ASSERT here leaves this helper, not the
  // test that called it.
  ASSERT_GE(got.size(), n) << what;
  ASSERT_GE(want.size(), n) << what;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(got[i].message == want[i].message) << what << " message " << i << " differs";
  }
}

TEST_F(Replay, SpeedOneGivesTheSameMessagesAtTheRecordedTimes) {
  auto replay = start_replay({"--speed", "1"});
  ASSERT_TRUE(replay);
  WireClient client;
  ASSERT_TRUE(client.open(replay->port(), 5).ok());
  // The ids differ from the live session's 1, 2 and 3, so run_client's id checks fail if the
  // replay sends the recorded ids instead of this client's.
  const Received got = run_client(client, {21, 22, 23}, kRows, kPrints);
  EXPECT_EQ(got.details, live_.details);
  expect_same_messages(got.depth, live_.depth, kRows, "depth");
  expect_same_messages(got.trades, live_.trades, kPrints, "trades");
  // Against the recorded receive times (the live client's own clock may have stalled): never
  // early, since the replay's clock starts when the request arrives, after the client sent it;
  // late only by what a loaded machine explains.
  auto recording = read_recording(path_);
  ASSERT_TRUE(recording.ok()) << recording.error();
  auto catalog = build_catalog(*recording);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const ReplaySymbol& aapl = catalog->symbols.at("AAPL");
  for (const auto& [list, recorded, n] : {std::tuple{&got.depth, &aapl.depth, kRows},
                                          std::tuple{&got.trades, &aapl.trades, kPrints}}) {
    ASSERT_GE(recorded->messages.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Microseconds to seconds: a message recorded at 1,500,000 has to arrive between 1.45 and
      // 3.5 s. The 0.05 s is needed because run_client starts its clock after sending, so its
      // times can come out slightly short.
      const double at = double(recorded->messages[i].after_us) / 1e6;
      EXPECT_GE((*list)[i].at, at - 0.05) << "message " << i << " early";
      EXPECT_LE((*list)[i].at, at + 2.0) << "message " << i << " late";
    }
  }
  // The loop above compares only with the recorded times and would pass if those were all near
  // zero. This floor does not depend on the recording.
  EXPECT_GT(got.depth[kRows - 1].at, 1.5) << "three seconds of rows came at once";
}

TEST_F(Replay, ClientsReplayAtOnceAndUnknownSymbolsGetError200) {
  // Both clients ask for AAPL's trades at once, which the gateway's 15 s rule would refuse.
  auto replay = start_replay({"--speed", "0", "--tick-by-tick-interval", "0"});
  ASSERT_TRUE(replay);
  WireClient a;
  WireClient b;
  ASSERT_TRUE(a.open(replay->port(), 1).ok());
  ASSERT_TRUE(b.open(replay->port(), 2).ok());
  // The second client sends its requests once the first has all it waits for, with the first still
  // connected. Each must get the whole session from its start, under its own ids.
  const Received got_a = run_client(a, {7, 8, 9}, kRows, kPrints);
  const Received got_b = run_client(b, {107, 108, 109}, kRows, kPrints);
  for (const Received* got : {&got_a, &got_b}) {
    EXPECT_EQ(got->details, live_.details);
    expect_same_messages(got->depth, live_.depth, kRows, "depth");
    expect_same_messages(got->trades, live_.trades, kPrints, "trades");
  }
  WireClient c;
  ASSERT_TRUE(c.open(replay->port(), 3).ok());
  c.send(tws::ReqContractDetails{31, test::stock("MSFT")});
  c.send(tws::ReqMktDepth{32, test::stock("MSFT"), 10, true, ""});
  c.send(tws::ReqTickByTickData{33, test::stock("MSFT"), "AllLast", 0, false});
  std::vector<int32_t> refused;
  while (refused.size() < 3) {
    auto m = c.next();
    ASSERT_TRUE(m.ok() && m->has_value());
    const auto* e = std::get_if<tws::ErrorMessage>(&**m);
    ASSERT_NE(e, nullptr);
    // Errors with id -1 belong to no request, so they do not count as refusals. Any message that
    // is not an error has already failed the test.
    if (e->id == -1) continue;
    EXPECT_EQ(e->code, 200);
    EXPECT_EQ(e->message, "No security definition has been found for the request");
    refused.push_back(e->id);
  }
  // The order matters too: the refusals must come in the order of the requests.
  EXPECT_EQ(refused, (std::vector<int32_t>{31, 32, 33}));
}

TEST_F(Replay, LoopResetsTheBookAndStartsOver) {
  auto replay = start_replay({"--speed", "0", "--loop"});
  ASSERT_TRUE(replay);
  WireClient client;
  ASSERT_TRUE(client.open(replay->port(), 1).ok());
  client.send(tws::ReqMktDepth{4, test::stock("AAPL"), 10, true, ""});
  std::vector<tws::ServerMessage> seen;
  // The place in seen of the first error 317, the book reset; 0 means none came yet. If the reset
  // is message 450, the loop ends at 453 messages, and 451 and 452 are the new turn's first two.
  std::size_t first_turn = 0;
  while (first_turn == 0 || seen.size() < first_turn + 3) {
    auto m = client.next();
    ASSERT_TRUE(m.ok() && m->has_value());
    const auto* e = std::get_if<tws::ErrorMessage>(&**m);
    if (e && e->id == -1) continue;
    // Taken before the push below, so the size is the index this message is about to get. Later
    // resets leave it alone.
    if (e && e->code == 317 && first_turn == 0) first_turn = seen.size();
    seen.push_back(with_request_id(**m, 0));
    // Ends the test when messages keep coming but no reset does.
    ASSERT_LT(seen.size(), 1'000'000u) << "no second turn";
  }
  ASSERT_GE(first_turn, kRows);
  // The second turn opens like the first: the recorded opening again.
  EXPECT_TRUE(seen[first_turn + 1] == live_.depth[0].message);
  EXPECT_TRUE(seen[first_turn + 2] == live_.depth[1].message);
  for (std::size_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(seen[i] == live_.depth[i].message) << "message " << i;
  }
}

TEST_F(Replay, TornTailIsLeftOutWithANote) {
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string cut_path = temp_path("cut.rec");
  {
    // The inner scope closes the file, and so flushes it, before the replay opens it.
    std::ofstream out(cut_path, std::ios::binary);
    const std::string whole = bytes.str();
    // Three bytes less leave the last record incomplete. It lies at the session's end, well after
    // the messages compared below.
    out << whole.substr(0, whole.size() - 3);
  }
  auto replay = start({"--replay", cut_path, "--speed", "0"});
  // Removed before the check so that a failed start leaves no file behind. This relies on the
  // replay not needing the path once start has returned.
  std::filesystem::remove(cut_path);
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->wait_for_line("is cut short and was left out"));
  WireClient client;
  ASSERT_TRUE(client.open(replay->port(), 1).ok());
  const Received got = run_client(client, {1, 2, 3}, kRows, kPrints);
  EXPECT_EQ(got.details, live_.details);
  expect_same_messages(got.depth, live_.depth, kRows, "depth");
}

// The committed sample: three minutes of the simulator's AAPL at the demo rates, which the
// README's replay instructions use.
TEST(SampleRecording, ReplaysMinutesOfAapl) {
  auto read = read_recording(QUIRE_SAMPLE_RECORDING);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->note, "");
  auto catalog = build_catalog(*read);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  ASSERT_EQ(catalog->symbols.size(), 1u);
  const ReplaySymbol& aapl = catalog->symbols.at("AAPL");
  ASSERT_EQ(aapl.details.size(), 1u);
  EXPECT_EQ(aapl.details[0].long_name, "APPLE INC");
  // In microseconds: 170 s, a little under the three minutes.
  EXPECT_GT(aapl.depth.span_us(), 170'000'000);
  EXPECT_GT(aapl.depth.messages.size(), 8000u);
  EXPECT_GT(aapl.trades.messages.size(), 300u);

  auto replay = start({"--replay", QUIRE_SAMPLE_RECORDING, "--speed", "0"});
  ASSERT_TRUE(replay);
  // Nothing random is drawn in a replay: the start-up line names the recording, not a seed.
  EXPECT_TRUE(replay->wait_for_line(std::string(", replaying ") + QUIRE_SAMPLE_RECORDING));
  for (const std::string& line : replay->lines()) EXPECT_EQ(line.find("seed"), std::string::npos);
  WireClient client;
  ASSERT_TRUE(client.open(replay->port(), 1).ok());
  // The size checks on the catalog come first because run_client reads on until it has this many
  // rows and trades.
  const Received got = run_client(client, {1, 2, 3}, 8000, 300);
  EXPECT_EQ(got.details, aapl.details);
  ASSERT_GE(got.depth.size(), 8000u);
  for (std::size_t i = 0; i < got.depth.size(); ++i) {
    // The recorded message gets id 0 as well, as run_client did with the received one.
    ASSERT_TRUE(got.depth[i].message == with_request_id(aapl.depth.messages[i].message, 0)) << i;
  }
}

// ---- bad files: exit code 2 and a reason on stderr ------------------------------------------

struct BadFile {
  const char* name;
  std::string bytes;
  const char* reason;
};

// GoogleTest finds this by argument type and prints the case's name; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

std::string header_only() { return encode_header(176, 1); }

// Nothing follows the version, so the expected reason appears only if the version is judged before
// the rest of the header is missed.
std::string version_two() {
  std::string out(kRecordingMagic);
  put_varint(out, 2);
  return out;
}

// A well-formed recording whose only messages are the server's hello and a notice with id -1,
// which answers no request.
std::string farm_notice_only() {
  std::string out = header_only();
  encode_record(out, 0, 1, RecordKind::kServerMessage, std::string("176\0t\0", 6));
  // The lengths are given because the text holds null bytes, at which a plain conversion would
  // stop. The literal below is split because \0 followed by 2 would read as one octal escape; its
  // 8 bytes are the 7 written plus the closing null.
  encode_record(out, 0, 1, RecordKind::kServerMessage,
                std::string("4\0"
                            "2\0"
                            "-1\0",
                            8));
  return out;
}

class BadReplayFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadReplayFile, ExitsWithAReason) {
  const std::string path = temp_path(std::string("bad-") + GetParam().name);
  {
    std::ofstream out(path, std::ios::binary);
    out << GetParam().bytes;
  }
  // Run through the shell because exit code and stderr are what is tested; popen passes on only
  // stdout, so stderr is joined to it.
  const std::string command =
      std::string(QUIRE_SIM_BINARY) + " --port 0 --replay " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  // Called after reading to the end, so the child cannot block on a full pipe. The result is a
  // wait status, and the exit code has to be taken out of it.
  const int status = pclose(pipe);
  std::filesystem::remove(path);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 2) << output;
  EXPECT_NE(output.find(GetParam().reason), std::string::npos) << output;
  // The file must be refused before the simulator announces its port.
  EXPECT_EQ(output.find("listening"), std::string::npos) << output;
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Files, BadReplayFile,
    ::testing::Values(BadFile{"garbage", "\x89PNG\r\n\x1a\n and more", "not a recording"},
                      BadFile{"empty", "", "empty file"},
                      BadFile{"future_version", version_two(), "format version 2 is not supported"},
                      BadFile{"cut_header", "QUIREREC", "cut short"},
                      BadFile{"nothing_to_serve", farm_notice_only(),
                              "holds no contract details, depth rows or trades"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quire::sim
