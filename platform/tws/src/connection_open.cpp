// The connection phase: resolve, TCP connect, handshake, startApi, wait for nextValidId. One
// timer bounds the whole phase, so a host that accepts and then stays silent cannot hang a
// connect.

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

#include "connection.hpp"

namespace quire::tws {

namespace {

constexpr int32_t kClientIdInUse = 326;

// Any other failure of the connection phase: its text is all a caller needs.
ConnectError failed(std::string text) { return make_error(ConnectFailure::Other, std::move(text)); }

ConnectError client_id_in_use(int32_t client_id, const std::string& gateway_text) {
  std::string text = fmt::format("gateway refused client id {} (code {}): {}", client_id,
                                 kClientIdInUse, gateway_text);
  // The gateway's wording has varied between versions; the reader is told the cause plainly.
  if (gateway_text.find("already in use") == std::string::npos) {
    text += " (client id already in use)";
  }
  return make_error(ConnectFailure::ClientIdInUse, std::move(text));
}

// A gateway that refuses a client id may simply close the socket, before or after our next
// write: the end of stream or the reset that a read or a write of the connection phase meets
// is ConnectFailure::ClosedWhileOpening, and its text says "early eof". Other errors: nullopt.
std::optional<ConnectError> closed_while_opening(std::error_code ec, std::string_view stage,
                                                 int32_t client_id) {
  if (ec != asio::error::eof && ec != asio::error::connection_reset &&
      ec != asio::error::broken_pipe) {
    return std::nullopt;
  }
  return make_error(
      ConnectFailure::ClosedWhileOpening,
      fmt::format("the gateway closed the connection while {} (early eof{}); client id {} may be "
                  "in use, or the gateway does not accept API connections from this host",
                  stage, ec == asio::error::eof ? "" : ": " + ec.message(), client_id));
}

}  // namespace

rt::Task<ConnectStatus> Link::open(GatewayAddress where, int32_t client_id,
                                   std::chrono::milliseconds timeout) {
  std::optional<ConnectStatus> outcome;
  opening_ = true;
  try {
    outcome = co_await run_open(std::move(where), client_id, timeout);
  } catch (const std::exception& e) {
    outcome = failed(fmt::format("connecting to the gateway failed: {}", e.what()));
  }
  // From here on the open timer is powerless: an expiry already queued on the strand when the
  // open finished finds this false and leaves the fresh connection alone. Both run on the
  // strand, so nothing lies between the outcome and this store.
  opening_ = false;
  if (!outcome->ok()) close_socket();
  co_return std::move(*outcome);
}

ConnectError Link::open_failure_timeout() const {
  return failed(fmt::format("connecting to the gateway timed out after {} ms ({})",
                            open_timeout_.count(), open_stage_));
}

void Link::start_open_timer(asio::steady_timer& timer, std::chrono::milliseconds timeout) {
  timer.expires_after(timeout);
  // Cancelling the timer does not recall a completion that is already queued, so the handler
  // itself checks that the open is still running.
  timer.async_wait([self = shared_from_this()](std::error_code ec) {
    if (!ec && self->opening_) self->expire_open();
  });
}

void Link::expire_open() {
  open_timed_out_ = true;
  resolver_.cancel();
  close_socket();
}

rt::Task<std::error_code> Link::write_now(std::string bytes) {
  pacer_.sent(WritePacer::Clock::now());
  std::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

rt::Task<Result<std::string, ConnectError>> Link::read_frame_while_opening(int32_t client_id) {
  for (;;) {
    auto next = frames_.next();
    if (!next) {
      co_return failed(fmt::format("bad frame from the gateway: {}", next.error()));
    }
    if (*next) co_return std::move(**next);

    std::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(
        asio::buffer(read_buffer_), asio::redirect_error(asio::use_awaitable, ec));
    if (open_timed_out_) co_return open_failure_timeout();
    if (auto closed = closed_while_opening(ec, open_stage_, client_id)) co_return *closed;
    if (ec) {
      co_return failed(
          fmt::format("connection to the gateway failed {}: {}", open_stage_, ec.message()));
    }
    frames_.append(std::string_view(read_buffer_.data(), n));
  }
}

rt::Task<ConnectStatus> Link::run_open(GatewayAddress where, int32_t client_id,
                                       std::chrono::milliseconds timeout) {
  open_timeout_ = timeout;
  asio::steady_timer timer(strand_);  // its destruction cancels a wait not yet completed
  start_open_timer(timer, timeout);

  open_stage_ = "resolving the host";
  std::error_code ec;
  const auto endpoints = co_await resolver_.async_resolve(
      where.host, where.port, asio::ip::resolver_base::numeric_service,
      asio::redirect_error(asio::use_awaitable, ec));
  if (open_timed_out_) co_return open_failure_timeout();
  if (ec) {
    co_return failed(
        fmt::format("cannot resolve the gateway host \"{}\": {}", where.host, ec.message()));
  }

  // Each address of the host in turn; the last failure is the one reported.
  open_stage_ = "connecting";
  ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    close_socket();
    co_await socket_.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, ec));
    if (open_timed_out_) co_return open_failure_timeout();
    if (!ec) break;
  }
  if (ec) {
    co_return failed(fmt::format("cannot connect to the gateway: {}", ec.message()));
  }
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  enable_keepalive(socket_);

  open_stage_ = "sending the handshake";
  // The bytes of every write are named before the co_await (docs/architecture.md, "g++ 12 and
  // awaited temporaries").
  std::string handshake = encode_handshake();
  ec = co_await write_now(std::move(handshake));
  if (open_timed_out_) co_return open_failure_timeout();
  if (auto closed = closed_while_opening(ec, open_stage_, client_id)) co_return *closed;
  if (ec) {
    co_return failed(fmt::format("handshake with the gateway failed: {}", ec.message()));
  }

  open_stage_ = "waiting for the server version";
  auto hello_payload = co_await read_frame_while_opening(client_id);
  if (!hello_payload) co_return std::move(hello_payload).take_error();
  const auto hello = decode_server_hello(*hello_payload);
  if (!hello) {
    co_return failed(fmt::format("the gateway sent a bad server version reply: {}", hello.error()));
  }
  if (hello->server_version < kMinServerVersion || hello->server_version > kMaxServerVersion) {
    co_return failed(
        fmt::format("the gateway answered server version {}, outside the supported "
                    "range {}..{}",
                    hello->server_version, kMinServerVersion, kMaxServerVersion));
  }
  server_version_ = hello->server_version;

  open_stage_ = "starting the API";
  const ClientMessage start{StartApi{client_id, ""}};
  std::string start_bytes = encode(start, server_version_);
  ec = co_await write_now(std::move(start_bytes));
  if (open_timed_out_) co_return open_failure_timeout();
  if (auto closed = closed_while_opening(ec, open_stage_, client_id)) co_return *closed;
  if (ec) {
    co_return failed(fmt::format("starting the API failed: {}", ec.message()));
  }

  // Requests sent before nextValidId may be dropped by the gateway, so that is "ready".
  open_stage_ = "waiting for nextValidId";
  for (;;) {
    auto payload = co_await read_frame_while_opening(client_id);
    if (!payload) co_return std::move(payload).take_error();
    auto message = decode_server_message(*payload, server_version_);
    if (!message) {
      lines_.log(tws_logger(), spdlog::level::warn, 0,
                 "ignoring a message from the gateway at {} that could not be decoded: {}",
                 address_, message.error());
      continue;
    }
    if (!*message) continue;
    if (const auto* next = std::get_if<NextValidId>(&**message)) {
      next_id_.store(std::max<int32_t>(1, next->order_id));
      break;
    }
    if (const auto* error = std::get_if<ErrorMessage>(&**message)) {
      if (error->code == kClientIdInUse) co_return client_id_in_use(client_id, error->message);
      log_gateway_message(lines_, address_, *error);
    }
  }

  tws_logger()->debug("connected to the gateway at {} as client {} (server version {}, {})",
                      address_, client_id, server_version_, hello->connection_time);
  open_.store(true);
  co_return ConnectStatus{};
}

}  // namespace quire::tws
