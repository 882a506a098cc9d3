#include "quire/rt/mutex.hpp"

#include <exception>

namespace quire::rt::detail {

Task<void> acquire(std::shared_ptr<LockCore> core) {
  ParkedPtr p;
  {
    std::lock_guard lock(core->m);
    if (!core->locked) {
      core->locked = true;
      co_return;
    }
    p = make_parked();
    core->waiters.push(p);
  }
  std::exception_ptr failed;
  try {
    co_await park(p);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // Cancelled; but the lock may have been handed over just before. Then it is ours to pass on,
    // or it would stay held by nobody for ever.
    withdraw(*p);
    if (woken(*p)) release(*core);
    std::rethrow_exception(failed);
  }
}

void release(LockCore& core) {
  std::lock_guard lock(core.m);
  // Ownership moves to the oldest waiter still waiting; `locked` stays true across the handover.
  if (!core.waiters.wake_one()) core.locked = false;
}

}  // namespace quire::rt::detail
