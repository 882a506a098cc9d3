// The options each program takes, read from its command-line grammar, against what the user
// reads: each manual page's OPTIONS entries, the README's table of quire's options, and every
// option word in a command the README or a manual page shows. Guards names, whether a value
// follows, and defaults; the prose around them is not compared.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "quire/config.hpp"

namespace quire::docs {
namespace {

struct Option {
  std::string name;  // "--host", or the positional's own name ("SYMBOL")
  bool positional = false;
  bool takes_value = false;
  std::string default_text;  // empty when the grammar states none
};

struct Program {
  std::string name;                   // "quire"
  std::vector<Option> options;        // every option but the help flag and hidden ones
  std::set<std::string> known_words;  // every option word it takes, help included
};

Program program_of(std::string name, const CLI::App& app) {
  Program program{std::move(name), {}, {}};
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& s : o->get_snames()) program.known_words.insert("-" + s);
    for (const std::string& l : o->get_lnames()) program.known_words.insert("--" + l);
    if (o == app.get_help_ptr() || o->get_group().empty()) continue;
    Option option;
    option.positional = !o->nonpositional();
    option.name = option.positional ? o->get_name(true) : "--" + o->get_lnames().front();
    option.takes_value = o->get_expected_max() > 0;
    option.default_text = o->get_default_str();
    program.options.push_back(std::move(option));
  }
  return program;
}

Program quire_program() {
  Program program;
  inspect_grammar([&program](const CLI::App& app) { program = program_of("quire", app); });
  return program;
}

Program sim_program() {
  Program program;
  sim::inspect_grammar(
      [&program](const CLI::App& app) { program = program_of("quire-gateway-sim", app); });
  return program;
}

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A manual page line as a reader sees it: escapes and font changes gone, quotes dropped.
std::string plain_troff(std::string line) {
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  line = std::regex_replace(line, std::regex(R"(\\\(lq|\\\(rq|")"), "");
  return line;
}

// An option word as written in running text or a command: "[--speed", "--host=H" or
// "--loop]" name "--speed", "--host" and "--loop"; nothing for a word that is no option.
std::string option_word(std::string word) {
  word.erase(0, word.find_first_not_of("[(`"));
  if (word.rfind("-", 0) != 0 || word.size() < 2 || (word[1] >= '0' && word[1] <= '9')) {
    return {};
  }
  const std::size_t end = word.find_first_of("=]),.;:`");
  return word.substr(0, end);
}

// What a document says of one option.
struct Entry {
  std::string name;
  bool takes_value = false;
  std::string text;  // the entry's words (a table row's default cell)
};

// The README's table of quire's options: `| `--name VALUE` | default | meaning |` rows under the
// header row that starts with "| Option |".
std::vector<Entry> readme_table(const std::string& readme) {
  std::vector<Entry> entries;
  bool in_table = false;
  for (const std::string& line : lines_of(readme)) {
    if (line.rfind("| Option |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.rfind("|", 0) != 0) break;
    if (line.rfind("|---", 0) == 0) continue;
    // Cells split at every '|' but an escaped one ("key\|shift"); code marks dropped.
    std::vector<std::string> cells{""};
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cells.back() += line[++i];
      } else if (line[i] == '|') {
        cells.emplace_back();
      } else if (line[i] != '`') {
        cells.back() += line[i];
      }
    }
    const std::vector<std::string> words = words_of(cells.at(0));
    const std::vector<std::string> shown = cells.size() > 1 ? words_of(cells[1]) : words;
    std::string default_cell;
    for (const std::string& w : shown) default_cell += (default_cell.empty() ? "" : " ") + w;
    entries.push_back(Entry{words.at(0), words.size() > 1, default_cell});
  }
  return entries;
}

// The entries of a manual page's OPTIONS section: each ".TP" tag line names the option (and
// its value, if any); the lines after it, up to the next tag, paragraph or section, are its
// text.
std::vector<Entry> manual_options(const std::string& page) {
  std::vector<Entry> entries;
  bool in_options = false;
  bool tag_next = false;
  bool in_entry = false;
  for (const std::string& raw : lines_of(page)) {
    if (raw.rfind(".SH", 0) == 0) in_options = raw == ".SH OPTIONS";
    if (!in_options) continue;
    if (raw == ".TP" || raw == ".PP" || raw.rfind(".S", 0) == 0) {
      tag_next = raw == ".TP";
      in_entry = false;
      continue;
    }
    std::vector<std::string> words = words_of(plain_troff(raw));
    // A macro's name is no word of the text.
    if (!words.empty() && words.front().front() == '.') words.erase(words.begin());
    if (tag_next) {
      tag_next = false;
      Entry entry;
      for (const std::string& w : words) {
        if (w.front() == '-') {
          entry.name = w;  // of "-h , --help" the long name, which comes last
        } else if (w != ",") {
          entry.takes_value = true;
        }
      }
      in_entry = !entry.name.empty();
      if (in_entry) entries.push_back(std::move(entry));
      continue;
    }
    if (!in_entry) continue;
    for (const std::string& w : words) entries.back().text += w + " ";
  }
  return entries;
}

// Whether `text` says "default X" of exactly this X (not of "X0" or "X.5").
bool states_default(const std::string& text, const std::string& value) {
  const std::string said = "default " + value;
  for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
    const std::string_view rest = std::string_view(text).substr(at + said.size());
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const bool longer = !rest.empty() && (std::isalnum(static_cast<unsigned char>(rest[0])) ||
                                          (rest[0] == '.' && rest.size() > 1 && digit(rest[1])));
    if (!longer) return true;
  }
  return false;
}

