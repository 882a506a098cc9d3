#pragma once
// The shared state behind a Client: the socket, its strand and write queue, the reader task and
// the table that routes replies to requests by request id.
//
// Two objects split the lifetime. `Link` is the machinery; the reader task and pending writes
// keep it alive while they run. `Connection` is the owner's handle: the Client and every
// subscription hold a share of it, and when the last share goes it closes the Link, which ends
// the reader. The reader never holds a Connection, so it cannot keep the socket open by itself.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "quire/result.hpp"
#include "quire/rt/channel.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/tws/client.hpp"
#include "quire/tws/codec.hpp"
#include "quire/tws/log_limit.hpp"
#include "quire/tws/messages.hpp"
#include "write_pacer.hpp"

namespace spdlog {
class logger;
}

namespace quire::tws {

// Room in each subscription's queue; when it is full the reader waits instead of buffering.
inline constexpr std::size_t kReplyQueueCapacity = 1024;

// What a contract-details request ends with: the collected replies or a failure text.
struct DetailsOutcome {
  std::vector<ContractDetails> details;
  std::optional<std::string> error;
};

// The reader fills `details` (it is the only one touching it) and hands the whole list over
// through `done` when message 52 arrives. `payload_bytes` counts the frames of the replies so
// far, against kMaxContractDetailsBytes.
struct DetailsCollector {
  std::vector<ContractDetails> details;
  rt::Sender<DetailsOutcome> done;
  std::size_t payload_bytes = 0;
};

// Senders are shared so that the reader can deliver outside the table lock while a
// subscription is being released at the same moment.
struct DepthRoute {
  std::shared_ptr<rt::Sender<DepthReply>> replies;
};
struct TickRoute {
  std::shared_ptr<rt::Sender<TickReply>> replies;
};
struct DetailsRoute {
  std::shared_ptr<DetailsCollector> collector;
};
using Route = std::variant<DepthRoute, TickRoute, DetailsRoute>;

// TCP keepalive with short times, so that the kernel finds a peer that has gone away.
void enable_keepalive(asio::ip::tcp::socket& socket);

// "host:port" split at the last colon; a bracketed IPv6 literal loses its brackets.
struct GatewayAddress {
  std::string host;
  std::string port;
};
Result<GatewayAddress> parse_gateway_address(std::string_view address);

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Strand = asio::strand<rt::Executor>;

  Link(rt::Executor executor, std::string address);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const Strand& strand() const { return strand_; }
  const std::string& address() const { return address_; }

  // TCP connect, handshake, startApi, then wait for nextValidId, all within `timeout`.
  // Runs on the strand.
  rt::Task<ConnectStatus> open(GatewayAddress where, int32_t client_id,
                               std::chrono::milliseconds timeout);
  // Starts the reader task; call once, after a successful open(). A frame begun and not
  // completed within `frame_stall_limit` ends the connection; so does a probe (after
  // `probe_after` of silence; zero: never) that no byte follows within kProbeAnswerLimit.
  void start_reader(std::chrono::milliseconds frame_stall_limit,
                    std::chrono::milliseconds probe_after = std::chrono::milliseconds(0));

  // Queues one frame for writing; dropped when the socket is closed or closing. Frames go out in
  // order, paced to kMaxMessagesPerSecond; none is dropped for the pace. Any thread.
  void send(std::string frame);
  // Flushes the write queue, then closes the socket; the reader then ends. Any thread.
  void close();

  bool is_open() const { return open_.load(); }
  // Why the connection ended; nullopt while it is open. Any thread.
  std::optional<std::string> end_reason();
  int server_version() const { return server_version_; }
  int32_t next_request_id();

  // False when the connection has already ended: the route is not added.
  bool add_route(int32_t request_id, Route route);
  void remove_route(int32_t request_id);

 private:
  // connection phase (connection_open.cpp)
  rt::Task<ConnectStatus> run_open(GatewayAddress where, int32_t client_id,
                                   std::chrono::milliseconds timeout);
  void start_open_timer(asio::steady_timer& timer, std::chrono::milliseconds timeout);
  rt::Task<Result<std::string, ConnectError>> read_frame_while_opening(int32_t client_id);
  rt::Task<std::error_code> write_now(std::string bytes);
  ConnectError open_failure_timeout() const;
  void expire_open();

