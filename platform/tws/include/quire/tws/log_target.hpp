#pragma once
// The target of the TWS client's log lines. The client asks spdlog's registry for a logger of
// this name; the program's logger registers one there, so the lines carry it. Without one they
// go to spdlog's default logger.

#include <string_view>

namespace quire::tws {

inline constexpr std::string_view kLogTarget = "quire::tws";

}  // namespace quire::tws
