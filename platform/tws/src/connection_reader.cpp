// The reader task: splits the byte stream into frames, decodes each one and hands it to the
// request it belongs to. When the connection ends, for whatever reason, it ends every stream
// and fails every pending contract-details request.

#include <fmt/format.h>

#include <exception>

#include <spdlog/spdlog.h>

#include "connection.hpp"
#include "quire/tws/message_ids.hpp"

namespace quire::tws {

namespace {

bool is_notice(int32_t code) { return code >= 2100 && code <= 2199; }

// Field `index` of a payload of NUL-terminated fields.
std::optional<std::string_view> field(std::string_view payload, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    const auto end = payload.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    if (i == index) return payload.substr(start, end - start);
    start = end + 1;
  }
}

std::string message_id_text(std::string_view payload) {
  const auto id = field(payload, 0);
  return id && !id->empty() ? std::string(*id) : std::string("?");
}

}  // namespace

bool is_link_notice(int32_t code) {
  return (code >= 1100 && code <= 1102) || code == 1300 || is_notice(code);
}

void log_gateway_message(LineLimiter& lines, std::string_view address,
                         const ErrorMessage& message) {
  const auto log = tws_logger();
  switch (message.code) {
    case 1100:  // IB <-> gateway link lost
    case 1101:  // restored, data lost
    case 1300:  // socket port reset
    case 2103:  // a market data farm broken
    case 2105:  // an HMDS farm broken
    case 2110:  // gateway <-> server link broken
    case 2157:  // a sec-def farm broken
      lines.log(log, spdlog::level::warn, message.code, "gateway {}: code {}: {}", address,
                message.code, message.message);
      return;
    // A farm or the link back in order: worth a line beside the warning it follows.
    case 1102:  // restored, data kept
    case 2104:  // a market data farm OK
    case 2106:  // an HMDS farm OK
    case 2158:  // a sec-def farm OK
      lines.log(log, spdlog::level::info, message.code, "gateway {}: code {}: {}", address,
                message.code, message.message);
      return;
    default:
      break;
  }
  if (is_notice(message.code)) {
    log->debug("gateway {}: code {}: {}", address, message.code, message.message);
  } else {
    lines.log(log, spdlog::level::warn, message.code, "gateway {}: error {}: {}", address,
              message.code, message.message);
  }
}

void Link::start_reader(std::chrono::milliseconds frame_stall_limit,
                        std::chrono::milliseconds probe_after) {
  frame_stall_limit_ = frame_stall_limit;
  probe_after_ = probe_after;
  asio::co_spawn(strand_, run_reader(shared_from_this()), asio::detached);
}

// Called before each read while part of a frame is buffered. The limit runs from the first
// such read to the frame's completion; time spent handing earlier frames to their requests does
// not count, because a part-frame at the front of the buffer blocks every frame behind it.
void Link::watch_partial_frame() {
  if (stall_armed_) return;
  stall_armed_ = true;
  stall_timer_.expires_after(frame_stall_limit_);
  stall_timer_.async_wait(
      [self = shared_from_this(), generation = stall_generation_](std::error_code ec) {
        // A completion queued just before the frame completed belongs to an older generation.
        if (ec || generation != self->stall_generation_) return;
        self->stalled_ = true;
        self->close_socket();  // the pending read fails, and the reader ends with the stall
      });
}

void Link::partial_frame_done() {
  if (!stall_armed_) return;
  stall_armed_ = false;
  ++stall_generation_;
  stall_timer_.cancel();
}

rt::Task<void> Link::run_reader(std::shared_ptr<Link> self) {
  std::string reason;
  if (self->probe_after_.count() > 0) {
    self->arm_probe(std::chrono::steady_clock::now() + self->probe_after_);
  }
  try {
    reason = co_await self->read_messages();
  } catch (const std::exception& e) {
    reason = fmt::format("the reader failed: {}", e.what());
  }
  self->end(reason);
}

