// Client: connect, and the one-shot contract-details request.

#include "quire/tws/client.hpp"

#include <fmt/format.h>

#include <exception>

#include "connection.hpp"
#include "quire/rt/bell.hpp"

namespace quire::tws {

// Opens a gateway connection and runs the one request that collects a whole answer before
// returning. connect() parses the address, opens a Link on that link's strand, starts its reader
// and hands the Link to a Connection, whose shares decide how long the socket lives.
// contract_details() encodes first, then adds a route under a fresh request id, and only then
// sends, so that no reply can arrive before it has somewhere to go. From there it polls a one-slot
// channel until an outcome, a closed channel or the deadline ends the wait.
rt::Task<Result<std::shared_ptr<Client>, ConnectError>> Client::connect(
    std::string address, int32_t client_id, std::chrono::milliseconds handshake_timeout,
    std::chrono::milliseconds frame_stall_limit, std::chrono::milliseconds probe_after) {
  auto where = parse_gateway_address(address);
  if (!where) co_return make_error(ConnectFailure::Other, std::move(where).take_error().text);

  auto executor = co_await asio::this_coro::executor;
  auto link = std::make_shared<Link>(executor, std::move(address));
  // Declared outside the try so that it outlives it; either the awaited result or the catch
  // replaces this value.
  ConnectStatus opened = make_error(ConnectFailure::Other, "not started");
  try {
    // Every socket operation runs on the link's strand, the connection phase included.
    auto opening = link->open(std::move(*where), client_id, handshake_timeout);
    opened = co_await asio::co_spawn(link->strand(), std::move(opening), asio::use_awaitable);
  } catch (const std::exception& e) {
    opened = make_error(ConnectFailure::Other,
                        fmt::format("connecting to the gateway failed: {}", e.what()));
  }
  if (!opened) co_return std::move(opened).take_error();

  // Must follow a successful open(), which sets the server version the reader relies on.
  link->start_reader(frame_stall_limit, probe_after);
  co_return std::make_shared<Client>(std::make_shared<Connection>(std::move(link)));
}

Client::Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Client::~Client() = default;  // the last share of the Connection closes the socket

int Client::server_version() const { return connection_->link().server_version(); }

bool Client::is_connected() const { return connection_->link().is_open(); }

std::optional<std::string> Client::end_reason() const { return connection_->link().end_reason(); }

rt::Task<Result<std::vector<ContractDetails>>> Client::contract_details(
    Contract contract, std::chrono::milliseconds timeout) {
  Link& link = connection_->link();
  const int32_t id = link.next_request_id();
  Result<std::string> request =
      encode_request(ClientMessage{ReqContractDetails{id, contract}}, link.server_version());
  if (!request) co_return std::move(request).take_error();
  auto [done_sender, done] = rt::channel<DetailsOutcome>(1);
  {
    // The route owns the only sender: when the connection ends, the queue closes.
    auto collector =
        std::make_shared<DetailsCollector>(DetailsCollector{{}, std::move(done_sender)});
    if (!link.add_route(id, DetailsRoute{std::move(collector)})) {
      co_return make_error(fmt::format(
          "not connected: the connection to the gateway at {} has ended", link.address()));
    }
  }
  // Withdraws the route however this ends: timeout, failure, or the caller's cancellation.
  struct RouteGuard {
    // This share keeps the Link, and the `link` reference above, valid across the waits even if
    // the Client is destroyed meanwhile.
    std::shared_ptr<Connection> connection;
    int32_t id;
    ~RouteGuard() { connection->link().remove_route(id); }
  } guard{connection_, id};

  link.send(std::move(request).value());

  auto bell = rt::Bell::make();
  // Attached before the first poll, so an outcome that lands between a poll and the wait still
  // rings.
  done.attach(bell);
  // Fixed once, so wake-ups do not extend it: with a timeout of 5000 ms, a ring after 4900 ms
  // leaves 100 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto polled = done.try_recv();
    using State = rt::TryRecv<DetailsOutcome>::State;
    if (polled.state == State::Item) {
      if (polled.item->error) co_return make_error(std::move(*polled.item->error));
      co_return std::move(polled.item->details);
    }
    if (polled.state == State::Closed) {
      co_return make_error(fmt::format(
          "the connection to the gateway at {} closed before the contract details ended",
          link.address()));
    }
    // Tested after the poll, so an outcome already queued at the deadline is still returned, and a
    // zero timeout still gets one poll.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return make_error(
          fmt::format("timed out after {} ms waiting for the contract details (request {})",
                      timeout.count(), id));
    }
    co_await bell->wait_until(deadline);
  }
}

}  // namespace quire::tws
