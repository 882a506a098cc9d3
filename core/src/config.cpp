// The command-line grammar. CLI11 splits the words; the numbers are read here, because CLI11
// takes "010" as octal, "0x10" as hex, "-1" as a huge unsigned value and clamps overlong
// numbers, while the options are plain decimal integers within the field type's range.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "quire/config.hpp"

namespace quire {
namespace {

// Decimal digits with an optional sign ('-' only for signed types), the whole text, within the
// type's range.
template <class T>
bool parse_decimal(std::string_view text, T& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  if (text.empty()) return false;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

struct RawArgs {
  std::optional<std::string> symbol;
  std::string host = kDefaultHost;
  std::string port = std::to_string(Args{}.port);
  std::string client_id = std::to_string(Args{}.client_id);
  std::string ibkr_rows = std::to_string(Args{}.ibkr_rows);
  std::string depth = std::to_string(Args{}.depth);
  std::string probe_after = std::to_string(Args{}.probe_after);
  bool reconnect = Args{}.reconnect;
  std::string depth_rows = std::string(row_model_name(Args{}.depth_rows));
  bool history = Args{}.history;
  std::optional<std::string> big_print;
  std::string history_store = Args{}.history_store ? "on" : "off";
  std::string history_days = std::to_string(Args{}.history_days);
};

std::optional<RowModel> parse_row_model(std::string_view text) {
  for (RowModel model : {RowModel::Key, RowModel::Shift}) {
    if (text == row_model_name(model)) return model;
  }
  return std::nullopt;
}

CLI::App make_app() { return CLI::App("Level II market depth viewer", "quire"); }

void define_grammar(CLI::App& app, RawArgs& raw) {
  app.set_help_flag("-h,--help", "Print help");
  app.add_option("SYMBOL", raw.symbol,
                 "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
      ->type_name("");
  app.add_option("--host", raw.host, "IBKR host")->type_name("HOST")->capture_default_str();
  app.add_option("--port", raw.port, "IBKR port")->type_name("PORT")->capture_default_str();
  app.add_option("--client-id", raw.client_id, "IBKR client ID")
      ->type_name("CLIENT_ID")
      ->capture_default_str();
  app.add_option("--ibkr-rows", raw.ibkr_rows, "Number of depth rows to request from IBKR")
      ->type_name("IBKR_ROWS")
      ->capture_default_str();
  app.add_option("--depth", raw.depth, "Initial display depth (runtime-adjustable with +/- keys)")
      ->type_name("DEPTH")
      ->capture_default_str();
  app.add_option("--probe-after", raw.probe_after,
                 "Seconds of gateway silence before asking it for its time (0: never)")
      ->type_name("SECONDS")
      ->capture_default_str();
  app.add_flag("--reconnect", raw.reconnect,
               "Connect again by itself when the gateway connection ends");
  app.add_option("--depth-rows", raw.depth_rows,
                 "How depth row positions are read: key (rows stay put) or shift")
      ->type_name("key|shift")
      ->capture_default_str();
  app.add_flag("--history", raw.history, "Open the history view at start (the key h toggles it)");
  app.add_option("--big-print", raw.big_print,
                 "Ring prints of at least N shares in the history view (default: ten times the "
                 "median print of the last five minutes)")
      ->type_name("N");
  app.add_option("--history-store", raw.history_store,
                 "Keep the history on disk (on) or in memory only (off)")
      ->type_name("on|off")
      ->capture_default_str();
  app.add_option("--history-days", raw.history_days,
                 "Whole days of history kept on disk, the newest that hold records")
      ->type_name("DAYS")
      ->capture_default_str();
}

// Whether `word` names one of the grammar's options that take a value (not a flag, not the
// positional symbol, whose name a user may well type as a symbol).
bool takes_value(const CLI::App& app, std::string_view word) {
  if (word.size() < 3 || word.substr(0, 2) != "--") return false;
  const CLI::Option* option = app.get_option_no_throw(std::string(word));
  // A flag expects no value; CLI11 still gives it a type size of 1.
  return option != nullptr && option->get_expected_max() > 0;
}

// A word that reads as an option or as the end of the options, not as a value: a leading '-'
// that is neither the whole word nor the sign of a number.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word.front() == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// The words after the program path as CLI11 should see them, or the option whose value is
// missing. CLI11 takes the next word as the value even when it is another option or "--",
// and reads "--host=" as "--host" waiting for the next word; here a value is missing when an
// option word stands in its place, and "--host=" gives the empty text.
Result<std::vector<std::string>> prepare_words(const CLI::App& app, int argc,
                                               const char* const* argv) {
  std::vector<std::string> words;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i] != nullptr ? argv[i] : "";
    if (options_ended) {
      words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      words.emplace_back(word);
      continue;
    }
    const std::size_t equals = word.find('=');
    if (equals != std::string_view::npos && equals + 1 == word.size() &&
        takes_value(app, word.substr(0, equals))) {
      words.emplace_back(word.substr(0, equals));
      words.emplace_back();
      continue;
    }
    words.emplace_back(word);
    if (takes_value(app, word)) {
      if (i + 1 >= argc || argv[i + 1] == nullptr || looks_like_option(argv[i + 1])) {
        return make_error(std::string(word) + " without a value");
      }
      words.emplace_back(argv[++i]);
    }
  }
  return words;
}

// The option's value read into `out`, or what was wrong with it.
template <class T>
Status read_number(std::string_view option, const std::string& text, T& out) {
  if (parse_decimal(text, out)) return {};
  return make_error(std::string(option) + " " + text + ": not a whole number within range");
}

Result<Args> try_parse(int argc, const char* const* argv) {
  CLI::App app = make_app();
  RawArgs raw;
  define_grammar(app, raw);
  Result<std::vector<std::string>> prepared = prepare_words(app, argc, argv);
  if (!prepared) return std::move(prepared).take_error();
  std::vector<std::string> words = std::move(prepared).value();
  try {
    // CLI11 takes the words last first.
    std::reverse(words.begin(), words.end());
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    return make_error("--help: the program prints no help");
  } catch (const CLI::Error& e) {
    // CLI11 prints nothing unless asked to by exit(); its text names the word it stopped at.
    return make_error(e.what());
  }
  Args args;
  args.symbol = std::move(raw.symbol);
  args.host = std::move(raw.host);
  for (Status read : {read_number("--port", raw.port, args.port),
                      read_number("--client-id", raw.client_id, args.client_id),
                      read_number("--ibkr-rows", raw.ibkr_rows, args.ibkr_rows),
                      read_number("--depth", raw.depth, args.depth),
                      read_number("--probe-after", raw.probe_after, args.probe_after)}) {
    if (!read) return std::move(read).take_error();
  }
  if (args.probe_after < 0) return make_error("--probe-after " + raw.probe_after + ": below 0");
  std::optional<RowModel> model = parse_row_model(raw.depth_rows);
  if (!model) return make_error("--depth-rows " + raw.depth_rows + ": neither key nor shift");
  args.depth_rows = *model;
  args.reconnect = raw.reconnect;
  args.history = raw.history;
  if (raw.big_print) {
    int64_t shares = 0;
    if (!parse_decimal(*raw.big_print, shares) || shares < 1)
      return make_error("--big-print " + *raw.big_print + ": not a whole number of shares above 0");
    args.big_print = shares;
  }
  if (raw.history_store != "on" && raw.history_store != "off") {
    return make_error("--history-store " + raw.history_store + ": neither on nor off");
  }
  args.history_store = raw.history_store == "on";
  if (!parse_decimal(raw.history_days, args.history_days) || args.history_days < 1) {
    return make_error("--history-days " + raw.history_days +
                      ": not a whole number of days above 0");
  }
  return args;
}

}  // namespace

void inspect_grammar(const std::function<void(const CLI::App&)>& visit) {
  CLI::App app = make_app();
  RawArgs raw;
  define_grammar(app, raw);
  visit(app);
}

std::string_view row_model_name(RowModel model) {
  return model == RowModel::Shift ? "shift" : "key";
}

Result<Args> read_args(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr) return Args{};
  return try_parse(argc, argv);
}

Args parse_args(int argc, const char* const* argv) {
  // One bad word discards the whole command line: the fallback is the all-defaults record,
  // built fresh, never a half-filled one.
  Result<Args> read = read_args(argc, argv);
  return read ? std::move(read).value() : Args{};
}

}  // namespace quire
