// What the editor sends to its terminal per command key. The main screen is
// redrawn before every key, but only the cells that differ from what the
// terminal already shows may go out: a key that changes the status line
// costs a few hundred bytes, not a screenful.

#include "editor_fixture.h"

#include <iostream>

namespace {

// A status-only key may send this much: the status line's 70 characters with
// their attributes and cursor moves, well below one screen (2000 cells).
constexpr size_t STATUS_KEY_BYTE_LIMIT = 300;

// What the terminal of the tests (TERM_COLOUR) is sent to put its keypad in
// application mode: once at the start, never again with every key.
const std::string KEYPAD_ON = "\033[?1h\033=";

class BytesPerKey : public EditorScreen {
 protected:
  // What is written to the terminal while `keys` are pressed.
  std::string sent_for(std::initializer_list<std::string> keys) {
    const size_t before = terminal_log().size();
    press(keys);
    term_settle();
    return terminal_log().substr(before);
  }
  size_t bytes_for(std::initializer_list<std::string> keys) { return sent_for(keys).size(); }
};

TEST_F(BytesPerKey, a_status_only_key_sends_a_few_hundred_bytes_at_most) {
  start_logged();
  const size_t whole_screen = terminal_log().size();
  struct Case {
    std::initializer_list<std::string> keys;
    const char* what;
  };
  // Each key replaces the status text by another one.
  const Case cases[] = {
      {{"q"}, "Q (status text of 39 characters)"},
      {{"s"}, "S (status text of 70 characters, over one of 39)"},
      {{"z"}, "Z (\"Illegal Command\" over 70 characters)"},
      {{"p"}, "P"},
      {{"z", "Enter"}, "Z then Enter (nothing pending)"},
  };
  for (const Case& c : cases) {
    const std::string sent = sent_for(c.keys);
    const size_t n = sent.size();
    std::cout << "[ bytes    ] " << c.what << ": " << n << " bytes (start-up screen: " << whole_screen << ")\n";
    EXPECT_LE(n, STATUS_KEY_BYTE_LIMIT) << c.what;
    EXPECT_EQ(sent.find(KEYPAD_ON), std::string::npos) << c.what << ": the keypad's mode again";
  }
  // Closing a box repaints only what the box covered.
  press({"Escape"});
  press({"q", "Enter"});
  ASSERT_TRUE(shows("Keyboard Found"));
  const size_t n = bytes_for({"Enter"});
  std::cout << "[ bytes    ] closing the 7 x 70 query box: " << n << " bytes\n";
  EXPECT_LT(n, whole_screen);
}

// A character typed into an input box goes out as that one cell, and a key
// recorded in the key capture box as the cells of its name: the fields are
// drawn in the colours the terminal is left in between screen updates, so no
// attribute change precedes the cells and none follows them. The screen looks
// as it always did: the field black on white, the main screen's text white on
// black and its labels in reverse video.
TEST_F(BytesPerKey, a_key_typed_into_a_box_costs_the_cells_it_shows) {
  start_logged();
  press({"l", "Enter"});
  ASSERT_TRUE(shows("Please input the filename"));
  term_settle();
  for (const char* key : {"a", "b", "7", "."}) {
    const std::string sent = sent_for({key});
    std::cout << "[ bytes    ] " << key << " typed in the file name box: " << sent.size() << " bytes\n";
    EXPECT_EQ(sent, key) << "what went out for " << key;
  }
  const std::vector<std::string> screen = term_screen();
  const auto cells = term_cells();
  bool found = false;
  for (size_t row = 0; row < screen.size() && !found; ++row) {
    const size_t col = screen[row].find("ab7.");
    if (col == std::string::npos) continue;
    found = true;
    for (size_t c = col; c < col + 4; ++c) {
      const TermCell& cell = cells[row][c];
      EXPECT_TRUE(cell.fg == C_BLACK && cell.bg == C_WHITE && !cell.bold && !cell.reverse) << row << "," << c;
    }
  }
  EXPECT_TRUE(found) << term_dump();
  const TermCell& title = cells[0][13];
  EXPECT_TRUE(title.ch == "O" && title.fg == C_WHITE && title.bg == C_BLACK && !title.reverse);
  const TermCell& label = cells[1][1];
  EXPECT_TRUE(label.ch == "(" && label.fg == C_WHITE && label.bg == C_BLACK && label.reverse);

  press({"Escape"});
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Delete last input - Press left arrow"));
  term_settle();
  for (const char* key : {"a", "7"}) {
    const std::string sent = sent_for({key});
    std::cout << "[ bytes    ] " << key << " typed in the key capture box: " << sent.size() << " bytes\n";
    const std::string name = key == std::string("a") ? "A" : key;
    EXPECT_EQ(sent, " " + name + " ^" + name) << "what went out for " << key;
  }
}

}  // namespace