rt::Task<std::string> Link::read_messages() {
  for (;;) {
    // The view stays valid until the next append, which only this loop does.
    auto next = frames_.next_view();
    if (!next) co_return fmt::format("bad frame from the gateway: {}", next.error());
    if (*next) {
      partial_frame_done();
      // Decoded here: a coroutine takes no view (docs/architecture.md), and a copy of every
      // frame to hand one on would be a copy per message for nothing.
      const std::string_view payload = **next;
      auto decoded = decode_server_message(payload, server_version_);
      if (!decoded) {
        co_await deliver_decode_failure(std::string(payload), decoded.error());
      } else if (*decoded) {  // else a message we do not use
        co_await deliver(std::move(**decoded), payload.size());
      }
      continue;
    }
    // A quiet gateway between whole messages is normal; only a frame left half sent is not.
    if (frames_.buffered() > 0) watch_partial_frame();
    // Silence counts from here: time spent handing frames on is not the gateway's.
    waiting_for_bytes_ = true;
    waiting_since_ = std::chrono::steady_clock::now();
    std::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(
        asio::buffer(read_buffer_), asio::redirect_error(asio::use_awaitable, ec));
    waiting_for_bytes_ = false;
    if (unanswered_) co_return std::string(kStoppedAnswering);
    if (probe_out_ && !ec) probe_answered();
    if (stalled_) {
      co_return fmt::format(
          "the gateway left a frame unfinished for {} ms ({} bytes received); the stream is "
          "broken",
          frame_stall_limit_.count(), frames_.buffered());
    }
    if (ec) {
      if (closing_) co_return std::string(kClosedByClient);
      if (ec == asio::error::eof) co_return std::string(kClosedByGateway);
      co_return ec.message();
    }
    frames_.append(std::string_view(read_buffer_.data(), n));
  }
}

void Link::end(const std::string& reason) {
  open_.store(false);
  partial_frame_done();
  probe_timer_.cancel();
  // Counts of lines this connection caused come before the line that says it ended.
  lines_.flush_all();
  std::map<int32_t, Route> routes;
  {
    std::lock_guard lock(routes_mutex_);
    ended_ = true;
    end_reason_ = reason;
    routes.swap(routes_);
  }
  // An in-flight write completes with an error and empties the queue itself.
  closing_ = true;
  close_socket();
  if (reason == kClosedByClient) {
    tws_logger()->debug("connection to the gateway at {} closed", address_);
  } else {
    tws_logger()->warn("connection to the gateway at {} ended: {}", address_, reason);
  }
  // Dropping the routes closes every reply queue: streams end once drained, and pending
  // contract-details requests see their queue closed before the end marker.
}

std::optional<Route> Link::find_route(int32_t request_id) {
  std::lock_guard lock(routes_mutex_);
  const auto found = routes_.find(request_id);
  if (found == routes_.end()) return std::nullopt;
  return found->second;
}

rt::Task<void> Link::deliver(ServerMessage message, std::size_t payload_bytes) {
  if (auto* error = std::get_if<ErrorMessage>(&message)) {
    co_await deliver_error(std::move(*error));
  } else if (auto* row = std::get_if<MarketDepth>(&message)) {
    const int32_t id = row->ticker_id;
    DepthReply reply{std::move(*row)};
    co_await deliver_depth(id, std::move(reply), msg::kMarketDepth);
  } else if (auto* row2 = std::get_if<MarketDepthL2>(&message)) {
    const int32_t id = row2->ticker_id;
    DepthReply reply{std::move(*row2)};
    co_await deliver_depth(id, std::move(reply), msg::kMarketDepthL2);
  } else if (auto* tick = std::get_if<TickByTickLast>(&message)) {
    const int32_t id = tick->req_id;
    TickReply reply{std::move(*tick)};
    co_await deliver_tick(id, std::move(reply), msg::kTickByTick);
  } else if (auto* data = std::get_if<ContractData>(&message)) {
    co_await deliver_details(data->req_id, std::move(data->details), msg::kContractData,
                             payload_bytes);
  } else if (auto* data_end = std::get_if<ContractDataEnd>(&message)) {
    co_await deliver_details(data_end->req_id, std::nullopt, msg::kContractDataEnd, payload_bytes);
  }
  // nextValidId again and managedAccounts carry nothing a request waits for; currentTime has
  // done its work as the probe's answer by arriving at all.
}

rt::Task<void> Link::deliver_error(ErrorMessage error) {
  if (error.id < 0) {
    log_gateway_message(lines_, address_, error);
    if (is_link_notice(error.code)) co_await deliver_link_notice(std::move(error));
    co_return;
  }
  auto route = find_route(error.id);
  if (!route) {
    tws_logger()->debug("gateway {}: code {} for request {} that is not open: {}", address_,
                        error.code, error.id, error.message);
    co_return;
  }
  std::string described = fmt::format("code {}: {}", error.code, error.message);
  if (auto* depth = std::get_if<DepthRoute>(&*route)) {
    DepthReply reply = is_notice(error.code)
                           ? DepthReply{Notice{error.code, std::move(error.message)}}
                           : DepthReply{StreamError{error.code, std::move(described)}};
    co_await depth->replies->send(std::move(reply));
  } else if (auto* tick = std::get_if<TickRoute>(&*route)) {
    // The trade stream reports every message for its request, notices included.
    TickReply reply{StreamError{error.code, std::move(described)}};
    co_await tick->replies->send(std::move(reply));
  } else if (auto* details = std::get_if<DetailsRoute>(&*route)) {
    co_await fail_details(error.id, details->collector, std::move(described));
  }
}

