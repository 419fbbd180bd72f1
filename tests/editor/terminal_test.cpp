// The editor and the terminal it runs in: the bytes its lines go out as in
// each locale, NO_COLOR, terminals it cannot drive, --help and --version,
// and the numeric keypad.

#include "editor_fixture.h"

#include <algorithm>
#include <set>

namespace {

using Terminal = EditorScreen;

// The Unicode box characters of the eight line-drawing characters, in UTF-8.
const char* const BOX_CHARACTERS[] = {
    "\u250c", "\u2510", "\u2514", "\u2518",  // corners
    "\u2500", "\u2502", "\u251c", "\u2524",  // lines and tees
};
constexpr char SHIFT_OUT = '\016';  // the Linux console's switch to the alternate set
constexpr char SHIFT_IN = '\017';

constexpr char ESC = '\033';

// Every printable character sent between a switch to the alternate set and
// the switch back, the control sequences (cursor moves, attributes) left out.
std::set<char> alternate_set_characters(const std::string& bytes) {
  std::set<char> seen;
  bool shifted = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == SHIFT_OUT || c == SHIFT_IN) {
      shifted = c == SHIFT_OUT;
    } else if (c == ESC && i + 1 < bytes.size()) {
      const char kind = bytes[++i];
      if (kind == '[') {  // ESC [ parameters, ended by a byte from @ to ~
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= '@' && bytes[i + 1] <= '~')) ++i;
        ++i;
      } else if (kind == '(' || kind == ')') {  // ESC ( or ) and the set chosen
        ++i;
      }
    } else if (shifted && c > ' ' && c < 0x7F) {
      seen.insert(c);
    }
  }
  return seen;
}

TEST_F(Terminal, lines_go_out_in_the_form_of_the_locale) {
  struct Case {
    const char* environment;
    bool unicode;
  } cases[] = {
      {"-u LC_ALL LANG=C.UTF-8 TERM=linux", true},
      {"-u LC_ALL LANG=C TERM=linux", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    environment = c.environment;
    start_logged();
    press({"x"});  // the quit box: its separator has both tees
    ASSERT_TRUE(shows(" Do you want to quit ?"));
    const std::string bytes = terminal_log();
    if (c.unicode) {
      for (const char* box : BOX_CHARACTERS) EXPECT_NE(bytes.find(box), std::string::npos) << box;
      EXPECT_EQ(bytes.find(SHIFT_OUT), std::string::npos) << "no alternate set in UTF-8";
    } else {
      EXPECT_EQ(alternate_set_characters(bytes), (std::set<char>{'j', 'k', 'l', 'm', 'q', 't', 'u', 'x'}));
      EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](char b) { return (b & 0x80) != 0; }), 0)
          << "nothing but ASCII in the C locale";
    }
    press({"y"});
    EXPECT_EQ(exit_status(), 0);
    term_stop();
    for (const char* f : {"terminal.log", "exit-status", "editor.pid"}) std::filesystem::remove(path(f));
  }
}

TEST_F(Terminal, no_color_selects_the_monochrome_scheme_without_shadows) {
  struct Case {
    const char* environment;
    bool colours;
  } cases[] = {{"NO_COLOR=1", false}, {"NO_COLOR=", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    environment = c.environment;
    start();
    press({"x"});
    ASSERT_TRUE(shows(" Do you want to quit ?"));
    const auto cells = term_cells();
    // The quit box (6 x 40 at row 9, column 20) in its own colours or none.
    EXPECT_EQ(cells[10][30].bg != -1, c.colours) << term_dump();
    // "(31)PF31:" (row 15, columns 41 to 49) lies under the box's shadow,
    // which monochrome does not cast: the label keeps its reverse video.
    EXPECT_EQ(cells[15][45].reverse, !c.colours) << term_dump();
    press({"y"});
    EXPECT_EQ(exit_status(), 0);
    term_stop();
    std::filesystem::remove(path("exit-status"));
  }
}

TEST_F(Terminal, a_terminal_the_editor_cannot_drive_is_told_so) {
  struct Case {
    const char* environment;
    const char* message;
  } cases[] = {
      {"TERM=dumb",
       "CVELDACF needs a terminal that can move the cursor, and TERM=dumb cannot; set TERM to the terminal's own "
       "type (linux, xterm, ...)."},
      {"TERM=no-such-terminal",
       "CVELDACF cannot drive the terminal type \"no-such-terminal\" (TERM): the terminal database does not know it."},
      {"-u TERM", "CVELDACF needs to know the terminal's type, and TERM is not set."},
  };
  for (const Case& c : cases) {
    // A shell stays on after the editor so that its message stays on screen.
    const std::string cmd = "cd " + term_quote(dir) + " && env " + c.environment + " " + term_quote(CVELDACF_PATH) +
                            " -link sim:clock=virtual; echo \"status $?\"; sleep 30";
    ASSERT_TRUE(term_start("sh -c " + term_quote(cmd), 200));
    EXPECT_TRUE(shows("status 1")) << c.environment;
    EXPECT_TRUE(on_screen(c.message)) << c.environment << "\n" << term_dump();
    term_stop();
  }
}

const std::string USAGE_LINE =
    "Usage: CVELDACF [-link SPEC]   (SPEC: sim[:OPTIONS], port, serio:PATH or serio:serioN)\n";

TEST_F(Terminal, help_version_and_no_terminal_answer_without_a_screen) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"--version"}, 0, "CVELDACF 1.1.33\n", ""},
      {{"--help"},
       0,
       USAGE_LINE + "       CVELDACF --help | --version\n"
                    "Full-screen editor of an ORV Compact VELDA keyboard's profile, in a terminal of at\n"
                    "least 80x25. Without -link it uses the real link that can work on this PC.\n"
                    "NO_COLOR set (not empty) selects the monochrome scheme. See CVELDACF(1).\n",
       ""},
      {{"-link", "sim:clock=virtual"}, 1, "", "CVELDACF needs a terminal, and its standard input is not one.\n"},
      // Each answers alone; with anything else the message says so.
      {{"--help", "--version"}, 1, "", "CVELDACF: --help stands alone: give it as the only argument\n" + USAGE_LINE},
      {{"--version", "-link", "sim"},
       1,
       "",
       "CVELDACF: --version stands alone: give it as the only argument\n" + USAGE_LINE},
      {{"-link", "sim", "--help"}, 1, "", "CVELDACF: --help stands alone: give it as the only argument\n" + USAGE_LINE},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_process(CVELDACF_PATH, c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.output, c.output) << c.args[0];
    EXPECT_EQ(r.errors, c.errors) << c.args[0];
  }
  EXPECT_EQ(files_in(dir), std::set<std::string>{}) << "no log without a screen";
}

TEST_F(Terminal, keypad_enter_and_digits_work_in_the_input_boxes) {
  start();
  // The terminal's keypad is in application mode: each key sends its own
  // escape sequence.
  press({"p", "KPEnter"});
  ASSERT_TRUE(shows("Please input the field number"));
  press({"KP3", "KP9", "KPEnter"});
  ASSERT_TRUE(shows("Please input the key to key delay 0-255"));
  press({"KP2", "KP0", "KP7", "KPEnter"});
  EXPECT_TRUE(becomes([&] { return status_text(); }, "Save key to key Delay to 207 ms"));
  EXPECT_TRUE(becomes([&] { return trim_right(row(20).substr(1, 30)); }, "(39)Key to Key Delay:207"));
}

}  // namespace
