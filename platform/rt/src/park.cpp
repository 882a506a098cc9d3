// Parking: the bridge between the primitives' waiter queues and Asio's completion handlers.
//
// A Parked record moves once from pending (Idle, or Armed once the task has suspended on it) to
// one final state. All transitions of one record happen under the mutex of its shard, which also
// guards the list of armed records per shard. That list exists for one reason: when an
// io_context is destroyed with tasks still parked here, their handlers must be destroyed while
// the context is still alive (the handler's destructor posts the coroutine's unwinding to it).
// The ParkService below does that from the context's shutdown.

#include "quire/rt/detail/park.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <vector>

namespace quire::rt::detail {
namespace {

struct Completion {
  virtual ~Completion() = default;
  // Posts the resumption to the waiter's own executor: never resumes inline, so a primitive may
  // wake waiters while holding its mutex.
  virtual void complete(std::error_code ec, bool woken) = 0;
};

template <class Handler>
struct HandlerCompletion final : Completion {
  explicit HandlerCompletion(Handler h) : handler(std::move(h)) {}
  void complete(std::error_code ec, bool woken) override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), ec, woken]() mutable { std::move(h)(ec, woken); });
  }
  Handler handler;
};

}  // namespace

enum class ParkState { Idle, Armed, Woken, Expired, Aborted };

struct Parked {
  ParkState state = ParkState::Idle;
  std::unique_ptr<Completion> completion;
  asio::execution_context* context = nullptr;
  Parked* prev = nullptr;
  Parked* next = nullptr;
};

namespace {

struct Shard {
  std::mutex m;
  Parked* armed = nullptr;
};

// Constant-initialised, so usable from any static constructor or destructor.
std::array<Shard, 16> g_shards;

Shard& shard_of(const Parked& p) {
  auto a = reinterpret_cast<std::uintptr_t>(&p);
  return g_shards[(a >> 6) % g_shards.size()];
}

void link(Shard& s, Parked& p) {
  p.prev = nullptr;
  p.next = s.armed;
  if (s.armed) s.armed->prev = &p;
  s.armed = &p;
}

void unlink(Shard& s, Parked& p) {
  if (p.prev) {
    p.prev->next = p.next;
  } else {
    s.armed = p.next;
  }
  if (p.next) p.next->prev = p.prev;
  p.prev = p.next = nullptr;
  p.context = nullptr;
}

bool settle(Parked& p, ParkState to, std::error_code ec) {
  std::unique_ptr<Completion> c;
  {
    Shard& s = shard_of(p);
    std::lock_guard lock(s.m);
    if (p.state != ParkState::Idle && p.state != ParkState::Armed) return false;
    if (p.state == ParkState::Armed) {
      c = std::move(p.completion);
      unlink(s, p);
    }
    p.state = to;
  }
  if (c) c->complete(ec, to == ParkState::Woken);
  return true;
}

void arm(Parked& p, std::unique_ptr<Completion> c, asio::execution_context* ctx) {
  ParkState seen;
  {
    Shard& s = shard_of(p);
    std::lock_guard lock(s.m);
    seen = p.state;
    if (seen == ParkState::Idle) {
      p.state = ParkState::Armed;
      p.completion = std::move(c);
      p.context = ctx;
      link(s, p);
      return;
    }
  }
  // Settled between registration and parking: report it at once.
  std::error_code ec;
  if (seen == ParkState::Aborted) ec = asio::error::operation_aborted;
  c->complete(ec, seen == ParkState::Woken);
}

// Drops the handlers of every task parked on this context; they will never be resumed.
void abandon(asio::execution_context* ctx) {
  std::vector<std::unique_ptr<Completion>> dropped;
  for (Shard& s : g_shards) {
    std::lock_guard lock(s.m);
    for (Parked* p = s.armed; p != nullptr;) {
      Parked* next = p->next;
      if (p->context == ctx) {
        dropped.push_back(std::move(p->completion));
        unlink(s, *p);
        p->state = ParkState::Aborted;
      }
      p = next;
    }
  }
  // Destroyed outside the shard locks: unwinding a coroutine may wake other records.
  dropped.clear();
}

class ParkService : public asio::execution_context::service {
 public:
  using key_type = ParkService;
  inline static asio::execution_context::id id;
  explicit ParkService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  void shutdown() override { abandon(&context()); }
};

// Installed in the task's cancellation slot while it is parked. Runs on the task's executor.
struct CancelHook {
  std::weak_ptr<Parked> parked;
  void operator()(asio::cancellation_type type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    if (auto p = parked.lock()) settle(*p, ParkState::Aborted, asio::error::operation_aborted);
  }
};

Task<bool> suspend(ParkedPtr p) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, bool)>(
      [p = std::move(p)](auto handler) mutable {
        // The hook goes in before the record is armed: once armed, a wake from another thread
        // may resume the task, which then owns its slot again.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelHook>(CancelHook{p});
        auto ex = asio::get_associated_executor(handler);
        asio::execution_context& ctx = asio::query(ex, asio::execution::context);
        asio::use_service<ParkService>(ctx);
        arm(*p, std::make_unique<HandlerCompletion<decltype(handler)>>(std::move(handler)), &ctx);
      },
      asio::use_awaitable);
}

}  // namespace

ParkedPtr make_parked() { return std::make_shared<Parked>(); }

bool wake(Parked& p) { return settle(p, ParkState::Woken, {}); }

bool withdraw(Parked& p) { return settle(p, ParkState::Aborted, asio::error::operation_aborted); }

bool woken(const Parked& p) {
  std::lock_guard lock(shard_of(p).m);
  return p.state == ParkState::Woken;
}

bool settled(const Parked& p) {
  std::lock_guard lock(shard_of(p).m);
  return p.state != ParkState::Idle && p.state != ParkState::Armed;
}

Task<void> park(ParkedPtr p) { co_await suspend(std::move(p)); }

Task<bool> park_until(ParkedPtr p, std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The timer only races the wake; destroying it on the way out cancels its wait.
  timer.async_wait([p](std::error_code ec) {
    if (!ec) settle(*p, ParkState::Expired, {});
  });
  co_return co_await suspend(std::move(p));
}

}  // namespace quire::rt::detail
