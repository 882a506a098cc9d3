#include "web_context.hpp"

namespace quire::shell {
namespace {

// A page redrawn many times a second grows the web process by 15 to 25 MB an hour at the busy
// feed, all of it in WebKit's own caches: a forced memory release takes the process back to
// where it was two minutes after start. WebKit releases memory only when its footprint (private
// anonymous memory, 16 to 19 MB here once the page runs) passes fractions of a limit, by default
// of the machine's memory, which a window never reaches. Here the caches are emptied at the next
// poll once the footprint passes 20 MB, and above 30 MB WebKit also collects garbage and drops
// compiled script. The process is never killed.
constexpr guint kMemoryLimitMb = 100;
constexpr double kConservativeFraction = 0.20;
constexpr double kStrictFraction = 0.30;
constexpr double kPollSeconds = 30;

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context() {
  g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeFraction);
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictFraction);
  webkit_memory_pressure_settings_set_poll_interval(memory, kPollSeconds);
  return adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
}

}  // namespace quire::shell
