// The simulator's exit statuses, one per kind of start-up failure: 0 after --help, 1 when it
// cannot start serving (address in use, a bad --upstream, a --record file it cannot create), 2
// when a script or recording cannot be read or parsed, kUsageExit for a command line it does
// not understand.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "options.hpp"

namespace quire::sim {
namespace {

struct Finished {
  bool exited = false;
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs the simulator to its end. A case that starts serving by mistake would never end, so the
// child carries an alarm that ends it, and the case fails, after a minute.
Finished run_sim(const std::vector<std::string>& args) {
  const char* binary = std::getenv("QUIRE_SIM_BINARY");
  if (binary == nullptr || *binary == '\0') binary = QUIRE_SIM_BINARY;
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    alarm(60);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  Finished done;
  char chunk[512];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) done.output.append(chunk, n);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return done;
  done.exited = WIFEXITED(status);
  done.status = done.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return done;
}

// A socket listening on a loopback port, so that the simulator finds the port taken.
class TakenPort {
 public:
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        listen(fd_, 1) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~TakenPort() {
    if (fd_ >= 0) close(fd_);
  }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;  // part of what it prints
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, NamesTheFault) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Finished done = run_sim(args);
  ASSERT_TRUE(done.exited) << "ended by signal " << done.status << "\n" << done.output;
  EXPECT_EQ(done.status, c.status) << done.output;
  EXPECT_NE(done.output.find(c.says), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find("server version up to"), std::string::npos) << done.output;
}

const std::string kMissing =
    (std::filesystem::temp_directory_path() / "quire-no-such-dir" / "none").string();
const std::string kDirectory = std::filesystem::temp_directory_path().string();

INSTANTIATE_TEST_SUITE_P(
    Faults, ExitStatus,
    ::testing::Values(
        ExitCase{"help", {"--help"}, 0, "--replay"},
        ExitCase{"missing_script", {"--script", kMissing}, 2, kMissing.c_str()},
        ExitCase{"directory_as_script", {"--script", kDirectory}, 2, kDirectory.c_str()},
        ExitCase{"missing_recording", {"--replay", kMissing}, 2, kMissing.c_str()},
        ExitCase{"directory_as_recording", {"--replay", kDirectory}, 2, kDirectory.c_str()},
        ExitCase{"upstream_without_port", {"--upstream", "127.0.0.1"}, 1, "--upstream"},
        ExitCase{"record_cannot_be_created",
                 {"--upstream", "127.0.0.1:1", "--record", kMissing},
                 1,
                 kMissing.c_str()},
        ExitCase{"unknown_option", {"--no-such-option"}, kUsageExit, "--no-such-option"},
        ExitCase{"speed_without_replay", {"--speed", "2"}, kUsageExit, "--replay"},
        ExitCase{"event_not_understood", {"--event", "nonsense"}, kUsageExit, "--event"},
        ExitCase{"version_not_a_number", {"--server-version", "x"}, kUsageExit, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitStatus, AddressInUseIsOne) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  const Finished done = run_sim({"--listen", "127.0.0.1", "--port", std::to_string(taken.port())});
  ASSERT_TRUE(done.exited) << "ended by signal " << done.status << "\n" << done.output;
  EXPECT_EQ(done.status, 1) << done.output;
  EXPECT_EQ(done.output.find("listening on"), std::string::npos) << done.output;
}

}  // namespace
}  // namespace quire::sim
