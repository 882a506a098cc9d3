#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "quire/ibkr.hpp"
#include "quire/log.hpp"

namespace quire::ibkr {
namespace {

constexpr int32_t kAttempts = 10;

}  // namespace

// The gateway refuses a client id in use with code 326; a socket closed during the handshake
// usually means the same.
bool client_id_in_use(tws::ConnectFailure failure) {
  switch (failure) {
    case tws::ConnectFailure::ClientIdInUse:
    case tws::ConnectFailure::ClosedWhileOpening:
      return true;
    case tws::ConnectFailure::Other:
      break;
  }
  return false;
}

rt::Task<Result<ClientPtr>> connect(const Args& args) {
  auto log = log::get(log::kIbkr);
  const std::string address = args.host + ":" + std::to_string(args.port);
  // Ids past the 32-bit maximum are never tried: a base id within nine of it gets fewer
  // attempts, and the failure of the attempt with the largest id is returned.
  const int64_t room = int64_t{std::numeric_limits<int32_t>::max()} - args.client_id;
  const int32_t attempts = static_cast<int32_t>(std::min<int64_t>(kAttempts, room + 1));
  const std::chrono::milliseconds probe_after = std::chrono::seconds(args.probe_after);

  for (int32_t n = 0;; ++n) {
    const int32_t id = args.client_id + n;
    const std::string retry = n == 0 ? std::string() : ", retry " + std::to_string(n + 1) + "/10";
    log->info("Connecting to IBKR at {} (client_id={}{})", address, id, retry);
    // Named before the co_await (docs/architecture.md, "g++ 12 and awaited temporaries").
    std::string target = address;
    auto attempt = tws::Client::connect(std::move(target), id, tws::kHandshakeTimeout,
                                        tws::kFrameStallLimit, probe_after);
    auto client = co_await std::move(attempt);
    if (client.ok()) {
      if (n > 0) {
        log->warn("Connected with alternate client_id={} (original {} was in use)", id,
                  args.client_id);
      } else {
        log->info("Connected to IBKR at {}", address);
      }
      co_return std::move(client).value();
    }
    if (n + 1 < attempts && client_id_in_use(client.kind())) {
      log->warn("Client ID {} in use, trying {}", id, id + 1);
      continue;
    }
    co_return make_error(std::move(client).take_error().text);
  }
}

}  // namespace quire::ibkr