// Differences between a program's options and a document's entries for them. `label` names
// the document; `positional` says whether it lists the positional argument too; `table` that
// an entry's text is its default cell alone rather than running text saying "default X".
std::vector<std::string> compare(const Program& program, const std::vector<Entry>& entries,
                                 const std::string& label, bool positional, bool table) {
  std::vector<std::string> faults;
  std::map<std::string, const Entry*> by_name;
  for (const Entry& e : entries) {
    if (!by_name.emplace(e.name, &e).second) {
      faults.push_back(label + " describes " + e.name + " twice");
    }
  }
  for (const Option& o : program.options) {
    if (o.positional && !positional) continue;
    const auto found = by_name.find(o.name);
    if (found == by_name.end()) {
      faults.push_back(label + " has no entry for " + o.name + ", which " + program.name +
                       " takes");
      continue;
    }
    const Entry& e = *found->second;
    by_name.erase(found);
    if (!o.positional && e.takes_value != o.takes_value) {
      faults.push_back(label + ": " + o.name +
                       (o.takes_value ? " takes a value, which the entry does not show"
                                      : " is a flag, but the entry shows a value after it"));
    }
    // A flag is off unless given, whatever text the grammar keeps for that.
    if (o.default_text.empty() || !o.takes_value) continue;
    const bool stated = table ? e.text == o.default_text : states_default(e.text, o.default_text);
    if (!stated) {
      faults.push_back(label + ": " + o.name + " defaults to " + o.default_text +
                       (table ? ", the table says " + e.text : ", the entry does not say so"));
    }
  }
  for (const auto& [name, entry] : by_name) {
    if (name == "--help" && program.known_words.contains(name)) continue;
    faults.push_back(label + " describes " + name + ", which " + program.name + " does not take");
  }
  return faults;
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& f : faults) text += "\n  " + f;
  return text;
}

TEST(Options, EachManualPageDescribesEveryOptionOfItsProgram) {
  struct Page {
    Program program;
    const char* file;
  };
  const Page pages[] = {{quire_program(), "dist/quire.1.in"},
                        {sim_program(), "dist/quire-gateway-sim.1.in"}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    ASSERT_FALSE(page.program.options.empty());
    const std::vector<Entry> entries = manual_options(read_source(page.file));
    ASSERT_FALSE(entries.empty()) << page.file << " has no OPTIONS entries";
    const std::string label = page.program.name + "(1) OPTIONS (" + page.file + ")";
    const std::vector<std::string> faults =
        compare(page.program, entries, label, /*positional=*/false, /*table=*/false);
    EXPECT_TRUE(faults.empty()) << joined(faults);
  }
}

TEST(Options, ReadmeTableListsEveryOptionOfQuire) {
  const std::vector<Entry> entries = readme_table(read_source("README.md"));
  ASSERT_FALSE(entries.empty()) << "README.md has no table under a \"| Option |\" header";
  const std::vector<std::string> faults = compare(
      quire_program(), entries, "README.md's options table", /*positional=*/true, /*table=*/true);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Which program a command word runs: the demo script hands what follows the symbol to the
// simulator.
const Program* program_run_by(const std::string& word, const Program& quire, const Program& sim) {
  const std::string base = word.substr(word.rfind('/') + 1);
  if (base == "quire") return &quire;
  if (base == "quire-gateway-sim" || base == "run-demo.sh") return &sim;
  return nullptr;
}

// Option words in the commands of one text (a code block line, an inline code span, a line of
// a manual page's example) that the program they are given to does not take.
void check_command(const std::string& text, const std::string& where, const Program& quire,
                   const Program& sim, std::vector<std::string>& faults) {
  const Program* program = nullptr;
  for (const std::string& word : words_of(text)) {
    if (word.front() == '#' || word == "|" || word == "&&" || word == ";") {
      program = nullptr;
      if (word.front() == '#') break;
      continue;
    }
    if (const Program* runs = program_run_by(word, quire, sim)) {
      program = runs;
      continue;
    }
    const std::string option = option_word(word);
    if (program == nullptr || option.empty()) continue;
    if (!program->known_words.contains(option)) {
      faults.push_back(where + ": `" + text + "` gives " + program->name + " " + option +
                       ", which it does not take");
    }
  }
}

TEST(Options, CommandsShownUseOnlyOptionsTheProgramTakes) {
  const Program quire = quire_program();
  const Program sim = sim_program();
  std::vector<std::string> faults;

  bool in_block = false;
  for (const std::string& line : lines_of(read_source("README.md"))) {
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
      continue;
    }
    const bool indented_block = line.rfind("    ", 0) == 0;
    if (in_block || indented_block) {
      check_command(line, "README.md", quire, sim, faults);
      continue;
    }
    static const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
      check_command((*it)[1], "README.md", quire, sim, faults);
    }
  }

  // A manual page names options in running text as well as in commands; every such word must
  // be an option of one of the two programs.
  for (const char* file : {"dist/quire.1.in", "dist/quire-gateway-sim.1.in"}) {
    for (const std::string& raw : lines_of(read_source(file))) {
      const std::string line = plain_troff(raw);
      for (const std::string& word : words_of(line)) {
        const std::string option = option_word(word);
        if (option.empty()) continue;
        if (!quire.known_words.contains(option) && !sim.known_words.contains(option)) {
          faults.push_back(std::string(file) + ": " + option +
                           " is an option of neither quire nor quire-gateway-sim");
        }
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

}  // namespace
}  // namespace quire::docs
