// The line logger: one shared hub sink for every target, filled in by install().

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "quire/log.hpp"
#include "quire/log_queue.hpp"

namespace quire::log {
namespace {

// spdlog's own level names are lower case ("info", "warning"); the line wants a fixed
// five-column upper-case field.
class PaddedLevel final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> kNames = {"TRACE", "DEBUG", " INFO", " WARN",
                                                               "ERROR", "ERROR", "     "};
    const auto index = static_cast<std::size_t>(msg.level);
    const std::string_view name = index < kNames.size() ? kNames[index] : kNames.back();
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PaddedLevel>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<PaddedLevel>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return formatter;
}

// Loggers hold the hub, not the real sink, so a logger fetched before install() still writes
// once the sink is in place.
struct Registry {
  std::mutex mutex;
  bool installed = false;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> hub =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<QueuedSink> queue;  // the hub's one sink once installed
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool colours_enabled() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0';
}

spdlog::sink_ptr make_sink(std::FILE* out, bool colours) {
  // `automatic` would colour only on a terminal; the rule is colours unless NO_COLOR says not.
  const auto mode = colours ? spdlog::color_mode::always : spdlog::color_mode::never;
  auto sink =
      std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(out, mode);
  sink->set_formatter(make_formatter());
  sink->set_level(spdlog::level::info);
  return sink;
}

std::shared_ptr<spdlog::logger> make_logger(std::string_view target, spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>(std::string(target), std::move(sink));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  return logger;
}

Status install() { return install(make_sink(stdout, colours_enabled())); }

Status install(spdlog::sink_ptr sink) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.installed) return make_error(std::string(kAlreadyInstalled));
    r.installed = true;
    r.queue = std::make_shared<QueuedSink>(std::move(sink));
    r.hub->set_sinks({r.queue});
  }
  spdlog::set_default_logger(get(kDefault));
  // The TWS client cannot reach this registry (it sits below this layer); it asks spdlog's.
  spdlog::drop(std::string(kTws));
  spdlog::register_logger(get(kTws));
  return {};
}

void wait_written() {
  Registry& r = registry();
  std::shared_ptr<QueuedSink> queue;
  {
    std::lock_guard lock(r.mutex);
    queue = r.queue;
  }
  if (queue) queue->wait_written();
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    it = r.loggers.emplace(std::string(target), make_logger(target, r.hub)).first;
  }
  return it->second;
}

}  // namespace quire::log
