#pragma once
// Answers requests from a recording instead of the simulated market.

#include "quire/tws/messages.hpp"
#include "session.hpp"

namespace quire::sim {

// Serves contract details, depth and tick-by-tick requests from the server's replay catalog;
// a symbol the recording lacks gets error 200. False for requests it leaves to the usual
// handling (startApi and cancels, which stop replayed streams like any other).
bool serve_from_recording(const SessionPtr& s, const tws::ClientMessage& message);

}  // namespace quire::sim
