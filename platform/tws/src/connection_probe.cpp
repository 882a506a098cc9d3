// Finding a gateway that has gone silent. A laptop that slept or a Wi-Fi that dropped leaves the
// socket open on our side with nobody behind it, and a gateway that hangs keeps it open while
// saying nothing; either way the reader would wait for ever and the book would look live.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "connection.hpp"

namespace quire::tws {

namespace {

// The kernel probes an idle connection after 10 s and gives up after three unanswered probes
// 5 s apart: a peer that is gone is found within about 25 s instead of two hours.
constexpr int kKeepaliveIdleSeconds = 10;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 3;

}  // namespace

void enable_keepalive(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // Without the short times keepalive still works, only late; a failure here is no reason to
  // refuse a connection.
  const int fd = socket.native_handle();
  for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, kKeepaliveIdleSeconds},
                                      std::pair{TCP_KEEPINTVL, kKeepaliveIntervalSeconds},
                                      std::pair{TCP_KEEPCNT, kKeepaliveProbes}}) {
    (void)::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
  }
}

void Link::arm_probe(std::chrono::steady_clock::time_point at) {
  probe_timer_.expires_at(at);
  probe_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
    // end() cancels the timer, but a completion already queued then still runs: closing_
    // stops it from probing, or re-arming for, a connection that is over.
    if (ec || self->closing_) return;
    self->on_probe_timer();
  });
}

void Link::on_probe_timer() {
  const auto now = std::chrono::steady_clock::now();
  if (probe_out_) {
    unanswered_ = true;
    close_socket();  // the pending read fails, and the reader ends with the reason
    return;
  }
  // Only a reader that waits for the socket can tell silence; one that is handing frames on
  // to a slow consumer is not waiting for the gateway.
  const auto quiet_until = waiting_since_ + probe_after_;
  if (!waiting_for_bytes_ || now < quiet_until) {
    arm_probe(waiting_for_bytes_ ? quiet_until : now + probe_after_);
    return;
  }
  probe_out_ = true;
  send(encode(ClientMessage{ReqCurrentTime{}}, server_version_));
  arm_probe(now + kProbeAnswerLimit);
}

void Link::probe_answered() {
  probe_out_ = false;
  arm_probe(std::chrono::steady_clock::now() + probe_after_);
}

}  // namespace quire::tws
