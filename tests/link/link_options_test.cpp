// The options of every link as one reader takes them, and the places outside
// the code that list them again (the bash completion, the README, the
// manual, the editor's help): each says what the tables of options say.

#include "link/link.h"
#include "link/link_testing.h"
#include "link/options.h"
#include "link/seam.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(LinkOptions, empty_items_and_links_without_options) {
  struct Case {
    const char* spec;
    const char* why;  // "" when taken
  } cases[] = {
      {"sim:", ""},
      {"sim:absent,", "unknown option \"\" of -link sim"},
      {"sim:,absent", "unknown option \"\" of -link sim"},
      {"sim:absent=1", "unknown option \"absent=1\" of -link sim"},
      {"sim:clock=virtual,trace=/dev/null", ""},
      {"sim:fault=storm:", "unknown option \"fault=storm:\" of -link sim"},
      {"sim:fault=late", "unknown option \"fault=late\" of -link sim"},
      {"sim:fault=lateguard:5,fault=late:5,fault=storm:fe", ""},
      {"port", ""},
      {"port:", ""},
      {"port:x", "-link port takes no options"},
      {"port:,", "-link port takes no options"},
      // The link's own option leaves nothing behind for the backend.
      {"port:trace=/dev/null", ""},
      {"port:trace=/dev/null,", ""},
      {"serio:port=", "unknown option \"port=\" of -link serio"},
      {"serio:/dev/null,", "unknown option \"\" of -link serio"},
      {"serio:/dev/null,port=", "unknown option \"port=\" of -link serio"},
      {"serio:/dev/null,port=serio0", "-link serio names one device or port; \"port=serio0\" is another"},
  };
  for (const Case& c : cases) {
    link_test_restart();
    std::string why;
    const bool taken = link_select(c.spec, &why);
    EXPECT_EQ(taken, *c.why == '\0') << c.spec << ": " << why;
    if (!taken) {
      EXPECT_EQ(why, c.why) << c.spec;
    }
  }
  link_test_restart();
}

// A file of the project that lists the options again: it must be there.
std::string listing(const std::string& path) {
  const std::string text = read_file(path);
  EXPECT_FALSE(text.empty()) << path;
  return text;
}

const LinkBackend& backend(const char* name) {
  for (const LinkBackend* b : link_backends())
    if (std::string(b->name) == name) return *b;
  ADD_FAILURE() << "no link " << name;
  return *link_backends()[0];
}

const LinkOption& option(std::span<const LinkOption> table, const std::string& key) {
  for (const LinkOption& o : table)
    if (key == o.key) return o;
  ADD_FAILURE() << "no option " << key;
  return table[0];
}

// What a user types of an option before its value: the key alone where the
// form names what the value stands for (a capital word), else the key with
// each value the form lists ("msr=0|1": msr=0, msr=1).
std::vector<std::string> typed_words(const LinkOption& o) {
  const std::string key = o.key;
  const std::string value = std::string(o.form).substr(key.size());
  if (value.empty() || (value[0] >= 'A' && value[0] <= 'Z')) return {key};
  std::vector<std::string> words;
  for (const std::string& v : link_split(value, '|')) words.push_back(key + v);
  return words;
}

std::vector<std::string> typed_words(std::span<const LinkOption> table) {
  std::vector<std::string> words;
  for (const LinkOption& o : table)
    for (const std::string& w : typed_words(o)) words.push_back(w);
  return words;
}

