/*
 * Passes events to the shell and reports a refusal as false, writing an error line only for the
 * first one this object meets.
 */
#include "page_events.hpp"

#include <utility>

#include "quire/log.hpp"

namespace quire::gui {

bool PageEvents::emit(std::string_view event, std::string payload_json) {
  Status sent = app_.emit(event, std::move(payload_json));
  if (sent) return true;
  if (refused_) return false;
  refused_ = true;
  log::get(log::kGui)->error(
      "The page refused the {}'s \"{}\" event: {}; later refusals are not logged", sender_, event,
      sent.error());
  return false;
}

}  // namespace quire::gui
