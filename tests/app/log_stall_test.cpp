// The log's output held shut (a pipe nobody reads, full before the program starts) while the
// book keeps moving: frames still reach the shell, the lines that did not fit are counted, and
// once the pipe is read again the count is there. A process of its own, since the process's
// logger is installed once, here over that pipe.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "gateway_sim.hpp"
#include "quire/gui/app_state.hpp"
#include "quire/gui/commands.hpp"
#include "quire/log.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::test {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end takes no more bytes until someone reads the other end.
struct FullPipe {
  FullPipe() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    read_fd = fds[0];
    const int write_fd = fds[1];
    const int flags = ::fcntl(write_fd, F_GETFL);
    ::fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    std::array<char, 4096> block{};
    block.fill('x');
    while (::write(write_fd, block.data(), block.size()) > 0) {
    }
    full = errno == EAGAIN;
    ::fcntl(write_fd, F_SETFL, flags);  // from now on a write waits, as on a held terminal
    out = ::fdopen(write_fd, "w");
  }
  int read_fd = -1;
  bool full = false;
  std::FILE* out = nullptr;  // the installed sink's for good: never closed
};

// Reads the pipe from now on, keeping what came after the filler.
class Drain {
 public:
  explicit Drain(int fd) : reader_([this, fd] { read_all(fd); }) { reader_.detach(); }
  std::string text() {
    std::lock_guard lock(m_);
    return text_;
  }

 private:
  void read_all(int fd) {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) return;
      std::lock_guard lock(m_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[static_cast<std::size_t>(i)] != 'x')
          text_ += buffer[static_cast<std::size_t>(i)];
      }
    }
  }
  std::mutex m_;
  std::string text_;
  std::thread reader_;
};

rt::Task<void> log_many(int lines) {
  auto log = log::get(log::kGui);
  for (int i = 0; i < lines; ++i) log->info("busy line {}", i);
  co_return;
}

TEST(LogStall, FramesKeepComingWhileTheOutputIsHeld) {
  ::signal(SIGPIPE, SIG_IGN);
  FullPipe pipe;
  ASSERT_TRUE(pipe.full);
  ASSERT_NE(pipe.out, nullptr);
  ASSERT_TRUE(log::install(log::make_sink(pipe.out, false)).ok());

  GatewaySim sim;
  ASSERT_NE(sim.port(), 0);
  Args args;
  args.host = "127.0.0.1";
  args.port = sim.port();
  auto state = gui::make_app_state(args);
  auto shell = std::make_shared<FakeShell>();
  rt::Runtime runtime(2);

  // Not awaited from here: with a worker held by the output, the connect itself would hang.
  rt::TaskHandle connecting = rt::spawn(
      runtime.executor(),
      [](shell::AppHandle app, std::shared_ptr<gui::AppState> s) -> rt::Task<void> {
        Status status = co_await gui::commands::connect(std::move(app), std::move(s), "AAPL", 7);
        EXPECT_TRUE(status.ok()) << status.error();
      }(shell, state));
  ASSERT_TRUE(shell->wait_for_count("depth-update", 3, 60s));

  // Lines from both workers, more than the queue holds.
  rt::TaskHandle first = rt::spawn(runtime.executor(), log_many(6000));
  rt::TaskHandle second = rt::spawn(runtime.executor(), log_many(6000));
  const std::size_t before = shell->count("depth-update");
  EXPECT_TRUE(shell->wait_for_count("depth-update", before + 10, 60s))
      << "the book stopped reaching the page while the output was held";
  rt::block_on(runtime.executor(), first.join());
  rt::block_on(runtime.executor(), second.join());

  Drain drain(pipe.read_fd);
  rt::block_on(runtime.executor(), connecting.join());
  rt::block_on(runtime.executor(), gui::commands::disconnect(shell, state));
  log::wait_written();
  const std::string text = drain.text();
  EXPECT_NE(text.find(" WARN quire: "), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find(" log lines dropped: the output was not taking them\n"), std::string::npos);
}

}  // namespace
}  // namespace quire::test
