// Contract details against a scripted gateway: replies collected until message 52, and every
// way the request can fail.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_fake_gateway.hpp"
#include "client_test_support.hpp"
#include "quire/rt/spawn.hpp"

namespace quire::tws::testing {
namespace {

using namespace std::chrono_literals;

// Each test pairs a scripted gateway on its own thread with a client driven from the test thread.
// A script that ends in read_until_closed returns only when the client goes away, so the client is
// reset before gateway.join(); otherwise the join would wait for the hang guard and report a
// failure.
class ClientDetails : public ClientTest {};

// The captured AAPL details under another symbol and company.
ContractDetails company(std::string symbol, std::string long_name, std::string industry,
                        std::string category) {
  ContractDetails details = test::captured_aapl().details;
  details.contract.symbol = std::move(symbol);
  details.long_name = std::move(long_name);
  details.industry = std::move(industry);
  details.category = std::move(category);
  return details;
}

TEST_F(ClientDetails, CollectsEveryReplyUntilTheEndMarker) {
  const auto first = company("AAPL", "APPLE INC", "Technology", "Computers");
  const auto second = company("AAPL", "APPLE INC (2)", "", "");
  // Declared before the gateway, whose destructor joins the script thread, so the script never
  // writes to a dead object when an ASSERT returns early.
  ReqContractDetails request;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    request = s.expect<ReqContractDetails>();
    const int32_t id = request.req_id;
    s.send(ContractData{id, first});
    // Id -1 names no request, so this notice must not fail the lookup, unlike the 2152 notice
    // below that carries the request's id.
    s.send(ErrorMessage{-1, 2158, "Sec-def data farm connection is OK:secdefnj", ""});
    s.send(MarketDepth{id + 1, 0, 0, Side::Bid, 1.0, 1});  // another request's row
    s.send(ContractData{id + 1, second});                  // another request's reply
    // If the client ended the lookup on another id's marker, the result would hold one entry
    // instead of two.
    s.send(ContractDataEnd{id + 1});
    s.send(ContractData{id, second});
    s.send(ContractDataEnd{id});
    // The request is over: later replies for its id go nowhere.
    s.send(ContractData{id, first});
    s.send(ContractDataEnd{id});
    // An empty answer for a second request.
    const int32_t empty = s.expect<ReqContractDetails>().req_id;
    // The late reply above travels ahead of this marker on the same connection; if it were
    // credited to the second request, that result would not be empty.
    s.send(ContractDataEnd{empty});
    s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);

  auto details = run(client->contract_details(stock("AAPL")));
  ASSERT_TRUE(details.ok()) << details.error();
  ASSERT_EQ(details->size(), 2u);
  EXPECT_EQ((*details)[0], first);
  EXPECT_EQ((*details)[1], second);

  auto none = run(client->contract_details(stock("ZZZZ")));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());

  client.reset();
  EXPECT_EQ(gateway.join(), "");
  // Read only after join(), which orders the script thread's write before this comparison.
  EXPECT_EQ(request.contract, stock("AAPL"));
}

struct FailureCase {
  const char* name;
  // Runs on the gateway's thread once the request has been read. Returning closes the socket, so
  // cases about a message's own effect stay in read_until_closed to keep the close from causing
  // the failure.
  std::function<void(FakeSession&, int32_t id)> reply;
  std::vector<std::string> text_contains;
  // Longer than the fake's 20 s hang guard, so with a client that ignores the reply and stays
  // silent, the script gives up first.
  std::chrono::milliseconds timeout = 30s;
};

