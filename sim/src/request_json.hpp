#pragma once
// A decoded request as one canonical JSON object (keys sorted), so that two clients' encodings
// of the same request can be compared field by field after decoding. Bytes that are not valid
// UTF-8 are written as U+FFFD.

#include <string>

#include "quire/tws/messages.hpp"

namespace quire::sim {

std::string request_json(const tws::ClientMessage& message);

}  // namespace quire::sim
