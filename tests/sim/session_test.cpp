// A session's coroutines in-process: what an exception inside one of them leaves behind.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "server.hpp"
#include "session.hpp"

namespace quire::sim {
namespace {

// Runs a coroutine that throws under end_session_on_exception and checks the cleanup on a real
// loopback socket pair. The coroutine suspends once before throwing, so the exception leaves a
// resumed coroutine inside io.run(). Afterwards the client id must be free, the log must hold one
// line and the peer must see the close.
asio::awaitable<void> throws_after_work(std::string what) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error(what);
}

TEST(SessionException, ClosesTheSocketFreesTheClientIdAndLogsOnce) {
  asio::io_context io;
  auto server = std::make_shared<ServerState>(ServerState{Options{},
                                                          std::nullopt,
                                                          1,
                                                          asio::ip::tcp::acceptor(io),
                                                          {},
                                                          {},
                                                          1,
                                                          {},
                                                          {},
                                                          {},
                                                          false,
                                                          false});
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  // The listening socket completes the connection from its backlog, so connect returns before
  // accept is called and one thread is enough.
  client.connect(acceptor.local_endpoint());
  auto session = std::make_shared<Session>(server, acceptor.accept(), 1);
  session->client_id = 5;
  session->registered = true;
  // Must match session->client_id, the id the cleanup is expected to release.
  server->live_client_ids.insert(5);

  testing::internal::CaptureStdout();
  asio::co_spawn(io, throws_after_work("boom"), end_session_on_exception(session));
  io.run();
  const std::string log = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(server->live_client_ids.contains(5)) << "the client id stays taken";
  EXPECT_EQ(log, "conn 1: closed (internal error: boom)\n");
  ASSERT_TRUE(session->closed);
  char byte = 0;
  std::error_code ec;
  // The test still holds session, so end of file can't come from its destructor; the handler must
  // have closed the socket.
  asio::read(client, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof) << "the peer's socket must see the close";
}

}  // namespace
}  // namespace quire::sim
