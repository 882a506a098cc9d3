/*
 * Turns the command line into Options and produces the help text, both from one grammar. configure
 * declares that grammar on a CLI11 app and binds it to an Options and a RawOptions, which the
 * parser fills directly. parse_command_line then converts what needs more than a plain assignment,
 * the seed and the events, and reports either finished options or an exit code. usage_text and
 * inspect_grammar build the same grammar without parsing anything, so help and inspection cannot
 * drift from what is accepted. The bound objects must outlive the app in each case.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <sstream>

#include "quire/tws/messages.hpp"

namespace quire::sim {
namespace {

// Plain text, not built from the constants: the version range here has to be edited by hand when
// tws::kMinServerVersion or tws::kMaxServerVersion changes.
constexpr const char* kDescription =
    "quire-gateway-sim: a trading gateway for tests. Serves the TWS API socket protocol\n"
    "(server versions 100..176) to any number of clients: contract details for a built-in\n"
    "table of US stocks, SMART market depth (rows 13) and tick-by-tick trades (99) from a\n"
    "simulated market per symbol (see Markets below), and the time (reqCurrentTime). The first "
    "line on stdout is\n"
    "'listening on ADDR:PORT'; then one line per event.";

// The figures and error codes in this text are typed out as well, so a changed default, limit code
// or event name has to be carried over here.
constexpr const char* kFooter =
    "Symbols: AAPL MSFT NVDA AMZN GOOGL META TSLA JPM XOM KO SPY (no industry or category)\n"
    "BP (two contracts). Anything else: error 200.\n"
    "\n"
    "Markets (--market): each symbol's market runs on the wall clock from its first request.\n"
    "  structured (default)  what a trader reads a book for:\n"
    "    resting quotes      most venues' quotes keep their price and size for seconds to\n"
    "                        minutes and change by a few round lots\n"
    "    a busy inside       the rows a stream's --rate asks for beyond that are small changes\n"
    "                        at the best two prices of a side\n"
    "    large orders        5000 to 15000 shares at a round price (a multiple of 0.05) two to\n"
    "                        seven ticks behind the inside, for 1.5 to 5 minutes; half are\n"
    "                        pulled as the other side comes within a tick or two, the rest\n"
    "                        hold their price until traded through\n"
    "    an iceberg          one venue at the inside shows 200 to 500 shares and refills them\n"
    "                        from a hidden reserve each time prints take them\n"
    "    spells of trading   quiet spells (a tenth of --trade-rate), normal ones (--trade-rate)\n"
    "                        and bursts of a few seconds (six times it, in bigger lots); prints\n"
    "                        take their shares out of the quote they hit\n"
    "    trends and ranges   a trend moves the price a tick at a time for 40 s to 2.5 min, a\n"
    "                        range keeps it within a few ticks for 1 to 4 min\n"
    "  random                every step draws a new size at a random price, a venue's levels,\n"
    "                        the spread or a tick of the price: a random walk, busy everywhere\n"
    "With --seed the market's course repeats; the rows a client is sent depend on when it\n"
    "asks. Depth rows come at --rate in both markets and prints at --trade-rate (0: as fast as\n"
    "the socket takes them).\n"
    "\n"
    "Script (--script FILE): blocks of exact messages sent when a request arrives.\n"
    "  # comment\n"
    "  on reqMktDepth AAPL                         trigger kind and optional symbol\n"
    "  13|1|$ID|0|NSDQ|0|1|189.5|300|1|            one message; every field ends in '|'\n"
    "  close                                       drop the connection after the above\n"
    "Triggers: startApi reqContractDetails reqMktDepth reqTickByTickData cancelMktDepth\n"
    "cancelTickByTickData. $ID is the request id (client id for startApi). Each block fires\n"
    "once per connection, in file order; a request a block answers gets only its messages.\n"
    "\n"
    "Record: --upstream HOST:PORT --record FILE relays every client to that gateway, byte for\n"
    "byte, and writes each message of both directions to FILE with its receive time.\n"
    "Replay: --replay FILE [--speed X] [--loop] serves the recorded symbols' contract details,\n"
    "depth rows and trades at the recorded pace to any number of clients; other symbols get\n"
    "error 200. The file format is described in docs/recording.md.\n"
    "\n"
    "Events (--event AT:EVENT[:SECONDS], repeatable): AT seconds after a connection's startApi\n"
    "(fractions allowed), that connection lives through EVENT:\n"
    "  link-lost                 notice 1100; depth rows and trades stop\n"
    "  link-lost-data-flows      notice 1100; rows and trades go on (a brief loss)\n"
    "  link-restored-data-lost   notice 1101; its depth and tick-by-tick requests are dropped\n"
    "  link-restored-data-kept   notice 1102; rows and trades resume\n"
    "  farm-broken[:FARM]        notice 2103 for FARM (default usfarm, the stocks' farm);\n"
    "                            rows and trades stop if it is usfarm, go on otherwise\n"
    "  farm-ok[:FARM]            notice 2104 for FARM; usfarm's rows and trades resume\n"
    "  competing-session         error 10197 for each open depth and tick-by-tick request,\n"
    "                            which stay open but send nothing more\n"
    "  depth-halted              error 316 for each depth request, which ends\n"
    "  restart:SECONDS           every connection closed, new ones refused for SECONDS\n"
    "  silence[:SECONDS]         nothing sent, no request answered (for SECONDS, or for good)\n"
    "Notices carry id -1. Every connection lives the whole day from its own startApi, so a\n"
    "client that reconnects after a restart lives it again; --events-once keeps it to the first.\n"
    "With --events-on-signal an event whose time has come also waits for a SIGUSR1 to the\n"
    "simulator, one signal an event (the end of a length is part of its event). Each signal\n"
    "is logged ('signal N lets the next event go') and lets go the next event of every\n"
    "connection, also when sent before that event's time; send the next one once it is\n"
    "logged, as two signals pending at once count as one.\n"
    "\n"
    "Rules, kept as real gateways keep them (a relay keeps none; its gateway does), each from\n"
    "the gateway's documentation or from what public client libraries saw of live gateways:\n"
    "  one tick-by-tick request per symbol per 15 s over every connection (documented); one\n"
    "    sooner gets error 10190, the simulator's stand-in, since the documentation names no\n"
    "    code; --tick-by-tick-interval SECONDS, 0 turns it off\n"
    "  at most 50 messages a second per connection (documented); error 100 beyond, and the\n"
    "    message is not served; --max-message-rate N, 0 turns it off\n"
    "  at most N rows a side whatever is asked (observed: 10 on currency and crypto depth);\n"
    "    off unless --max-rows N\n"
    "  notices for a farm that serves none of the stocks (documentation and users: it says\n"
    "    nothing about their data) and 1100 with the data going on (users: after a brief\n"
    "    loss): --event AT:farm-broken:cashfarm and --event AT:link-lost-data-flows\n"
    "\n"
    "Check: --check-rows FILE replays the recorded depth rows reading positions as keys and as\n"
    "shifting lists, prints what each reading shows (crossed books, a venue twice at one price,\n"
    "rows not held) and ends with 'verdict: key', 'shift', 'both' or 'neither'.";

// What the command line holds before it becomes Options.
struct RawOptions {
  // The 0 here does not mean "not given", since --seed 0 is a valid request; parse_command_line
  // asks the app whether the option appeared.
  uint64_t seed = 0;
  // The event texts as typed, in command-line order, turned into timeline steps once the whole
  // line has parsed.
  std::vector<std::string> events;
};

// Each option writes straight into `o` or `raw`, and capture_default_str copies the member's value
// at this moment into the help, so both must hold their defaults when this is called. The returned
// option pointers are kept only where a later excludes or needs refers to them, which is why
// --upstream and --replay are declared before the rules that name them.
void configure(CLI::App& app, Options& o, RawOptions& raw) {
  app.description(kDescription);
  app.footer(kFooter);
  app.add_option("--listen", o.listen, "Address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "TCP port; 0 picks a free one")->capture_default_str();
  // The range includes both ends; a version outside it is a parse error, so negotiation is not
  // handed one from the command line.
  app.add_option("--server-version", o.server_version, "Highest server version to negotiate")
      ->check(CLI::Range(tws::kMinServerVersion, tws::kMaxServerVersion))
      ->capture_default_str();
  // The comma splits one argument into several ids: --ids-in-use 1,7 refuses clients 1 and 7.
  app.add_option("--ids-in-use", o.ids_in_use,
                 "Client ids refused with error 326 (comma-separated)")
      ->delimiter(',');
  app.add_flag("--close-on-handshake", o.close_on_handshake,
               "Close every connection when startApi arrives, without a word");
  app.add_flag("--shift", o.shift, "Depth rows insert and delete in the middle of a side");
  app.add_option("--error-every", o.error_every,
                 "After every N depth rows, an error for the depth request");
  app.add_option("--error-code", o.error_code, "Code of the --error-every errors")
      ->capture_default_str();
  app.add_option("--reset-every", o.reset_every,
                 "After every N depth rows, error 317 and a rebuilt book");
  app.add_option("--end-after", o.end_after, "End each depth stream after N rows");
  app.add_option("--drop-after", o.drop_after,
                 "Drop the connection after N depth rows of a subscription");
  // Negative rates are refused at parse time, which leaves 0 as the one special value the streams
  // have to handle.
  app.add_option("--rate", o.rate, "Depth rows per second per subscription; 0 = no limit")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--trade-rate", o.trade_rate, "Trades per second per subscription; 0 = no limit")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option(
      "--mark-rows", o.mark_rows,
      "One size change in N takes a marked size (10xx..99xx, not a round lot), "
      "logged 'mark row SIZE MS LEVEL' when its first row is sent; rows then come at random "
      "moments");
  app.add_option(
      "--mark-trades", o.mark_trades,
      "One print in N (at random) takes a marked size (6xx..9xx, not a round lot), logged "
      "'mark trade SIZE MS 0' when sent; prints then come at random moments");
  // The transformer replaces the typed name with its enum value and refuses unknown names;
  // "Random" and "random" are the same. default_str only sets what the help shows, so it must be
  // kept in step with the default that Options itself gives to market.
  app.add_option("--market", o.market, "Market of every symbol: structured or random")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, MarketKind>{{"structured", MarketKind::Structured},
                                            {"random", MarketKind::Random}},
          CLI::ignore_case))
      ->default_str("structured");
  app.add_option("--seed", raw.seed, "Seed for a reproducible market (default: random)");
  // Files are opened by main(), which exits 2 when one cannot be read, like one that does not
  // parse.
  app.add_option("--script", o.script, "Scenario file of exact replies (see below)");
  app.add_option("--accounts", o.accounts, "managedAccounts list")->capture_default_str();
  app.add_flag("--log-requests", o.log_requests,
               "Log every decoded request as one JSON line ('request {...}')");
  // A cap of 0 is refused here and not read as "no limit", unlike the rate options.
  app.add_option("--depth-lines", o.depth_lines,
                 "Depth requests a connection may hold at once; one more gets error 309")
      ->check(CLI::PositiveNumber);
  // The lower bound of 0 is let through on purpose: take_tick_by_tick treats an interval of zero
  // as no limit. The upper bound is one day in seconds.
  auto* tick_interval =
      app.add_option(
             "--tick-by-tick-interval", o.tick_by_tick_interval,
             "Seconds from one tick-by-tick request for a symbol (on any connection) to the "
             "next that is served; one sooner gets error 10190; 0 = no limit")
          ->check(CLI::Range(0.0, 86400.0))
          ->capture_default_str();
  auto* message_rate =
      app.add_option("--max-message-rate", o.max_message_rate,
                     "Messages a second a connection may send; one more gets error 100 and is not "
                     "served; 0 = no limit")
          ->capture_default_str();
  // rows_served reads 0 as "no cap", so a typed 0 is refused to keep it from quietly meaning the
  // opposite of the smallest cap.
  auto* max_rows =
      app.add_option("--max-rows", o.max_rows,
                     "Depth rows a side at most, whatever a request asks (default: what it asks)")
          ->check(CLI::PositiveNumber);
  auto* events =
      app.add_option("--event", raw.events,
                     "At AT seconds after its startApi, each connection lives through EVENT "
                     "(repeatable; see below)")
          ->check(CLI::Validator(
              [](const std::string& text) {
                // A validator answers with an empty string to accept and with the fault's text to
                // refuse. The parsed event is thrown away here; this pass only makes a bad one
                // fail as a usage error, with parse_event's own message. The empty description
                // after the lambda leaves the type name below as the hint in the help.
                auto event = parse_event(text);
                return event ? std::string() : event.error();
              },
              ""))
          ->type_name("AT:EVENT[:SECONDS]");
  auto* events_once =
      app.add_flag("--events-once", o.events_once,
                   "Only the first connection to start its API session lives through the events");
  auto* events_on_signal =
      app.add_flag("--events-on-signal", o.events_on_signal,
                   "Each event whose time has come also waits for a SIGUSR1, one signal an event");
  // 0 is refused, so the command line offers no way to switch the timeout off.
  app.add_option("--handshake-timeout", o.handshake_timeout,
                 "Seconds a client has to complete its handshake before it is dropped")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Kept as a pointer because the rules below tie other options to it. Exclusion in CLI11 works
  // both ways and looks at what was typed, not at defaults: a relay starts although the limits
  // have default values, but --upstream together with --max-message-rate 50 is an error.
  auto* upstream =
      app.add_option("--upstream", o.upstream, "Relay every client to this gateway (HOST:PORT)");
  // A relay has no day of its own: the events happen upstream, if anywhere.
  events->excludes(upstream);
  events_once->excludes(upstream);
  events_on_signal->excludes(upstream);
  // Nor limits: the gateway upstream keeps its own.
  for (auto* limit : {tick_interval, message_rate, max_rows}) limit->excludes(upstream);
  // The need runs one way: --record without --upstream fails, while --upstream alone relays
  // without writing a recording.
  app.add_option("--record", o.record, "With --upstream: record both directions to this file")
      ->needs(upstream);
  auto* replay = app.add_option("--replay", o.replay, "Serve a recording instead of the market")
                     ->excludes(upstream);
  // A recording's rows are what the gateway sent then.
  max_rows->excludes(replay);
  // The default speed does not count as given, so a run without --replay is not refused; only a
  // typed --speed needs it.
  app.add_option("--speed", o.speed, "With --replay: pace factor; 0 = as fast as possible")
      ->check(CLI::NonNegativeNumber)
      ->needs(replay)
      ->capture_default_str();
  app.add_flag("--loop", o.loop, "With --replay: start over at the end")->needs(replay);
  // This path is checked while parsing, so a missing file ends with the usage exit code before
  // main tries to read it. The mode reads a file and exits, hence the exclusion of the two modes
  // that serve clients.
  app.add_option("--check-rows", o.check_rows,
                 "Tell whether a recording's depth rows keep or shift positions, and exit")
      ->check(CLI::ExistingFile)
      ->excludes(upstream, replay);
}

}  // namespace

// Empty options in the result mean the program should end at once with exit_code, as main does.
// That covers a request for help, with code 0, as well as a faulty line, with kUsageExit.
ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
  Options o;
  RawOptions raw;
  // A fixed name keeps the help the same whatever path the program was started by; the empty
  // description is filled in by configure.
  CLI::App app{"", "quire-gateway-sim"};
  configure(app, o, raw);
  try {
    // Values land in `o` and `raw` during this call. After an exception they may be half filled,
    // so the handler returns without using them.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 numbers its faults 100 and up; they are all one fault to the caller.
    const int code = app.exit(e);
    // Help also arrives as a ParseError: app.exit prints it and yields 0. For a real fault it
    // prints the message and yields a code such as 105, which becomes kUsageExit.
    return ParsedCommandLine{std::nullopt, code == 0 ? 0 : kUsageExit};
  }
  // Without --seed the option's own default in Options stays, so a raw seed of 0 is not mistaken
  // for a chosen one.
  if (app.count("--seed") > 0) o.seed = raw.seed;
  std::vector<TimelineEvent> events;
  for (const std::string& text : raw.events) {
    auto event = parse_event(text);
    if (!event) {  // the validator already refuses these; kept so no path reads a bad one
      std::cerr << "--event: " << event.error() << "\n";
      return ParsedCommandLine{std::nullopt, kUsageExit};
    }
    events.push_back(event.value());
  }
  // The events are handed over together, after the last one has parsed, so the steps are worked
  // out from the full list.
  o.events = timeline_steps(std::move(events));
  // The app still refers to `o`, so nothing may parse or read through it once the options have
  // been moved out.
  return ParsedCommandLine{std::move(o), 0};
}

// The text is copied inside the callback because the app is gone when inspect_grammar returns. No
// command line is parsed, so the help shows the built-in defaults.
std::string usage_text() {
  std::string text;
  inspect_grammar([&text](const CLI::App& app) { text = app.help(); });
  return text;
}

// The app handed to `visit` is valid only during the call, so a caller must copy what it wants to
// keep. Declaring `o` and `raw` before the app makes them outlive it, since locals are destroyed
// in reverse order.
void inspect_grammar(const std::function<void(const CLI::App&)>& visit) {
  Options o;
  RawOptions raw;
  CLI::App app{"", "quire-gateway-sim"};
  configure(app, o, raw);
  visit(app);
}

}  // namespace quire::sim