// The words of a bash array assigned in `script`: NAME=(a b
//   c).
std::vector<std::string> bash_array(const std::string& script, const std::string& name) {
  const size_t at = script.find("\n" + name + "=(");
  EXPECT_NE(at, std::string::npos) << name;
  if (at == std::string::npos) return {};
  const size_t begin = at + name.size() + 3;
  std::istringstream in(script.substr(begin, script.find(')', begin) - begin));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(LinkOptionDocs, the_completion_offers_each_option_of_the_emulated_keyboard_and_each_fault) {
  const std::string script = listing(COMPLETION_PATH);
  const std::span<const LinkOption> sim = backend("sim").options;
  std::vector<std::string> options = typed_words(link_common_options());
  for (const std::string& w : typed_words(sim)) options.push_back(w);
  EXPECT_EQ(bash_array(script, "_cveldaut_sim_options"), options);
  EXPECT_EQ(bash_array(script, "_cveldaut_sim_faults"), typed_words(option(sim, "fault=").kinds));
  for (const LinkOption& o : backend("serio").options)
    if (*o.key) {
      EXPECT_NE(script.find(std::string("serio:") + o.key), std::string::npos) << o.key;
    }
  for (const LinkOption& o : link_common_options())
    EXPECT_NE(script.find(std::string("port:") + o.key), std::string::npos) << o.key;
}

// The text of `doc` from the line that starts with `from` to the next that
// starts with `to`.
std::string section(const std::string& doc, const std::string& from, const std::string& to) {
  const size_t begin = doc.find("\n" + from);
  EXPECT_NE(begin, std::string::npos) << from;
  if (begin == std::string::npos) return "";
  const size_t end = doc.find("\n" + to, begin + 1);
  EXPECT_NE(end, std::string::npos) << to;
  return doc.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The `code` pieces of a Markdown text, with \| read as |.
std::set<std::string> code_pieces(const std::string& markdown) {
  std::set<std::string> pieces;
  for (size_t open = markdown.find('`'); open != std::string::npos;) {
    const size_t close = markdown.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string piece = markdown.substr(open + 1, close - open - 1);
    for (size_t at; (at = piece.find("\\|")) != std::string::npos;) piece.erase(at, 1);
    if (!piece.empty()) pieces.insert(piece);
    open = markdown.find('`', close + 1);
  }
  return pieces;
}

// Whether the pieces name the option: its form, or one of the words it is
// typed as (the README shows clock=virtual of clock=virtual|real).
bool names(const std::set<std::string>& pieces, const LinkOption& o) {
  if (pieces.count(o.form)) return true;
  for (const std::string& w : typed_words(o))
    if (pieces.count(w)) return true;
  return false;
}

TEST(LinkOptionDocs, the_readme_lists_the_options_of_the_emulated_keyboard_as_the_table_has_them) {
  const std::string table = section(listing(README_PATH), "Options of `sim`", "An unknown SPEC");
  const std::span<const LinkOption> sim = backend("sim").options;
  // The first column of each row: the options it is about.
  std::set<std::string> listed;
  std::string faults_row;
  std::istringstream rows(table);
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind("| `", 0) != 0) continue;
    const size_t end = row.find(" | ", 2);
    for (const std::string& piece : code_pieces(row.substr(0, end))) listed.insert(piece);
    if (row.rfind("| `fault=KIND` |", 0) == 0) faults_row = row.substr(end);
  }
  for (const LinkOption& o : sim) EXPECT_TRUE(names(listed, o)) << "the README does not list " << o.form;
  for (const std::string& piece : listed) {
    bool known = false;
    for (const LinkOption& o : sim) known = known || names({piece}, o);
    EXPECT_TRUE(known) << "the README lists " << piece << ", which -link sim does not take";
  }
  const std::set<std::string> faults = code_pieces(faults_row);
  for (const LinkOption& o : option(sim, "fault=").kinds)
    EXPECT_TRUE(names(faults, o)) << "the README does not list the fault " << o.form;
}

TEST(LinkOptionDocs, the_manual_names_the_options_of_the_emulated_keyboard) {
  const std::string sim_item = section(listing(MANUAL_PATH), ".BR sim [ :\\fIoptions\\fP ]", ".BR port [");
  const auto named = [&](const std::string& key) {
    return sim_item.find("\n.B " + key) != std::string::npos || sim_item.find("\n.BR " + key) != std::string::npos;
  };
  for (const LinkOption& o : link_common_options()) EXPECT_TRUE(named(o.key)) << o.key;
  for (const LinkOption& o : backend("sim").options) {
    // The counts of the faults for tests are the README's to list.
    if (std::string(o.key) == "fault-skip=" || std::string(o.key) == "fault-count=") continue;
    EXPECT_TRUE(named(o.key)) << "the manual does not name " << o.form;
  }
}

TEST(LinkOptionDocs, the_editors_help_lists_only_options_the_emulated_keyboard_takes) {
  const std::string help = section(listing(EDITOR_HELP_PATH), "Options of sim,", "Example:");
  std::vector<LinkOption> taken(link_common_options().begin(), link_common_options().end());
  for (const LinkOption& o : backend("sim").options) taken.push_back(o);
  std::istringstream lines(help);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // "  layout=N        layout the keyboard reports (1 U.S., 2 EURO,"
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    const std::string piece = line.substr(2, line.find(' ', 2) - 2);
    bool known = false;
    for (const LinkOption& o : taken) known = known || names({piece}, o);
    EXPECT_TRUE(known) << "the help lists " << piece;
    ++listed;
  }
  EXPECT_GT(listed, 0);
}

}  // namespace
