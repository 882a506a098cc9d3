#pragma once
// The gateway simulator as a child process on 127.0.0.1 with a free port, and a port on the
// loopback host that nothing listens on.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quire::test {

// Binds a loopback port, then lets it go: connecting there is refused.
inline uint16_t closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class GatewaySim {
 public:
  // `extra` are further options of the simulator, e.g. {"--log-requests"}.
  explicit GatewaySim(std::vector<std::string> extra = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<std::string> argv_s = {QUIRE_SIM_PATH, "--listen", "127.0.0.1", "--port", "0"};
    argv_s.insert(argv_s.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return port_ != 0 || ended_; });
  }

  ~GatewaySim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  uint16_t port() const { return port_; }

  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> lines_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  bool wait_for_line(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& l : lines_) {
        if (l.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  void read_lines(int fd) {
    FILE* f = ::fdopen(fd, "r");
    char buf[8192];
    while (f && std::fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lock(m_);
      const std::string marker = "listening on 127.0.0.1:";
      if (port_ == 0) {
        auto at = line.find(marker);
        if (at != std::string::npos)
          port_ = static_cast<uint16_t>(std::stoi(line.substr(at + marker.size())));
      }
      lines_.push_back(std::move(line));
      cv_.notify_all();
    }
    if (f) std::fclose(f);
    std::lock_guard lock(m_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  uint16_t port_ = 0;
  bool ended_ = false;
};

}  // namespace quire::test
