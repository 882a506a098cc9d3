// The limiter for gateway-caused log lines.

#include "quire/tws/log_limit.hpp"

#include <algorithm>

namespace quire::tws {

// Writes the first line of a kind, meaning a site and detail pair, at once, then holds back
// repeats within a window, keeping their count, highest level and latest text. A summary comes out
// when a later write or flush finds the window over, or when flush_all() runs. No timer runs here,
// so a quiet kind keeps its count until such a call.
std::string cut_line(std::string_view text, std::size_t full_size, std::size_t limit) {
  if (text.size() <= limit && full_size <= limit) return std::string(text);
  const std::string note = fmt::format(" ... (cut, {} bytes)", full_size);
  // The note counts against the limit: with limit 100 and full_size 5000 it takes 22 bytes,
  // leaving 78 for text.
  std::size_t keep = std::min(text.size(), limit > note.size() ? limit - note.size() : 0);
  // Never end inside a UTF-8 sequence: back up over continuation bytes to a lead byte.
  while (keep > 0 && keep < text.size() &&
         (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  std::string out(text.substr(0, keep));
  out += note;
  return out;
}

LineLimiter::~LineLimiter() { flush_all(); }

void LineLimiter::write(const std::shared_ptr<spdlog::logger>& logger,
                        spdlog::level::level_enum level, std::string_view site, int64_t detail,
                        std::string_view text, Clock::time_point now) {
  std::string cut;
  if (text.size() > kMaxLineBytes) {
    cut = cut_line(text, text.size(), kMaxLineBytes);
    text = cut;
  }
  // Decided under the lock, written after it (write_out): a logger that waits for its output
  // must not hold the other streams' lines too. A limiter serves one stream, one task at a time,
  // so the lines still go out in the order decided here.
  std::vector<Line> out;
  {
    std::lock_guard lock(mutex_);
    decide(logger, level, site, detail, text, now, out);
  }
  write_out(out);
}

void LineLimiter::decide(const std::shared_ptr<spdlog::logger>& logger,
                         spdlog::level::level_enum level, std::string_view site, int64_t detail,
                         std::string_view text, Clock::time_point now, std::vector<Line>& out) {
  flush_locked(now, false, out);
  const auto same = [&](const Kind& k) {
    return k.detail == detail && (k.site.data() == site.data() || k.site == site);
  };
  auto found = std::find_if(kinds_.begin(), kinds_.end(), same);
  if (found == kinds_.end() && kinds_.size() >= kMaxKinds) {
    detail = kSharedDetail;
    found = std::find_if(kinds_.begin(), kinds_.end(), same);
  }
  if (found == kinds_.end()) {
    kinds_.push_back(Kind{site, detail, logger, level, now, 0, {}});
    out.push_back(Line{logger, level, std::string(text)});
    return;
  }
  found->logger = logger;
  if (now - found->window_start >= kWindow) {
    // flush_locked() has written the count of the window that passed.
    found->window_start = now;
    found->level = level;
    out.push_back(Line{logger, level, std::string(text)});
    return;
  }
  ++found->suppressed;
  found->level = std::max(found->level, level);
  found->last.assign(text);
}

void LineLimiter::flush(Clock::time_point now) {
  std::vector<Line> out;
  {
    std::lock_guard lock(mutex_);
    flush_locked(now, false, out);
  }
  write_out(out);
}

void LineLimiter::flush_all() {
  std::vector<Line> out;
  {
    std::lock_guard lock(mutex_);
    flush_locked(Clock::time_point{}, true, out);
  }
  write_out(out);
}

void LineLimiter::flush_locked(Clock::time_point now, bool everything, std::vector<Line>& out) {
  for (Kind& kind : kinds_) {
    if (kind.suppressed == 0) continue;
    if (everything || now - kind.window_start >= kWindow) take_summary(kind, out);
  }
}

void LineLimiter::write_out(const std::vector<Line>& lines) {
  for (const Line& line : lines) line.logger->log(line.level, line.text);
}

void LineLimiter::take_summary(Kind& kind, std::vector<Line>& out) {
  out.push_back(Line{kind.logger, kind.level,
                     fmt::format("{} ... repeated {} times", kind.last, kind.suppressed)});
  kind.suppressed = 0;
  kind.last.clear();
  kind.last.shrink_to_fit();
}

}  // namespace quire::tws