  // reading (connection_reader.cpp)
  static rt::Task<void> run_reader(std::shared_ptr<Link> self);
  rt::Task<std::string> read_messages();
  rt::Task<void> dispatch(std::string_view payload);
  rt::Task<void> deliver(ServerMessage message, std::size_t payload_bytes);
  rt::Task<void> deliver_error(ErrorMessage error);
  rt::Task<void> deliver_link_notice(const ErrorMessage& error);
  rt::Task<void> deliver_decode_failure(std::string_view payload, std::string why);
  rt::Task<void> deliver_depth(int32_t request_id, DepthReply reply, int message_id);
  rt::Task<void> deliver_tick(int32_t request_id, TickReply reply, int message_id);
  rt::Task<void> deliver_details(int32_t request_id, std::optional<ContractDetails> details,
                                 int message_id, std::size_t payload_bytes);
  rt::Task<void> fail_details(int32_t request_id, std::shared_ptr<DetailsCollector> collector,
                              std::string why);
  std::optional<Route> find_route(int32_t request_id);
  void end(const std::string& reason);
  // The stall guard over a frame that has begun to arrive (connection_reader.cpp).
  void watch_partial_frame();
  void partial_frame_done();
  // The probe of a silent gateway (connection_probe.cpp).
  void arm_probe(std::chrono::steady_clock::time_point at);
  void on_probe_timer();
  void probe_answered();

  // writing (connection.cpp)
  void write_next();
  void write_front();
  void close_socket();

  Strand strand_;
  std::string address_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  FrameReader frames_;
  std::array<char, 64 * 1024> read_buffer_{};

  // reading, strand only: the guard over a frame that has begun but not completed
  asio::steady_timer stall_timer_;
  std::chrono::milliseconds frame_stall_limit_{0};
  bool stall_armed_ = false;
  bool stalled_ = false;
  uint64_t stall_generation_ = 0;  // a timer completion from an earlier frame does nothing

  // reading, strand only: the probe. The reader notes when it starts waiting for the socket;
  // the timer looks at that, so a message costs the probe nothing. Only the first read after a
  // probe re-arms the timer.
  asio::steady_timer probe_timer_;
  std::chrono::milliseconds probe_after_{0};
  bool waiting_for_bytes_ = false;
  std::chrono::steady_clock::time_point waiting_since_{};
  bool probe_out_ = false;  // asked, and not a byte since
  bool unanswered_ = false;

  // connection phase, strand only
  bool opening_ = false;  // the open timer may act only while this holds
  bool open_timed_out_ = false;
  std::chrono::milliseconds open_timeout_{0};
  const char* open_stage_ = "starting";

  // writing, strand only. The handshake's writes count for the pacer too.
  std::deque<std::string> write_queue_;
  WritePacer pacer_;
  asio::steady_timer pace_timer_;
  bool writing_ = false;
  bool closing_ = false;

  std::atomic<bool> open_{false};
  int server_version_ = 0;  // set by open() before the reader starts, constant afterwards
  std::atomic<int32_t> next_id_{1};

  LineLimiter lines_;  // every line the gateway's input causes

  std::mutex routes_mutex_;
  std::map<int32_t, Route> routes_;        // guarded by routes_mutex_
  bool ended_ = false;                     // guarded by routes_mutex_
  std::optional<std::string> end_reason_;  // guarded by routes_mutex_
};

// The owner's share of a Link. Releasing the last share closes the connection.
class Connection {
 public:
  explicit Connection(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { link_->close(); }

  Link& link() const { return *link_; }

 private:
  std::shared_ptr<Link> link_;
};

// What a subscription object owns. Its destruction withdraws the route (later replies are
// dropped) and cancels the request at the gateway while the connection is open.
struct DepthSubscription::State {
  State(std::shared_ptr<Connection> connection, int32_t request_id, bool smart_depth,
        rt::Receiver<DepthReply> replies);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  std::shared_ptr<Connection> connection;
  int32_t request_id;
  bool smart_depth;  // the cancel repeats the request's flag
  rt::Receiver<DepthReply> replies;
};

struct TickSubscription::State {
  State(std::shared_ptr<Connection> connection, int32_t request_id,
        rt::Receiver<TickReply> replies);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  std::shared_ptr<Connection> connection;
  int32_t request_id;
  rt::Receiver<TickReply> replies;
};

// The logger the client writes to: "quire::tws" when registered, else the default logger.
std::shared_ptr<spdlog::logger> tws_logger();

// Why a connection ended, as the reader words it.
inline constexpr std::string_view kClosedByGateway = "the gateway closed the connection";
inline constexpr std::string_view kClosedByClient = "the client closed the connection";
inline constexpr std::string_view kStoppedAnswering = "the gateway stopped answering";

// Logs an error message that belongs to no open request (id -1: farm and link notices), at a
// level that matches how much it matters.
void log_gateway_message(LineLimiter& lines, std::string_view address, const ErrorMessage& message);

}  // namespace quire::tws
