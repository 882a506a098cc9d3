#pragma once
// Log lines that a gateway can cause at will (frames that cannot be decoded, errors, notices)
// go through a limiter, so that a gateway sending them at full speed cannot flood the log. Each
// stream that writes such lines (a connection's reader, a feed task) owns one.
//
// A kind of line is its call site (the format text) and a detail the site chooses, such as
// the gateway's error code. The first line of a kind is written and opens a window of one
// second; further lines of that kind within the window are counted, not written. The count is
// written as one line, "<the last of them> ... repeated N times", once the window has passed:
// by the next line of any kind, or by flush_all() when the stream ends. Every line is cut to
// kMaxLineBytes, and past kMaxKinds the details of a site share one kind. A flood therefore
// adds at most two lines of bounded length per kind and second.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace quire::tws {

class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);
  // Real gateway texts are short: the longest seen, a depth notice listing exchanges, is a few
  // hundred bytes. Sixteen times that keeps every real line whole; a frame may hold 16 MiB.
  static constexpr std::size_t kMaxLineBytes = 4096;
  // A stream writes a few kinds of line, and a gateway uses a few dozen error codes; a gateway
  // inventing codes must not make the limiter grow.
  static constexpr std::size_t kMaxKinds = 32;

  LineLimiter() = default;
  LineLimiter(const LineLimiter&) = delete;
  LineLimiter& operator=(const LineLimiter&) = delete;
  ~LineLimiter();  // writes what is still counted

  // Formats a line (never more than kMaxLineBytes of it) and writes or counts it.
  template <class... Args>
  void log(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
           int64_t detail, fmt::format_string<Args...> format, Args&&... args);

  // `site` must outlive the limiter (a format string literal).
  void write(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
             std::string_view site, int64_t detail, std::string_view text,
             Clock::time_point now = Clock::now());
  // Writes the count of every kind whose window has passed by `now`.
  void flush(Clock::time_point now = Clock::now());
  // Writes every pending count, window passed or not: the stream that caused them has ended.
  void flush_all();

 private:
  struct Kind {
    std::string_view site;
    int64_t detail = 0;
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level = spdlog::level::info;
    Clock::time_point window_start;
    uint64_t suppressed = 0;
    std::string last;  // the last line counted, already cut
  };
  // A line decided under the lock, written after it.
  struct Line {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level;
    std::string text;
  };
  static constexpr int64_t kSharedDetail = INT64_MIN;  // the kind of details past kMaxKinds

  // mutex_ held for these three; what is to be written goes into `out`.
  void decide(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
              std::string_view site, int64_t detail, std::string_view text, Clock::time_point now,
              std::vector<Line>& out);
  void flush_locked(Clock::time_point now, bool everything, std::vector<Line>& out);
  static void take_summary(Kind& kind, std::vector<Line>& out);
  static void write_out(const std::vector<Line>& lines);

  std::mutex mutex_;
  std::vector<Kind> kinds_;  // a handful: a scan is cheapest
};

// `text` cut to at most `limit` bytes at a UTF-8 character boundary, ending in a note of the
// length it had (`full_size`). Returned whole when it fits.
std::string cut_line(std::string_view text, std::size_t full_size, std::size_t limit);

template <class... Args>
void LineLimiter::log(const std::shared_ptr<spdlog::logger>& logger,
                      spdlog::level::level_enum level, int64_t detail,
                      fmt::format_string<Args...> format, Args&&... args) {
  if (!logger->should_log(level)) return;
  char buffer[kMaxLineBytes];
  const auto result = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
  const std::string_view written(buffer, result.size < sizeof buffer ? result.size : sizeof buffer);
  const fmt::string_view format_text = format;
  const std::string_view site(format_text.data(), format_text.size());
  if (result.size <= sizeof buffer) {
    write(logger, level, site, detail, written);
  } else {
    write(logger, level, site, detail, cut_line(written, result.size, kMaxLineBytes));
  }
}

}  // namespace quire::tws
