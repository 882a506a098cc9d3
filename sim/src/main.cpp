// quire-gateway-sim: a TWS API gateway for tests, speaking the server side of the socket
// protocol through the same codec as the client.
//
//   quire-gateway-sim --listen 127.0.0.1 --port 0 [options]
//
// The first line on stdout is "listening on ADDR:PORT" (the bound port, also when 0 was
// asked for); every later line is one event ("conn N: ..."). Any number of clients.
//
// Each built-in symbol has one market shared by all subscribers: a price walking in 0.01
// steps, eight venues quoting up to four levels per side. A SMART depth request gets the 2152
// notice, then inserts that build the book (bids, then asks), then rows that keep positions
// stable (updates in place; inserts and deletes only at the tail) unless --shift is given.
// Tick-by-tick AllLast/Last prints fall at or between the inside quotes.
//
// Misbehaviour on purpose: --server-version, --ids-in-use, --close-on-handshake, --shift,
// --error-every/--error-code, --reset-every, --end-after, --drop-after; --rate and
// --trade-rate pace the streams (0 = as fast as the socket takes them); --seed makes a run
// repeatable. --script FILE replaces the reply to chosen requests by exact messages; the
// format is described in script.hpp and in --help. --log-requests logs each decoded request
// as canonical JSON, for comparing two clients' encodings.

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>

#include "log.hpp"
#include "options.hpp"
#include "script.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  using namespace quire::sim;
  ParsedCommandLine parsed = parse_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  Options options = std::move(*parsed.options);

  std::optional<Script> script;
  if (!options.script.empty()) {
    auto loaded = load_script(options.script);
    if (!loaded) {
      std::fprintf(stderr, "quire-gateway-sim: %s\n", loaded.error().c_str());
      return 2;
    }
    script = std::move(loaded).value();
  }

  asio::io_context io(1);
  auto started = start_server(io, std::move(options), std::move(script));
  if (!started) {
    std::fprintf(stderr, "quire-gateway-sim: %s\n", started.error().c_str());
    return 1;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const std::error_code&, int signal) {
    log_line("stopping on signal " + std::to_string(signal));
    io.stop();
  });
  io.run();
  return 0;
}
