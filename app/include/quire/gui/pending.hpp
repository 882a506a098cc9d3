#pragma once
// A value handed over once by another thread (the store's), awaited without holding a worker.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quire/rt/bell.hpp"
#include "quire/rt/runtime.hpp"

namespace quire::gui {

template <class T>
struct Pending {
  // Once; any thread.
  void set(T value) {
    {
      std::lock_guard lock(m);
      result.emplace(std::move(value));
    }
    bell->ring();
  }

  std::mutex m;
  std::optional<T> result;  // guarded by m
  const std::shared_ptr<rt::Bell> bell = rt::Bell::make();
};

// Waits for the value; only one task may wait.
template <class T>
rt::Task<T> take(std::shared_ptr<Pending<T>> pending) {
  for (;;) {
    {
      std::lock_guard lock(pending->m);
      if (pending->result) break;
    }
    co_await pending->bell->wait();
  }
  // Set once, and the other thread is done with it.
  co_return std::move(*pending->result);
}

}  // namespace quire::gui
