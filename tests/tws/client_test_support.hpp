#pragma once
// Shared pieces of the client tests: a run time per test, blocking wrappers over the client's
// tasks and the drain of a subscription, and the stock contract the program asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quire/rt/runtime.hpp"
#include "quire/tws/client.hpp"
#include "tws_samples.hpp"

namespace quire::tws::testing {

using quire::test::stock;

// The run time is a member of the fixture, so it outlives every client a test body creates.
class ClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(runtime_.executor(), std::move(task));
  }

  Result<std::shared_ptr<Client>, ConnectError> connect(
      std::string address, int32_t client_id = 7,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return run(Client::connect(std::move(address), client_id, timeout));
  }

  std::shared_ptr<Client> connected(std::string address, int32_t client_id = 7) {
    auto client = connect(std::move(address), client_id);
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
    return client.ok() ? std::move(client).value() : nullptr;
  }

  std::optional<DepthReply> next(DepthSubscription& subscription) {
    return run(subscription.next());
  }
  std::optional<TickReply> next(TickSubscription& subscription) { return run(subscription.next()); }

  // Every reply of a subscription up to the end of its stream.
  template <class Subscription>
  auto drain(Subscription& subscription) {
    std::vector<std::decay_t<decltype(*next(subscription))>> replies;
    while (auto reply = next(subscription)) replies.push_back(std::move(*reply));
    return replies;
  }

  rt::Runtime runtime_{2};
};

}  // namespace quire::tws::testing
