// The log line: its format, level column, target, INFO floor and the NO_COLOR rule, read back
// from the bytes the sink writes.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quire/log.hpp"

namespace quire {
namespace {

// A temporary file the sink writes into, read back whole.
class Capture {
 public:
  Capture() : file_(std::tmpfile(), &std::fclose) {}
  std::FILE* file() const { return file_.get(); }
  std::string text() const {
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) out.append(buffer, n);
    return out;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// "YYYY-MM-DDTHH:MM:SS.ffffffZ LEVEL target: message", checked character by character (the
// shape a regular expression would describe; GCC 12's <regex> trips -Wmaybe-uninitialized
// in optimised sanitizer builds).
bool is_log_line(const std::string& line) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  if (line.size() < shape.size() + 5 + 1) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  const std::string level = line.substr(shape.size(), 5);
  if (level != "TRACE" && level != "DEBUG" && level != " INFO" && level != " WARN" &&
      level != "ERROR") {
    return false;
  }
  const std::size_t target = shape.size() + 5;
  const std::size_t colon = line.find(": ", target);
  return line[target] == ' ' && colon != std::string::npos && colon > target + 1 &&
         line.find(' ', target + 1) > colon;
}

// Removes ANSI SGR sequences ("ESC [ digits/; m").
std::string strip_colours(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

TEST(LogLine, ShapeCheckRejectsBrokenLines) {
  EXPECT_TRUE(is_log_line("2026-12-15T12:40:19.793464Z  INFO quire::ibkr: message"));
  for (const char* bad : {"2026-12-15T12:40:19.793464  INFO quire::ibkr: message",
                          "2026-12-15 12:40:19.793464Z  INFO quire::ibkr: message",
                          "2026-12-15T12:40:19.79346Z  INFO quire::ibkr: message",
                          "2026-12-15T12:40:19.793464Z info quire::ibkr: message",
                          "2026-12-15T12:40:19.793464Z  INFO quire::ibkr message",
                          "2026-12-15T12:40:19.793464Z  INFO : message"}) {
    EXPECT_FALSE(is_log_line(bad)) << bad;
  }
  EXPECT_EQ(strip_colours("a\x1b[32mb\x1b[1;31mc\x1b[md"), "abcd");
}

TEST(LogLine, FormatMatchesForEveryPassingLevel) {
  Capture capture;
  auto logger = log::make_logger(log::kIbkr, log::make_sink(capture.file(), false));
  logger->info("connected to {}:{}", "127.0.0.1", 4002);
  logger->warn("slow");
  logger->error("gone");
  log::wait_written();
  const std::string text = capture.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);

  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(is_log_line(line)) << line;
    got.push_back(line.substr(28));  // after the timestamp and its space
  }
  EXPECT_EQ(got, (std::vector<std::string>{" INFO quire::ibkr: connected to 127.0.0.1:4002",
                                           " WARN quire::ibkr: slow", "ERROR quire::ibkr: gone"}));
}

TEST(LogLine, TimestampIsUtcNow) {
  Capture capture;
  auto logger = log::make_logger(log::kGui, log::make_sink(capture.file(), false));
  const std::time_t before = std::time(nullptr);
  logger->info("starting");
  const std::time_t after = std::time(nullptr);
  log::wait_written();
  const std::string text = capture.text();
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << text;
  const std::time_t stamped = timegm(&tm);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
  EXPECT_EQ(text.substr(28), " INFO quire_gui: starting\n");
}

TEST(LogLine, DebugAndTraceNeverWritten) {
  Capture capture;
  auto logger = log::make_logger("quire::test", log::make_sink(capture.file(), false));
  logger->trace("t");
  logger->debug("d");
  // Even a caller that lowers the logger's own level does not get past the sink's floor.
  logger->set_level(spdlog::level::trace);
  logger->debug("d2");
  logger->info("i");
  log::wait_written();
  const std::string text = capture.text();
  EXPECT_EQ(text.find("DEBUG"), std::string::npos) << text;
  EXPECT_EQ(text.find("TRACE"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO quire::test: i"), std::string::npos) << text;
}

TEST(LogLine, TargetsShareOneSink) {
  Capture capture;
  auto sink = log::make_sink(capture.file(), false);
  log::make_logger(log::kGui, sink)->info("a");
  log::make_logger(log::kIbkr, sink)->info("b");
  log::wait_written();
  const std::string text = capture.text();
  EXPECT_NE(text.find(" INFO quire_gui: a\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO quire::ibkr: b\n"), std::string::npos) << text;
}

struct ColourCase {
  const char* name;
  std::optional<const char*> no_color;
  bool escapes;
};

class NoColor : public ::testing::TestWithParam<ColourCase> {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("NO_COLOR")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      setenv("NO_COLOR", saved_->c_str(), 1);
    } else {
      unsetenv("NO_COLOR");
    }
  }
  std::optional<std::string> saved_;
};

TEST_P(NoColor, DecidesEscapeSequences) {
  const ColourCase& c = GetParam();
  if (c.no_color) {
    setenv("NO_COLOR", *c.no_color, 1);
  } else {
    unsetenv("NO_COLOR");
  }
  EXPECT_EQ(log::colours_enabled(), c.escapes);

  // A file is not a terminal: colours must follow the rule, not the output's kind.
  Capture capture;
  auto logger = log::make_logger(log::kGui, log::make_sink(capture.file(), log::colours_enabled()));
  logger->info("hello");
  logger->error("bad");
  log::wait_written();
  const std::string text = capture.text();
  EXPECT_EQ(text.find("\x1b[") != std::string::npos, c.escapes) << text;
  // With colours only the level column is wrapped; the rest of the line is the same.
  const std::string plain = strip_colours(text);
  std::istringstream lines(plain);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(is_log_line(line)) << line;
    ++count;
  }
  EXPECT_EQ(count, 2);
}

INSTANTIATE_TEST_SUITE_P(Log, NoColor,
                         ::testing::Values(ColourCase{"unset", std::nullopt, true},
                                           ColourCase{"empty", "", true},
                                           ColourCase{"one", "1", false},
                                           ColourCase{"word", "false", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The only test that touches the process-wide logger.
TEST(LogInstall, SecondInstallFailsAndTargetsWriteToTheSink) {
  // The installed sink stays the process's for good, and later tests log through it: its file
  // must outlive them all, so it is never closed.
  static Capture& capture = *std::make_unique<Capture>().release();
  auto early = log::get(log::kIbkr);  // fetched before install: must still write afterwards
  const Status first = log::install(log::make_sink(capture.file(), false));
  ASSERT_TRUE(first.ok()) << first.error();

  const Status second = log::install();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Unable to install global subscriber");

  early->info("from the feed");
  log::get(log::kGui)->info("from the app");
  log::get(log::kGui)->debug("hidden");
  spdlog::info("through the default logger");
  spdlog::debug("hidden too");
  // The TWS client finds its logger by name in spdlog's registry.
  auto client = spdlog::get(std::string(log::kTws));
  ASSERT_NE(client, nullptr);
  client->warn("from the client");
  client->debug("hidden as well");
  EXPECT_EQ(log::get(log::kGui), log::get(log::kGui));

  log::wait_written();
  const std::string text = capture.text();
  EXPECT_NE(text.find(" INFO quire::ibkr: from the feed\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO quire_gui: from the app\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO quire: through the default logger\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN quire::tws: from the client\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

}  // namespace
}  // namespace quire
