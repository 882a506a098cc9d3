// Link: writing, closing and the route table. Reading lives in connection_reader.cpp and the
// connection phase in connection_open.cpp.

#include "connection.hpp"

#include <limits>
#include <string>

#include <spdlog/spdlog.h>

#include "quire/tws/log_target.hpp"

namespace quire::tws {

std::shared_ptr<spdlog::logger> tws_logger() {
  if (auto named = spdlog::get(std::string(kLogTarget))) return named;
  return spdlog::default_logger();
}

Link::Link(rt::Executor executor, std::string address)
    : strand_(asio::make_strand(std::move(executor))),
      address_(std::move(address)),
      resolver_(strand_),
      socket_(strand_),
      stall_timer_(strand_),
      probe_timer_(strand_),
      pace_timer_(strand_) {}

int32_t Link::next_request_id() {
  // Wraps to 1 instead of overflowing; ids stay positive because -1 means "no request".
  int32_t current = next_id_.load();
  int32_t following = 0;
  do {
    following = current == std::numeric_limits<int32_t>::max() ? 1 : current + 1;
  } while (!next_id_.compare_exchange_weak(current, following));
  return current;
}

bool Link::add_route(int32_t request_id, Route route) {
  std::lock_guard lock(routes_mutex_);
  if (ended_) return false;
  routes_.insert_or_assign(request_id, std::move(route));
  return true;
}

std::optional<std::string> Link::end_reason() {
  std::lock_guard lock(routes_mutex_);
  return end_reason_;
}

void Link::remove_route(int32_t request_id) {
  std::optional<Route> removed;  // destroyed outside the lock: it may close a channel
  {
    std::lock_guard lock(routes_mutex_);
    auto found = routes_.find(request_id);
    if (found == routes_.end()) return;
    removed = std::move(found->second);
    routes_.erase(found);
  }
}

void Link::send(std::string frame) {
  asio::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->closing_ || !self->socket_.is_open()) return;
    self->write_queue_.push_back(std::move(frame));
    if (!self->writing_) self->write_next();
  });
}

void Link::write_next() {
  writing_ = true;
  const auto now = WritePacer::Clock::now();
  const auto slot = pacer_.next_slot(now);
  if (slot <= now) {
    write_front();
    return;
  }
  pace_timer_.expires_at(slot);
  pace_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](std::error_code) {
    // The socket may have closed meanwhile (the reader ended the connection): nothing to write to.
    if (!self->socket_.is_open()) {
      self->write_queue_.clear();
      self->writing_ = false;
      return;
    }
    self->write_front();
  }));
}

void Link::write_front() {
  pacer_.sent(WritePacer::Clock::now());
  asio::async_write(
      socket_, asio::buffer(write_queue_.front()),
      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
        self->write_queue_.pop_front();
        if (ec) {
          // The reader sees the broken socket too and ends the connection with its own reason.
          tws_logger()->warn("write to the gateway at {} failed: {}", self->address_, ec.message());
          self->write_queue_.clear();
          self->writing_ = false;
          self->close_socket();
          return;
        }
        if (!self->write_queue_.empty()) {
          self->write_next();
          return;
        }
        self->writing_ = false;
        if (self->closing_) self->close_socket();
      }));
}

void Link::close() {
  asio::post(strand_, [self = shared_from_this()] {
    self->closing_ = true;
    // Queued cancels go out before the socket closes.
    if (!self->writing_) self->close_socket();
  });
}

void Link::close_socket() {
  std::error_code ignored;
  if (!socket_.is_open()) return;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace quire::tws
