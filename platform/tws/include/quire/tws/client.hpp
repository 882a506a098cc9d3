#pragma once
// TWS API client: one TCP connection to a gateway, shared by reference counting. The socket
// closes when the last share is released; subscriptions hold a share of their own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quire/result.hpp"
#include "quire/rt/bell.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/tws/messages.hpp"

namespace quire::tws {

class Connection;  // private state: socket, reader task, request routing

// One reply of a market-depth subscription.
struct Notice {  // an error message for the request with a code from 2100 to 2199
  int32_t code = 0;
  std::string message;
};
struct StreamError {    // any other error for the request, or a reply that could not be decoded
  int32_t code = 0;     // 0 when the client itself found the fault
  std::string message;  // the client's description, e.g. "code 317: Market depth data ..."
};
// What the gateway says about its own links (to the broker, to its data farms) with request
// id -1. It concerns every request, so each open depth and tick subscription receives a copy.
struct LinkNotice {
  int32_t code = 0;
  std::string message;
};
// Whether an error message with request id -1 is a LinkNotice: 1100-1102, 1300 and
// 2100-2199.
bool is_link_notice(int32_t code);

using DepthReply = std::variant<MarketDepth, MarketDepthL2, Notice, StreamError, LinkNotice>;
using TickReply = std::variant<TickByTickLast, StreamError, LinkNotice>;

// A live subscription. next() yields replies in arrival order and nullopt at the end of the
// stream (connection closed). try_next() is the same without waiting, for a task that also
// waits on other things: attach a bell, which rings on every reply and at the end. Destruction
// sends the cancel message (11 or 98) when the connection is still open.
class DepthSubscription {
 public:
  DepthSubscription(DepthSubscription&&) noexcept;
  DepthSubscription& operator=(DepthSubscription&&) noexcept;
  ~DepthSubscription();
  rt::Task<std::optional<DepthReply>> next();
  rt::TryRecv<DepthReply> try_next();
  void attach(std::shared_ptr<rt::Bell> bell);
  int32_t request_id() const;

  struct State;
  explicit DepthSubscription(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

class TickSubscription {
 public:
  TickSubscription(TickSubscription&&) noexcept;
  TickSubscription& operator=(TickSubscription&&) noexcept;
  ~TickSubscription();
  rt::Task<std::optional<TickReply>> next();
  rt::TryRecv<TickReply> try_next();
  void attach(std::shared_ptr<rt::Bell> bell);
  int32_t request_id() const;

  struct State;
  explicit TickSubscription(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// The TCP connect and the handshake of a connect must complete within this, by default.
inline constexpr std::chrono::milliseconds kHandshakeTimeout = std::chrono::seconds(10);

// A gateway writes each message whole, so its bytes arrive within milliseconds of each other;
// only a broken link or a broken gateway leaves a frame half sent. Thirty seconds outlasts TCP's
// retransmissions on a link that is merely slow, and a quiet gateway between messages is never
// affected.
inline constexpr std::chrono::milliseconds kFrameStallLimit = std::chrono::seconds(30);

// Bounds of one contract-details lookup; past either the lookup fails. A stock asked for on
// SMART in USD matches one contract, a few when it is listed in several forms, and one reply is
// about 2 KiB (trading hours and order types are the long fields): 256 replies and 1 MiB leave
// a hundred times the room a real answer needs, and stop a gateway that never sends the end.
inline constexpr std::size_t kMaxContractDetails = 256;
inline constexpr std::size_t kMaxContractDetailsBytes = std::size_t{1} << 20;

// A gateway asked for the time answers in milliseconds; one that has not said a word ten
// seconds after the question is gone, or the path to it is.
inline constexpr std::chrono::milliseconds kProbeAnswerLimit = std::chrono::seconds(10);

// Why a connect failed, for a caller that decides what to try next.
enum class ConnectFailure : uint8_t {
  Other,               // the address, the host, the network, a timeout, a bad reply
  ClientIdInUse,       // the gateway answered error 326 before ready
  ClosedWhileOpening,  // the gateway closed the socket before ready, as one that refuses a
                       // client id may do
};
using ConnectError = KindedError<ConnectFailure>;
using ConnectStatus = Result<void, ConnectError>;

class Client {
 public:
  // TCP connect, handshake, startApi; ready on nextValidId. Failure texts: error 326 before
  // ready names the code and says "already in use"; a socket closed before ready says
  // "early eof"; otherwise the system's text. TCP connect + handshake are limited to
  // `handshake_timeout`. Afterwards a frame begun and not completed within
  // `frame_stall_limit` ends the connection, like any other broken stream.
  //
  // A silent link is checked twice over: TCP keepalive finds a peer that is gone at the
  // network level, and when nothing has arrived for `probe_after` (zero: never) the client
  // asks for the gateway's time; no byte within kProbeAnswerLimit of the question ends the
  // connection with "the gateway stopped answering".
  static rt::Task<Result<std::shared_ptr<Client>, ConnectError>> connect(
      std::string address, int32_t client_id,
      std::chrono::milliseconds handshake_timeout = kHandshakeTimeout,
      std::chrono::milliseconds frame_stall_limit = kFrameStallLimit,
      std::chrono::milliseconds probe_after = std::chrono::milliseconds(0));

  ~Client();  // closes the socket; the reader ends with it

  int server_version() const;
  bool is_connected() const;
  // Why the connection ended, e.g. "the gateway closed the connection", "the gateway stopped
  // answering" or the socket's error text; nullopt while it is open. Set before the streams
  // end, so a subscription that has seen its end can read it.
  std::optional<std::string> end_reason() const;

  // Each request below is refused before sending when it is longer than a message may hold
  // (encode_request), or when the connection has ended.
  //
  // Refused before sending when the server version is below 146 (text names "SMART depth").
  rt::Task<Result<DepthSubscription>> subscribe_market_depth(Contract contract, int32_t num_rows,
                                                             bool smart_depth);
  // Refused before sending when the server version is below 137 (text names
  // "tick-by-tick data").
  rt::Task<Result<TickSubscription>> subscribe_tick_by_tick(Contract contract,
                                                            std::string tick_type,
                                                            int32_t number_of_ticks,
                                                            bool ignore_size);
  // Collects every message 10 until 52. Fails on an error for the request, the end of the
  // connection, more replies than kMaxContractDetails or kMaxContractDetailsBytes, or
  // `timeout`.
  rt::Task<Result<std::vector<ContractDetails>>> contract_details(
      Contract contract, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  explicit Client(std::shared_ptr<Connection> connection);

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace quire::tws
