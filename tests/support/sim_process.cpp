/*
 * Runs the simulator as a child process and collects its output, with helpers for a loopback port
 * and a temporary script file. The child's standard output goes into a pipe, and a reader thread
 * splits it into lines that the waiting and listing methods read under the same mutex. Teardown
 * depends on order: the child's exit ends the pipe, which lets the reader finish.
 */
#include "sim_process.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

extern char** environ;

namespace quire::sim::test {

Result<std::unique_ptr<SimProcess>> SimProcess::start(const std::vector<std::string>& args) {
  const char* binary = std::getenv("QUIRE_SIM_BINARY");
  // An empty environment value counts as unset and falls back to the compiled-in path.
  if (binary == nullptr || *binary == '\0') binary = QUIRE_SIM_BINARY;
  std::vector<std::string> argv_text{binary, "--listen", "127.0.0.1", "--port", "0"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, so it must not change until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return make_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::unique_ptr<SimProcess> p(new SimProcess());  // private constructor
  const int rc = posix_spawn(&p->pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the reader would never see end of file and joining it
  // would hang.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    // Keeps the destructor from signalling or waiting for a process that never started.
    p->pid_ = -1;
    return make_error("cannot start " + argv_text[0]);
  }
  p->out_fd_ = pipe_fds[0];
  // The raw pointer stays good when the unique_ptr is returned, because the object itself does not
  // move.
  p->reader_ = std::thread([raw = p.get()] { raw->read_log(); });
  if (!p->wait_for_line("listening on ")) return make_error("the simulator did not start");
  const std::string first = p->lines().front();
  const std::string prefix = "listening on 127.0.0.1:";
  if (first.rfind(prefix, 0) != 0) return make_error("unexpected first line: " + first);
  p->port_ = static_cast<uint16_t>(std::stoi(first.substr(prefix.size())));
  return p;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Join before closing, so the thread never reads a closed or reused descriptor.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void SimProcess::read_log() {
  std::string partial;
  char chunk[4096];
  while (true) {
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    partial.append(chunk, std::size_t(n));
    std::size_t eol;
    std::lock_guard lock(mutex_);
    // A chunk "a\nb" stores "a" and keeps "b" for the next read; text with no newline at the end
    // of output is dropped.
    while ((eol = partial.find('\n')) != std::string::npos) {
      lines_.push_back(partial.substr(0, eol));
      partial.erase(0, eol + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool SimProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  auto found = [&] {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The end of output also ends the wait, and the final search still finds a line that came before
  // it.
  changed_.wait_for(lock, limit, [&] { return ended_ || found(); });
  return found();
}

std::vector<std::string> SimProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<long> SimProcess::resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      if (status >> kib) return kib;
      return std::nullopt;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

std::vector<std::string> SimProcess::lines_starting(const std::string& prefix) {
  std::vector<std::string> out;
  // lines() returns a copy, so moving strings out leaves lines_ intact.
  for (auto& line : lines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
  }
  return out;
}

uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice back.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ScriptFile::ScriptFile(const std::string& text) {
  path_ = std::filesystem::temp_directory_path() /
          ("quire-sim-script-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt");
  // The temporary stream closes here, so the text is flushed before the constructor returns.
  std::ofstream(path_) << text;
}

ScriptFile::~ScriptFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quire::sim::test
