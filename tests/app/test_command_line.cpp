// A command line that is not understood still starts the program with every default, and the
// log says so in one WARN line naming what was wrong and where the defaults connect.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "quire/config.hpp"
#include "quire/gui/gui.hpp"

namespace quire::test {
namespace {

Args read(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"/usr/bin/quire"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return gui::read_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, NotUnderstoodSaysWhatAndThatTheDefaultsApply) {
  struct Case {
    std::vector<std::string> words;
    std::string names;  // what the line must name of the mistake
  };
  const Case cases[] = {
      {{"AAPL", "--port", "7497x"}, "--port 7497x"},
      {{"AAPL", "--port", "65536"}, "--port 65536"},
      {{"--client-id", "-"}, "--client-id -"},
      {{"AAPL", "--host"}, "--host without a value"},
      {{"--host", "--port", "4002"}, "--host without a value"},
      {{"--help"}, "--help"},
      {{"AAPL", "--prot", "4002"}, "--prot"},
      {{"AAPL", "MSFT"}, "MSFT"},
      {{"--depth-rows", "diagonal"}, "--depth-rows diagonal"},
      {{"--probe-after", "-5"}, "--probe-after -5"},
  };
  const Args defaults;
  const std::string where = "starting with every default: host " + defaults.host + ", port " +
                            std::to_string(defaults.port);
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    LogCapture capture{std::string(log::kGui)};
    const Args got = read(c.words);
    EXPECT_EQ(got.symbol, defaults.symbol) << shown;
    EXPECT_EQ(got.host, defaults.host) << shown;
    EXPECT_EQ(got.port, defaults.port) << shown;
    const std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << shown;
    EXPECT_EQ(lines[0].level, spdlog::level::warn) << shown;
    EXPECT_NE(lines[0].message.find(c.names), std::string::npos)
        << shown << ": " << lines[0].message;
    EXPECT_NE(lines[0].message.find(where), std::string::npos) << shown << ": " << lines[0].message;
  }
}

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the README and the manual page tell a user whose command line was not understood is what
// the log shows: the README the line itself, the page its words around the reason.
TEST(CommandLine, TheDocsShowTheLineTheLogWrites) {
  LogCapture capture{std::string(log::kGui)};
  (void)read({"--help"});
  const std::vector<LogLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string readme = read_source("README.md");
  ASSERT_FALSE(readme.empty());
  EXPECT_NE(readme.find("    WARN quire_gui: " + lines[0].message + "\n"), std::string::npos)
      << lines[0].message;

  const std::string& message = lines[0].message;
  const std::size_t open = message.find('(');
  const std::size_t close = message.find(");");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << message;
  const std::string words = message.substr(0, open + 1) + "..." + message.substr(close);
  std::string page = read_source("dist/quire.1.in");
  ASSERT_FALSE(page.empty());
  std::replace(page.begin(), page.end(), '\n', ' ');  // the page's lines are filled anew
  EXPECT_NE(page.find(words), std::string::npos) << words;
}

TEST(CommandLine, UnderstoodSaysNothing) {
  const std::vector<std::vector<std::string>> lines_of_words = {
      {},
      {"AAPL", "--port", "4002", "--host", "127.0.0.1"},
      {"--reconnect", "--depth-rows", "shift"},
  };
  for (const auto& words : lines_of_words) {
    LogCapture capture{std::string(log::kGui)};
    std::vector<const char*> argv{"/usr/bin/quire"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    const Args want = parse_args(static_cast<int>(argv.size()), argv.data());
    const Args got = read(words);
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.reconnect, want.reconnect);
    EXPECT_TRUE(capture.lines().empty()) << ::testing::PrintToString(words);
  }
  const Args given = read({"AAPL", "--port", "4002"});
  EXPECT_EQ(given.port, 4002);
  EXPECT_EQ(given.symbol, std::optional<std::string>("AAPL"));
}

}  // namespace
}  // namespace quire::test