// Each open stream gets its copy in turn. Like a row, a copy waits for room in a full queue,
// and a subscription that has been released takes nothing and holds nothing up.
rt::Task<void> Link::deliver_link_notice(ErrorMessage error) {
  std::vector<Route> streams;
  {
    std::lock_guard lock(routes_mutex_);
    for (const auto& [id, route] : routes_) {
      if (!std::holds_alternative<DetailsRoute>(route)) streams.push_back(route);
    }
  }
  for (const Route& route : streams) {
    if (const auto* depth = std::get_if<DepthRoute>(&route)) {
      DepthReply reply{LinkNotice{error.code, error.message}};
      co_await depth->replies->send(std::move(reply));
    } else if (const auto* tick = std::get_if<TickRoute>(&route)) {
      TickReply reply{LinkNotice{error.code, error.message}};
      co_await tick->replies->send(std::move(reply));
    }
  }
}

rt::Task<void> Link::deliver_decode_failure(std::string payload, std::string why) {
  const std::string described = fmt::format("could not decode message {} from the gateway: {}",
                                            message_id_text(payload), why);
  const auto id = peek_request_id(payload, server_version_);
  std::optional<Route> route;
  if (id && *id >= 0) route = find_route(*id);
  if (!route) {
    lines_.log(tws_logger(), spdlog::level::warn, 0, "gateway {}: {}", address_, described);
    co_return;
  }
  if (auto* depth = std::get_if<DepthRoute>(&*route)) {
    DepthReply reply{StreamError{0, described}};
    co_await depth->replies->send(std::move(reply));
  } else if (auto* tick = std::get_if<TickRoute>(&*route)) {
    TickReply reply{StreamError{0, described}};
    co_await tick->replies->send(std::move(reply));
  } else if (auto* details = std::get_if<DetailsRoute>(&*route)) {
    co_await fail_details(*id, details->collector, described);
  }
}

rt::Task<void> Link::deliver_depth(int32_t request_id, DepthReply reply, int message_id) {
  auto route = find_route(request_id);
  if (!route) co_return;  // released, or never ours: dropped
  if (auto* depth = std::get_if<DepthRoute>(&*route)) {
    co_await depth->replies->send(std::move(reply));
  } else if (auto* details = std::get_if<DetailsRoute>(&*route)) {
    std::string why =
        fmt::format("unexpected message {} for a contract details request", message_id);
    co_await fail_details(request_id, details->collector, std::move(why));
  }
}

rt::Task<void> Link::deliver_tick(int32_t request_id, TickReply reply, int message_id) {
  auto route = find_route(request_id);
  if (!route) co_return;
  if (auto* tick = std::get_if<TickRoute>(&*route)) {
    co_await tick->replies->send(std::move(reply));
  } else if (auto* details = std::get_if<DetailsRoute>(&*route)) {
    std::string why =
        fmt::format("unexpected message {} for a contract details request", message_id);
    co_await fail_details(request_id, details->collector, std::move(why));
  }
}

rt::Task<void> Link::deliver_details(int32_t request_id, std::optional<ContractDetails> details,
                                     int message_id, std::size_t payload_bytes) {
  auto route = find_route(request_id);
  if (!route) co_return;
  auto* pending = std::get_if<DetailsRoute>(&*route);
  if (pending == nullptr) {
    tws_logger()->debug(
        "gateway {}: message {} for request {}, which is not a contract "
        "details request",
        address_, message_id, request_id);
    co_return;
  }
  if (details) {
    DetailsCollector& collector = *pending->collector;
    collector.payload_bytes += payload_bytes;
    if (collector.details.size() >= kMaxContractDetails ||
        collector.payload_bytes > kMaxContractDetailsBytes) {
      // Fails the request and withdraws its route: the rest of the flood is dropped unread.
      std::string why = fmt::format(
          "the gateway sent more contract details for request {} than a lookup may hold ({} "
          "replies or {} bytes); the lookup is abandoned",
          request_id, kMaxContractDetails, kMaxContractDetailsBytes);
      co_await fail_details(request_id, pending->collector, std::move(why));
      co_return;
    }
    collector.details.push_back(std::move(*details));
    co_return;
  }
  remove_route(request_id);
  DetailsOutcome outcome{std::move(pending->collector->details), std::nullopt};
  co_await pending->collector->done.send(std::move(outcome));
}

rt::Task<void> Link::fail_details(int32_t request_id, std::shared_ptr<DetailsCollector> collector,
                                  std::string why) {
  remove_route(request_id);  // later replies for it are dropped
  DetailsOutcome outcome{{}, std::move(why)};
  co_await collector->done.send(std::move(outcome));
}

}  // namespace quire::tws