TEST_F(ClientDetails, FailsOnAnErrorABadReplyTheEndOfTheConnectionOrItsTimeLimit) {
  const std::vector<FailureCase> cases = {
      {"error 200",
       [](FakeSession& s, int32_t id) {
         s.send(ErrorMessage{id, 200, "No security definition has been found for the request", ""});
         s.read_until_closed();
       },
       {"code 200: No security definition has been found for the request"}},
      {"notice for the request",
       [](FakeSession& s, int32_t id) {
         s.send(ErrorMessage{id, 2152, "Exchanges - Depth: IEX;", ""});
         s.read_until_closed();
       },
       {"code 2152"}},
      {"error after a reply",
       [](FakeSession& s, int32_t id) {
         // A reply already collected does not soften the error: the whole lookup fails, with no
         // partial list.
         s.send(ContractData{id, company("AAPL", "APPLE INC", "", "")});
         s.send(ErrorMessage{id, 321, "Error validating request.", ""});
         s.read_until_closed();
       },
       {"code 321"}},
      {"connection closed before the end marker",
       [](FakeSession& s, int32_t id) {
         s.send(ContractData{id, company("AAPL", "", "", "")});
       },
       {"closed before the contract details ended"}},
      {"connection closed with no reply",
       [](FakeSession&, int32_t) {},
       {"closed before the contract details ended"}},
      {"undecodable reply",
       [](FakeSession& s, int32_t id) {
         // Sent field by field because the message encoder would write a complete reply, and this
         // one must stop after the symbol.
         s.send_fields({"10", std::to_string(id), "AAPL"});
         s.read_until_closed();
       },
       {"could not decode message 10"}},
      {"a depth row under the request's id",
       [](FakeSession& s, int32_t id) {
         s.send(MarketDepth{id, 0, 0, Side::Bid, 1.0, 1});
         s.read_until_closed();
       },
       {"unexpected message 12"}},
      {"no answer",
       [](FakeSession& s, int32_t) { s.read_until_closed(); },
       {"timed out", "200 ms"},
       200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway([&](FakeSession& s) {
      s.accept_client();
      // The argument is evaluated before the call, so the request is always consumed before the
      // case replies.
      c.reply(s, s.expect<ReqContractDetails>().req_id);
    });
    auto client = connected(gateway.address());
    ASSERT_NE(client, nullptr);
    auto details = run(client->contract_details(stock("AAPL"), c.timeout));
    ASSERT_FALSE(details.ok());
    for (const auto& part : c.text_contains) {
      EXPECT_NE(details.error().find(part), std::string::npos)
          << "\"" << part << "\" not in: " << details.error();
    }
    client.reset();
    EXPECT_EQ(gateway.join(), "");
  }
}

TEST_F(ClientDetails, ConcurrentRequestsFromSeveralTasksGetTheirOwnAnswers) {
  constexpr int kTasks = 8;
  FakeGateway gateway([&](FakeSession& s) {
    s.accept_client();
    std::vector<ReqContractDetails> requests;
    // Collecting all eight before answering any keeps the lookups outstanding together; a client
    // that sent them one at a time would stall here.
    for (int i = 0; i < kTasks; ++i) requests.push_back(s.expect<ReqContractDetails>());
    // Answered in reverse order, each with the symbol it asked for.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      s.send(ContractData{it->req_id,
                          company(it->contract.symbol, it->contract.symbol + " INC", "", "")});
      s.send(ContractDataEnd{it->req_id});
    }
    s.read_until_closed();
  });
  auto client = connected(gateway.address());
  ASSERT_NE(client, nullptr);

  // Sized up front because each task keeps a pointer to its own element; growing the vector would
  // invalidate them.
  std::vector<std::string> names(kTasks);
  run([&]() -> rt::Task<void> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<rt::TaskHandle> tasks;
    for (int i = 0; i < kTasks; ++i) {
      // This lambda captures nothing: its arguments are copied into the coroutine frame, so they
      // outlive the temporary lambda and the loop variable.
      tasks.push_back(rt::spawn(
          executor, [](std::shared_ptr<Client> c, int n, std::string* out) -> rt::Task<void> {
            const Contract contract = stock("SYM" + std::to_string(n));
            auto details = co_await c->contract_details(contract);
            *out = details.ok() && details->size() == 1 ? (*details)[0].long_name : "failed";
          }(client, i, &names[i])));
    }
    for (const auto& task : tasks) co_await task.join();
  }());
  client.reset();
  EXPECT_EQ(gateway.join(), "");
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(names[i], "SYM" + std::to_string(i) + " INC");
}

}  // namespace
}  // namespace quire::tws::testing
