/*
 * Installs a GLib log writer that turns structured records into calls of the application's sink.
 * `write` gets the sink as its user data, maps the flags to a level and picks domain and message
 * from the fields. GLib calls it on whichever thread logs, so the sink must cope with that.
 */
#include "glib_log.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quire::shell {
namespace {

// Tests bits, not equality, since the flags can also carry the fatal or recursion bit.
std::optional<LogLevel> level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return std::nullopt;  // DEBUG: below the limit
}

GLogWriterOutput write(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  const auto& sink = *static_cast<const LogSink*>(data);
  const std::optional<LogLevel> level = level_of(flags);
  if (!level) return G_LOG_WRITER_HANDLED;
  std::string domain = "default";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    const auto text = [&field] {
      const auto* chars = static_cast<const char*>(field.value);
      // A negative length marks a null-terminated string; otherwise exactly that many bytes count.
      return field.length < 0 ? std::string(chars) : std::string(chars, std::size_t(field.length));
    };
    if (g_str_equal(field.key, "GLIB_DOMAIN") && field.value != nullptr) domain = text();
    if (g_str_equal(field.key, "MESSAGE") && field.value != nullptr) message = text();
  }
  sink(*level, "glib::" + domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_log(LogSink sink) {
  // Returns before the once flag is spent, so a later call can still install a sink.
  if (!sink) return;
  static std::once_flag once;
  std::call_once(once, [&sink] {
    // Lives for the process: GLib may log until the very end.
    auto owned = std::make_unique<LogSink>(std::move(sink));
    g_log_set_writer_func(write, owned.release(), nullptr);
  });
}

}  // namespace quire::shell
