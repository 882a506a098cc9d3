// quire-gateway-sim: a TWS API gateway for tests, speaking the server side of the socket
// protocol through the same codec as the client.
//
//   quire-gateway-sim --listen 127.0.0.1 --port 0 [options]
//
// The first line on stdout is "listening on ADDR:PORT" (the bound port, also when 0 was
// asked for); every later line is one event ("conn N: ..."). Any number of clients.
//
// Each built-in symbol has one market shared by all subscribers, eight venues quoting it:
// --market structured (the default; structured_market.hpp) has quotes that rest, large orders,
// an iceberg and spells of trading on the wall clock; --market random walks the price in 0.01
// steps with up to four levels per venue and side, every size drawn anew. A SMART depth
// request gets the 2152 notice, then inserts that build the book (bids, then asks), then rows
// that keep positions stable (updates in place; inserts and deletes only at the tail) unless
// --shift is given.
// Tick-by-tick AllLast/Last prints fall at or between the inside quotes.
//
// Misbehaviour on purpose: --server-version, --ids-in-use, --close-on-handshake, --shift,
// --error-every/--error-code, --reset-every, --end-after, --drop-after; --rate and
// --trade-rate pace the streams (0 = as fast as the socket takes them); --seed makes a run
// repeatable. --script FILE replaces the reply to chosen requests by exact messages; the
// format is described in script.hpp and in --help. --log-requests logs each decoded request
// as canonical JSON, for comparing two clients' encodings.
//
// A day on the gateway (timeline.hpp): --event AT:EVENT[:SECONDS] makes each connection live
// through link losses, farm outages, a competing session, halted depth, a restart or silence
// at set times after its startApi; --depth-lines N caps the depth requests a connection holds.
// reqCurrentTime is answered unless the connection is silent.
//
// The gateway's limits (limits.hpp) hold unless an option turns them off: one tick-by-tick
// request per symbol per --tick-by-tick-interval across connections, --max-message-rate
// messages a second per connection; --max-rows N caps the rows a side.
//
// Two more modes (docs/recording.md): --upstream HOST:PORT [--record FILE] relays every client
// to a real gateway and records both directions; --replay FILE [--speed X] [--loop] serves a
// recording's symbols instead of the simulated market. --check-rows FILE tells from a recording
// whether the gateway's depth row positions are keys or shift (row_check.hpp).

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log.hpp"
#include "options.hpp"
#include "proxy.hpp"
#include "replay.hpp"
#include "row_check.hpp"
#include "script.hpp"
#include "server.hpp"

namespace {

using namespace quire::sim;

int fail(const std::string& text, int code) {
  std::fprintf(stderr, "quire-gateway-sim: %s\n", text.c_str());
  return code;
}

quire::Result<asio::ip::tcp::endpoint> start_proxy_mode(asio::io_context& io,
                                                        const Options& options) {
  auto upstream = parse_host_port(options.upstream);
  if (!upstream) return quire::make_error("--upstream: " + upstream.error());
  std::optional<RecordingWriter> recording;
  if (!options.record.empty()) {
    auto writer = RecordingWriter::create(options.record);
    if (!writer) return std::move(writer).take_error();
    recording.emplace(std::move(writer).value());
  }
  return start_proxy(io, options, std::move(upstream).value(), std::move(recording));
}

// The catalog, and what to log about it once the "listening on" line is out.
quire::Result<std::shared_ptr<const ReplayCatalog>> load_replay(const std::string& path,
                                                                std::vector<std::string>& log) {
  auto recording = read_recording(path);
  if (!recording) return std::move(recording).take_error();
  if (!recording->note.empty()) log.push_back("replay: " + path + ": " + recording->note);
  auto catalog = build_catalog(*recording);
  if (!catalog) return quire::make_error(path + ": " + catalog.error());
  for (const std::string& note : catalog->notes) log.push_back("replay: " + note);
  for (const auto& [symbol, s] : catalog->symbols) {
    log.push_back("replay: " + symbol + ": " + std::to_string(s.details.size()) +
                  " contract details, " + std::to_string(s.depth.messages.size()) +
                  " depth messages over " + std::to_string(s.depth.span_us() / 1000) + " ms, " +
                  std::to_string(s.trades.messages.size()) + " trade messages");
  }
  return std::shared_ptr<const ReplayCatalog>(
      std::make_shared<ReplayCatalog>(std::move(catalog).value()));
}

int check_rows_of(const std::string& path) {
  auto recording = read_recording(path);
  if (!recording) return fail(path + ": " + recording.error(), 2);
  auto check = check_rows(*recording);
  if (!check) return fail(path + ": " + check.error(), 2);
  if (!recording->note.empty()) std::printf("%s: %s\n", path.c_str(), recording->note.c_str());
  std::fputs(format_row_check(*check).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ParsedCommandLine parsed = parse_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  Options options = std::move(*parsed.options);
  if (!options.check_rows.empty()) return check_rows_of(options.check_rows);

  std::optional<Script> script;
  if (!options.script.empty()) {
    auto loaded = load_script(options.script);
    if (!loaded) return fail(loaded.error(), 2);
    script = std::move(loaded).value();
  }

  std::shared_ptr<const ReplayCatalog> replay;
  std::vector<std::string> replay_log;
  if (!options.replay.empty()) {
    auto loaded = load_replay(options.replay, replay_log);
    if (!loaded) return fail(loaded.error(), 2);
    replay = std::move(loaded).value();
  }

  asio::io_context io(1);
  auto started = options.upstream.empty()
                     ? start_server(io, std::move(options), std::move(script), std::move(replay))
                     : start_proxy_mode(io, options);
  if (!started) return fail(started.error(), 1);
  for (const std::string& line : replay_log) log_line(line);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const std::error_code&, int signal) {
    log_line("stopping on signal " + std::to_string(signal));
    io.stop();
  });
  io.run();
  return 0;
}
