#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quire/ibkr.hpp"
#include "quire/log.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::ibkr {
namespace {

// The gateway's "deep book has been reset" error: every row delivered before it is void.
constexpr int32_t kDepthReset = 317;

// Positions that hold a row in the consumer's book, mirrored from what the feed has sent, so
// that a reset can delete exactly those. Positions are small in practice; a flag per position
// keeps the per-row cost at one store.
class FilledPositions {
 public:
  void apply(const DepthUpdate& u) {
    const bool filled = u.operation != DepthOperation::Delete && u.size != 0;
    if (u.position >= 0 && u.position < kDense) {
      auto& flags = u.side == Side::Bid ? bids_ : asks_;
      const auto index = static_cast<std::size_t>(u.position);
      if (index >= flags.size()) {
        if (!filled) return;
        flags.resize(index + 1, false);
      }
      flags[index] = filled;
      return;
    }
    auto& sparse = u.side == Side::Bid ? sparse_bids_ : sparse_asks_;
    if (filled) {
      sparse.insert(u.position);
    } else {
      sparse.erase(u.position);
    }
  }

  // Deletes for every filled position, leaving nothing filled.
  std::vector<DepthUpdate> take_deletes() {
    std::vector<DepthUpdate> deletes;
    const auto add = [&](Side side, int32_t position) {
      deletes.push_back(DepthUpdate{position, std::string(), DepthOperation::Delete, side, 0.0, 0});
    };
    for (Side side : {Side::Bid, Side::Ask}) {
      auto& flags = side == Side::Bid ? bids_ : asks_;
      for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) add(side, static_cast<int32_t>(i));
      }
      flags.clear();
      auto& sparse = side == Side::Bid ? sparse_bids_ : sparse_asks_;
      for (int32_t position : sparse) add(side, position);
      sparse.clear();
    }
    return deletes;
  }

 private:
  static constexpr int32_t kDense = 1 << 16;
  std::vector<bool> bids_, asks_;
  std::unordered_set<int32_t> sparse_bids_, sparse_asks_;
};

DepthOperation to_operation(int32_t op) {
  switch (op) {
    case 0:
      return DepthOperation::Insert;
    case 2:
      return DepthOperation::Delete;
    default:
      return DepthOperation::Update;
  }
}

Side to_side(int32_t side) { return side == 1 ? Side::Bid : Side::Ask; }

DepthUpdate to_update(const tws::MarketDepth& row) {
  return DepthUpdate{row.position, std::string(), to_operation(row.operation), to_side(row.side),
                     row.price, to_shares(row.size)};
}

DepthUpdate to_update(tws::MarketDepthL2&& row) {
  return DepthUpdate{row.position, std::move(row.market_maker), to_operation(row.operation),
                     to_side(row.side), row.price, to_shares(row.size)};
}

rt::Task<void> depth_feed(tws::Contract contract, std::string symbol, ClientPtr client,
                          rt::Sender<DepthUpdate> tx, int32_t rows) {
  auto log = log::get(log::kIbkr);
  auto subscription = co_await client->subscribe_market_depth(contract, rows, true);
  if (!subscription.ok()) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, subscription.error());
    co_return;
  }
  log->info("Market depth subscription active for {}", symbol);

  FilledPositions filled;
  bool receiver_gone = false;
  const auto deliver = [&](DepthUpdate update) -> rt::Task<bool> {
    filled.apply(update);
    auto sending = tx.send(std::move(update));
    if (co_await std::move(sending)) co_return true;
    log->debug("Depth receiver dropped for {}", symbol);
    receiver_gone = true;
    co_return false;
  };

  while (!receiver_gone) {
    auto reply = co_await subscription->next();
    if (!reply) break;
    // Updates are named before they are handed on: g++ 12 destroys temporaries that live
    // across a suspension twice.
    if (auto* l2 = std::get_if<tws::MarketDepthL2>(&*reply)) {
      DepthUpdate update = to_update(std::move(*l2));
      auto delivering = deliver(std::move(update));
      co_await std::move(delivering);
    } else if (auto* l1 = std::get_if<tws::MarketDepth>(&*reply)) {
      DepthUpdate update = to_update(*l1);
      auto delivering = deliver(std::move(update));
      co_await std::move(delivering);
    } else if (auto* notice = std::get_if<tws::Notice>(&*reply)) {
      log->warn("Depth notice for {}: {}", symbol, notice->message);
    } else if (auto* error = std::get_if<tws::StreamError>(&*reply)) {
      log->warn("Depth error for {}: {}", symbol, error->message);
      if (error->code == kDepthReset) {
        // Rows from before the reset must not stay in the book beside the new ones.
        for (auto& del : filled.take_deletes()) {
          auto delivering = deliver(std::move(del));
          if (!co_await std::move(delivering)) break;
        }
      }
    }
  }
  log->warn("Market depth stream ended for {}", symbol);
}

}  // namespace

rt::Receiver<DepthUpdate> subscribe_depth(rt::Executor executor, ClientPtr client,
                                          std::string_view symbol, int32_t rows) {
  auto [tx, rx] = rt::channel<DepthUpdate>(kChannelCapacity);
  log::get(log::kIbkr)->info("Subscribing to market depth for {} ({} rows, smart_depth=true)",
                             symbol, rows);
  rt::spawn_detached(executor, depth_feed(stock_contract(symbol), std::string(symbol),
                                          std::move(client), std::move(tx), rows));
  return std::move(rx);
}

}  // namespace quire::ibkr
