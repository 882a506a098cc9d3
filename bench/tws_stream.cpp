/*
 * Builds a byte stream of encoded depth rows and trades around a slowly drifting mid price. Each
 * pass of the loop appends one message, and both kinds take their price from the same mid. The
 * random choices draw on one fixed-seed generator in sequence, so adding, removing or reordering a
 * draw changes the bytes that follow.
 */
#include "tws_stream.hpp"

#include <array>
#include <cstdint>

#include "quire/tws/codec.hpp"

namespace quire::tws::bench {
namespace {

// A small linear congruential generator: the same numbers on every platform, unlike the
// standard distributions.
struct Lcg {
  uint64_t state = 0x5eed'2025'0425ull;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat quickly, so the top 31 are used.
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

constexpr std::array<const char*, 8> kVenues = {"NSDQ", "ARCA", "BATS", "EDGX",
                                                "IEX",  "NYSE", "MEMX", "OVERNIGHT"};

}  // namespace

Stream make_stream(std::size_t messages, std::size_t trade_every) {
  Lcg rng;
  Stream out;
  out.messages = messages;
  int64_t mid_cents = 23584;
  int64_t time = 1745600000;
  for (std::size_t i = 0; i < messages; ++i) {
    if (rng.below(16) == 0) mid_cents += static_cast<int64_t>(rng.below(3)) - 1;
    // Testing for 0 first avoids a modulo by zero.
    if (trade_every != 0 && i % trade_every == trade_every - 1) {
      TickByTickLast t;
      t.req_id = 9001;
      t.tick_type = 2;
      time += rng.below(2);
      t.time = time;
      t.price = static_cast<double>(mid_cents + rng.below(3) - 1) / 100.0;
      t.size = rng.below(8) == 0 ? 0.5 : static_cast<double>((1 + rng.below(10)) * 100);
      t.attrib_mask = rng.below(10) == 0 ? 2 : 0;
      t.exchange = kVenues[rng.below(kVenues.size())];
      t.special_conditions = rng.below(5) == 0 ? "I" : "";
      out.bytes += encode(ServerMessage{t}, kStreamServerVersion);
      continue;
    }
    MarketDepthL2 row;
    row.ticker_id = 9000;
    row.side = rng.below(2) == 1 ? Side::Bid : Side::Ask;
    row.position = static_cast<int32_t>(rng.below(10));
    const uint32_t op = rng.below(20);
    // Of 20 draws, one inserts, one deletes and 18 update.
    row.operation = op == 0 ? 0 : (op == 1 ? 2 : 1);
    row.market_maker = kVenues[rng.below(kVenues.size())];
    // Position 0 lies one cent from the mid: 23584 gives a bid of 235.83.
    const int64_t offset = 1 + row.position;
    row.price =
        static_cast<double>(row.side == Side::Bid ? mid_cents - offset : mid_cents + offset) /
        100.0;
    row.size = static_cast<double>((1 + rng.below(50)) * 100);
    row.smart_depth = true;
    out.bytes += encode(ServerMessage{row}, kStreamServerVersion);
  }
  return out;
}

}  // namespace quire::tws::bench
