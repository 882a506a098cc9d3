// Market-depth and tick-by-tick subscriptions: version and size checks before anything is sent,
// the request, and the cancel when the subscription object goes.

#include <fmt/format.h>

#include "connection.hpp"
#include "quire/tws/client.hpp"

namespace quire::tws {

namespace {

// Ties each market-depth or tick-by-tick request to a move-only object. Both subscribe functions
// keep one order: check the server version, encode within the size limit, add a route that holds
// the sending end of a bounded channel, build the State around the receiving end, then send. The
// link's reader fills the channel, and next() or try_next() drains it. When the last share of a
// State goes, its destructor withdraws the route and queues the cancel if the connection is still
// open.
Error unsupported(int server_version, std::string_view feature, int needed) {
  return make_error(fmt::format("server version {} does not support {} (needs {})", server_version,
                                feature, needed));
}

Error ended(const Link& link) {
  return make_error(
      fmt::format("not connected: the connection to the gateway at {} has ended", link.address()));
}

}  // namespace

// ---- market depth -------------------------------------------------------------------------

DepthSubscription::State::State(std::shared_ptr<Connection> connection_, int32_t request_id_,
                                bool smart_depth_, rt::Receiver<DepthReply> replies_)
    : connection(std::move(connection_)),
      request_id(request_id_),
      smart_depth(smart_depth_),
      replies(std::move(replies_)) {}

// The `connection` member is destroyed after this body runs. If it is the last share, the Link's
// close is therefore posted behind the cancel, and the strand writes the cancel before it closes
// the socket.
DepthSubscription::State::~State() {
  Link& link = connection->link();
  link.remove_route(request_id);
  // Spares a useless encode; the connection may still end right after this test, and send() then
  // drops the frame itself.
  if (link.is_open()) {
    link.send(
        encode(ClientMessage{CancelMktDepth{request_id, smart_depth}}, link.server_version()));
  }
}

DepthSubscription::DepthSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
DepthSubscription::DepthSubscription(DepthSubscription&&) noexcept = default;
// Assigning over a live subscription releases its State, which cancels that request unless a
// pending next() still holds a share.
DepthSubscription& DepthSubscription::operator=(DepthSubscription&&) noexcept = default;
DepthSubscription::~DepthSubscription() = default;

rt::Task<std::optional<DepthReply>> DepthSubscription::next() {
  // The copy also postpones the cancel: if the object is destroyed during the wait, the State
  // lives until this coroutine lets go.
  auto state = state_;  // stays valid even if this object is moved while waiting
  if (!state) co_return std::nullopt;
  co_return co_await state->replies.recv();
}

rt::TryRecv<DepthReply> DepthSubscription::try_next() {
  // A moved-from object reports Closed rather than empty, so a polling loop ends instead of
  // waiting for replies that cannot come.
  if (!state_) return {rt::TryRecv<DepthReply>::State::Closed, std::nullopt};
  return state_->replies.try_recv();
}

void DepthSubscription::attach(std::shared_ptr<rt::Bell> bell) {
  if (!state_) {
    // Rings at once, so that a waiter wakes, polls and sees Closed instead of sleeping on a bell
    // nothing will ring.
    if (bell) bell->ring();
    return;
  }
  state_->replies.attach(std::move(bell));
}

// -1 cannot clash with a real id, because next_request_id() starts at 1 and wraps back to 1.
int32_t DepthSubscription::request_id() const { return state_ ? state_->request_id : -1; }

rt::Task<Result<DepthSubscription>> Client::subscribe_market_depth(Contract contract,
                                                                   int32_t num_rows,
                                                                   bool smart_depth) {
  Link& link = connection_->link();
  const int version = link.server_version();
  // Only a request for SMART depth needs the newer server; with the flag false, the encoder leaves
  // the field out for older ones.
  if (smart_depth && version < sv::kSmartDepth) {
    co_return unsupported(version, "SMART depth", sv::kSmartDepth);
  }
  const int32_t id = link.next_request_id();
  Result<std::string> request =
      encode_request(ClientMessage{ReqMktDepth{id, contract, num_rows, smart_depth, ""}}, version);
  if (!request) co_return std::move(request).take_error();
  // Bounded on purpose: a consumer that leaves 1024 replies undrained makes the link's single
  // reader wait, which also delays the other requests on this connection.
  auto [sender, receiver] = rt::channel<DepthReply>(kReplyQueueCapacity);
  if (!link.add_route(id,
                      DepthRoute{std::make_shared<rt::Sender<DepthReply>>(std::move(sender))})) {
    co_return ended(link);
  }
  // The state exists before the request goes out, so a failure below still cancels it.
  auto state =
      std::make_shared<DepthSubscription::State>(connection_, id, smart_depth, std::move(receiver));
  link.send(std::move(request).value());
  // Success means that the request was queued, not that the gateway has accepted it.
  co_return DepthSubscription(std::move(state));
}

// ---- tick by tick -------------------------------------------------------------------------

TickSubscription::State::State(std::shared_ptr<Connection> connection_, int32_t request_id_,
                               rt::Receiver<TickReply> replies_)
    : connection(std::move(connection_)), request_id(request_id_), replies(std::move(replies_)) {}

// Same order as for depth: the route goes first, so late replies are dropped, then the cancel is
// queued while this object still holds the connection.
TickSubscription::State::~State() {
  Link& link = connection->link();
  link.remove_route(request_id);
  if (link.is_open()) {
    link.send(encode(ClientMessage{CancelTickByTickData{request_id}}, link.server_version()));
  }
}

TickSubscription::TickSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
TickSubscription::TickSubscription(TickSubscription&&) noexcept = default;
TickSubscription& TickSubscription::operator=(TickSubscription&&) noexcept = default;
TickSubscription::~TickSubscription() = default;

rt::Task<std::optional<TickReply>> TickSubscription::next() {
  // Keeps the State, and so the receiver being awaited, alive if this object is moved or destroyed
  // meanwhile.
  auto state = state_;
  if (!state) co_return std::nullopt;
  co_return co_await state->replies.recv();
}

rt::TryRecv<TickReply> TickSubscription::try_next() {
  if (!state_) return {rt::TryRecv<TickReply>::State::Closed, std::nullopt};
  return state_->replies.try_recv();
}

void TickSubscription::attach(std::shared_ptr<rt::Bell> bell) {
  if (!state_) {
    if (bell) bell->ring();
    return;
  }
  state_->replies.attach(std::move(bell));
}

int32_t TickSubscription::request_id() const { return state_ ? state_->request_id : -1; }

rt::Task<Result<TickSubscription>> Client::subscribe_tick_by_tick(Contract contract,
                                                                  std::string tick_type,
                                                                  int32_t number_of_ticks,
                                                                  bool ignore_size) {
  Link& link = connection_->link();
  const int version = link.server_version();
  if (version < sv::kTickByTick) {
    co_return unsupported(version, "tick-by-tick data", sv::kTickByTick);
  }
  // Below this version the encoder omits both fields, which loses nothing when they are 0 and
  // false. Any other value would vanish silently, so number_of_ticks = 10 is refused here even
  // with ignore_size false.
  if ((number_of_ticks != 0 || ignore_size) && version < sv::kTickByTickIgnoreSize) {
    co_return unsupported(version, "the tick-by-tick ignore size parameter",
                          sv::kTickByTickIgnoreSize);
  }
  const int32_t id = link.next_request_id();
  Result<std::string> request =
      encode_request(ClientMessage{ReqTickByTickData{id, contract, std::move(tick_type),
                                                     number_of_ticks, ignore_size}},
                     version);
  // An oversized request leaves before a route exists, so there is nothing to withdraw; only the
  // id is used up.
  if (!request) co_return std::move(request).take_error();
  auto [sender, receiver] = rt::channel<TickReply>(kReplyQueueCapacity);
  if (!link.add_route(id, TickRoute{std::make_shared<rt::Sender<TickReply>>(std::move(sender))})) {
    co_return ended(link);
  }
  // Built before the send, so that the State's destructor covers the request from the moment it is
  // queued.
  auto state = std::make_shared<TickSubscription::State>(connection_, id, std::move(receiver));
  link.send(std::move(request).value());
  co_return TickSubscription(std::move(state));
}

}  // namespace quire::tws
