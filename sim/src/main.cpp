// quire-gateway-sim: a TWS API gateway for tests. See --help.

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
