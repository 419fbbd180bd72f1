// Message, yes/no and input boxes driven with keys in a real terminal.
#include "tests/dialog/screen_fixture.h"

namespace {

constexpr Look DIALOG{C_BLACK, C_WHITE, false};
// White on white: only the bold attribute sets a lit edge apart from the box body, so a border
// check depends on bold being read back.
constexpr Look BORDER{C_WHITE, C_WHITE, true};
constexpr Look INPUT_TEXT{C_BLACK, C_WHITE, false};
constexpr Look BUTTON_ACTIVE{C_WHITE, C_BLUE, true};
constexpr Look BUTTON_INACTIVE{C_BLACK, C_WHITE, false};

// The input box of these tests: 8 x 40 at rows 8 to 15, columns 20 to 59. The
// prompt ends on row 9, so the field's frame takes rows 10 to 12 and columns
// 22 to 57, its text row 11 from column 23, 34 columns (fw); buttons on row 14.
std::vector<std::string> input_box(const std::string& init, bool case_ignore = false) {
  // The seven values are the kind of box, title, prompt, height, width, the case flag and the
  // initial text. The result line starts with the kind, and the tests pass the text (null) to
  // begin with an empty field.
  return {"inputbox", "Input", "Enter the file name", "8", "40", case_ignore ? "1" : "0", init};
}
constexpr int FIELD_ROW = 11;
constexpr int FIELD_COL = 23;
// Columns 22 to 57 are 36 wide, less two for the frame. The last text column, 23 + 34 - 1 = 56, is
// kept free for the cursor, so at most 33 characters show at once.
constexpr int FIELD_WIDTH = 34;

// Forty distinct characters.
const std::string FORTY = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

}  // namespace

TEST_F(DialogScreen, message_box_waits_for_its_keys_and_ignores_the_rest) {
  struct {
    std::vector<std::string> keys;
    const char* result;
  } cases[] = {
      {{"x"}, "msgbox 0\n"},     {{"X"}, "msgbox 0\n"},     {{"o"}, "msgbox 0\n"},       {{"O"}, "msgbox 0\n"},
      {{"Space"}, "msgbox 0\n"}, {{"Enter"}, "msgbox 0\n"}, {{"Escape"}, "msgbox -1\n"},
  };
  for (const auto& k : cases) {
    open({{"msgbox", "Error", "File open Error", "6", "30", "1"}, "File open Error"});
    // 6 x 30 at rows 9 to 14, columns 25 to 54; prompt margin 2 of a 28-wide text.
    EXPECT_EQ(at(10, 31, 15), "File open Error") << term_dump();
    // Line-drawing characters read back as their VT100 letters: t is the left tee and q the
    // horizontal line, here of the separator two rows above the bottom edge.
    EXPECT_EQ(at(12, 25, 2), "tq");
    EXPECT_EQ(at(13, 36, 8), "<  Ok  >") << term_dump();
    TermCursor c = term_cursor();
    EXPECT_TRUE(c.row == 13 && c.col == 39) << "cursor on the O";
    term_keys({"5", "a", "q", "Down", "Tab"});
    ASSERT_TRUE(term_settle());
    // Looked at only after the screen has settled: asked straight after the keys were sent, this
    // would hold even for a box that was about to close.
    EXPECT_FALSE(has_result()) << "a digit, letters and cursor keys are ignored";
    term_keys(k.keys);
    EXPECT_EQ(result(), k.result) << k.keys[0];
    close_boxes();
  }
}

TEST_F(DialogScreen, message_box_without_pause_returns_at_once_and_stays_on_screen) {
  open({{"msgbox", "Message", "Querying ORV Compact VELDA Keyboard", "3", "50", "0"}, "", COLOUR_TERM, 80, 25, true});
  EXPECT_EQ(result(), "msgbox 0\n");
  // 3 x 50 at rows 11 to 13, columns 15 to 64: top edge and title, text, bottom edge.
  ASSERT_TRUE(shows(12, 21, "Querying ORV Compact VELDA Keyboard")) << term_dump();
  // The title and its two blanks take 9 of the 48 inner columns; the odd one of the remaining 39
  // goes to the right, hence 19 and 20.
  EXPECT_EQ(at(11, 15, 50), "l" + std::string(19, 'q') + " Message " + std::string(20, 'q') + "k");
  EXPECT_EQ(at(13, 15, 50), "m" + std::string(48, 'q') + "j") << "no separator, no button";
  for (const auto& row : term_screen()) EXPECT_EQ(row.find('<'), std::string::npos) << row;
}

// The focus starts on Yes, and with two buttons Tab, Left and Right each lead to the other one.
// The letters y and n answer whichever button is selected, Escape gives -1 from either, and
// unknown letters leave the selection alone.
TEST_F(DialogScreen, yes_no_box_answers_by_button_letter_and_escape) {
  struct {
    std::vector<std::string> keys;
    int result;
  } cases[] = {
      {{"Enter"}, 0},
      {{"Space"}, 0},
      {{"Tab", "Enter"}, 1},
      {{"Left", "Enter"}, 1},
      {{"Right", "Space"}, 1},
      {{"Tab", "Tab", "Enter"}, 0},
      {{"n"}, 1},
      {{"Tab", "N"}, 1},
      {{"y"}, 0},
      {{"Tab", "Y"}, 0},
      {{"q", "z", "Enter"}, 0},
      {{"Escape"}, -1},
      {{"Tab", "Escape"}, -1},
  };
  for (const auto& k : cases) {
    open({{"yesno", "Quit Dialog", " Do you want to quit ?", "6", "40"}, "Do you want to quit"});
    term_keys(k.keys);
    std::string keys;
    for (const auto& key : k.keys) keys += key + " ";
    EXPECT_EQ(result(), "yesno " + std::to_string(k.result) + "\n") << keys;
    close_boxes();
  }
}

// The steps build on one another in a single box: the selection goes from Yes to No, back to Yes
// and to No again, so the closing Enter must answer 1.
TEST_F(DialogScreen, yes_no_box_redraws_the_selected_button_and_moves_the_cursor) {
  open({{"yesno", "Quit Dialog", " Do you want to quit ?", "6", "40"}, "Do you want to quit"});
  // Buttons on row 13: Yes at column 30, No at column 43.
  struct {
    const char* key;
    Look yes, no;
    int cursor_col;
  } steps[] = {
      {"Tab", BUTTON_INACTIVE, BUTTON_ACTIVE, 44},
      {"Right", BUTTON_ACTIVE, BUTTON_INACTIVE, 31},
      {"Left", BUTTON_INACTIVE, BUTTON_ACTIVE, 44},
  };
  for (const auto& s : steps) {
    term_keys({s.key});
    // The cursor column changes at each step (31 to 44, 31, 44), so waiting for it cannot succeed
    // on the picture left by the step before.
    ASSERT_TRUE(eventually([&] { return term_cursor().col == s.cursor_col; }, SCREEN_TIMEOUT_MS)) << s.key;
    ASSERT_TRUE(term_settle());
    auto cells = term_cells();
    EXPECT_EQ(look_of(cells[13][30]), s.yes) << s.key;
    EXPECT_EQ(look_of(cells[13][43]), s.no) << s.key;
    EXPECT_EQ(term_cursor().row, 13);
  }
  term_keys({"Enter"});
  EXPECT_EQ(result(), "yesno 1\n");
}

// The field is shaded the other way round from the box itself: its upper and left edges are dark,
// its lower and right edges lit. The lower-left corner belongs to the dark side, the upper-right
// one to the lit side.
TEST_F(DialogScreen, input_box_draws_a_sunken_field_under_its_prompt) {
  open({input_box("ini"), "Enter the file name"});
  EXPECT_EQ(at(9, 29, 19), "Enter the file name") << term_dump();
  EXPECT_EQ(at(FIELD_ROW, FIELD_COL, 4), "ini ");
  EXPECT_EQ(at(13, 20, 2), "tq") << "separator";
  EXPECT_EQ(at(14, 29, 24), "<  Ok  >      < Cancel >") << term_dump();
  TermCursor c = term_cursor();
  EXPECT_TRUE(c.row == FIELD_ROW && c.col == FIELD_COL + 3) << "cursor after the text";
  struct {
    int row, col;
    const char* ch;
    Look look;
    const char* what;
  } cases[] = {
      {10, 22, "l", DIALOG, "field's upper-left corner, sunken"},
      {10, 23, "q", DIALOG, "field's top edge"},
      {11, 22, "x", DIALOG, "field's left edge"},
      {12, 22, "m", DIALOG, "field's lower-left corner"},
      {10, 57, "k", BORDER, "field's upper-right corner, lit"},
      {11, 57, "x", BORDER, "field's right edge"},
      {12, 23, "q", BORDER, "field's bottom edge"},
      {11, 23, "i", INPUT_TEXT, "field text"},
      {14, 29, "<", BUTTON_ACTIVE, "Ok shown as the default"},
      {14, 43, "<", BUTTON_INACTIVE, "Cancel"},
  };
  auto cells = term_cells();
  for (const auto& k : cases) {
    const TermCell& cell = cells[static_cast<size_t>(k.row)][static_cast<size_t>(k.col)];
    EXPECT_EQ(cell.ch, k.ch) << k.what;
    EXPECT_EQ(look_of(cell), k.look) << k.what;
  }
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbox 0\ntext:ini\n");
}

// Tab, Down and Right go forward from the field to Ok, Cancel and round to the field; Up and Left
// go back, so Up from the field lands on Cancel. On either button o gives 0, h gives 1 and x gives
// -1, while in the field the same letters are typed. The text is reported with each code, even
// after Escape.
TEST_F(DialogScreen, input_box_focus_moves_and_every_result_code) {
  struct {
    std::vector<std::string> keys;
    int result;
    const char* text;
  } cases[] = {
      {{"Tab", "Tab", "Enter"}, 1, "ini"},
      {{"Up", "Enter"}, 1, "ini"},
      {{"Tab", "Enter"}, 0, "ini"},
      {{"Down", "Enter"}, 0, "ini"},
      {{"Tab", "Space"}, 0, "ini"},
      {{"Tab", "Right", "Space"}, 1, "ini"},
      {{"Tab", "o"}, 0, "ini"},
      {{"Tab", "Tab", "O"}, 0, "ini"},
      {{"Tab", "h"}, 1, "ini"},
      {{"Tab", "Tab", "H"}, 1, "ini"},
      {{"Tab", "x"}, -1, "ini"},
      {{"Up", "X"}, -1, "ini"},
      {{"Escape"}, -1, "ini"},
      {{"Tab", "Escape"}, -1, "ini"},
      {{"Up", "Escape"}, -1, "ini"},
      {{"a", "b", "Escape"}, -1, "iniab"},
      {{"Tab", "q", "Enter"}, 0, "ini"},
      {{"Tab", "Left", "z", "Enter"}, 0, "iniz"},
      {{"Tab", "Tab", "Tab", "z", "Enter"}, 0, "iniz"},
      {{"Up", "Up", "Enter"}, 0, "ini"},
      {{"Up", "Left", "Enter"}, 0, "ini"},
      {{"Up", "Down", "z", "Enter"}, 0, "iniz"},
      {{"Left", "Right", "z", "Enter"}, 0, "iniz"},
      {{"O", "H", "X", "Space", "o", "Enter"}, 0, "iniOHX o"},
  };
  for (const auto& k : cases) {
    open({input_box("ini"), "Enter the file name"});
    term_keys(k.keys);
    std::string keys;
    for (const auto& key : k.keys) keys += key + " ";
    EXPECT_EQ(result(), "inputbox " + std::to_string(k.result) + "\ntext:" + k.text + "\n") << keys;
    close_boxes();
  }
}

// One box carries on through three Tabs and back to the field. Ok stays lit for the first one, so
// only the cursor, moving from row 11 to 14, shows that the focus has left the field.
TEST_F(DialogScreen, input_box_cursor_follows_the_focus_back_to_the_end_of_the_text) {
  open({input_box("ini"), "Enter the file name"});
  struct {
    const char* key;
    int row, col;
    Look ok, cancel;
  } steps[] = {
      {"Tab", 14, 30, BUTTON_ACTIVE, BUTTON_INACTIVE},
      {"Tab", 14, 44, BUTTON_INACTIVE, BUTTON_ACTIVE},
      {"Tab", FIELD_ROW, FIELD_COL + 3, BUTTON_ACTIVE, BUTTON_INACTIVE},
  };
  for (const auto& s : steps) {
    term_keys({s.key});
    ASSERT_TRUE(eventually(
        [&] {
          TermCursor c = term_cursor();
          return c.row == s.row && c.col == s.col;
        },
        SCREEN_TIMEOUT_MS))
        << s.row << "," << s.col << "\n"
        << term_dump();
    ASSERT_TRUE(term_settle());
    auto cells = term_cells();
    EXPECT_EQ(look_of(cells[14][29]), s.ok);
    EXPECT_EQ(look_of(cells[14][43]), s.cancel);
  }
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbox 0\ntext:ini\n");
}

// Only letters are changed: the keys 1, 7, a give 17A with the flag and 17a without it, on the
// screen as well as in the result.
TEST_F(DialogScreen, input_box_case_ignore_turns_letters_into_capitals) {
  struct {
    bool case_ignore;
    const char* text;
  } cases[] = {{true, "17A"}, {false, "17a"}};
  for (const auto& k : cases) {
    open({input_box("(null)", k.case_ignore), "Enter the file name"});
    term_keys({"1", "7", "a"});
    EXPECT_TRUE(shows(FIELD_ROW, FIELD_COL, k.text)) << term_dump();
    term_keys({"Enter"});
    EXPECT_EQ(result(), std::string("inputbox 0\ntext:") + k.text + "\n");
    close_boxes();
  }
}

TEST_F(DialogScreen, input_box_scrolls_forty_characters_and_backspace_pages_back) {
  open({input_box("(null)"), "Enter the file name"});
  auto field = [] { return at(FIELD_ROW, FIELD_COL, FIELD_WIDTH); };
  auto cursor_at = [](int col) {
    return eventually(
        [&] {
          TermCursor c = term_cursor();
          return c.row == FIELD_ROW && c.col == col;
        },
        SCREEN_TIMEOUT_MS);
  };
  auto blanks = [](int n) { return std::string(static_cast<size_t>(n), ' '); };

  term_type(FORTY.substr(0, 33));
  ASSERT_TRUE(shows(FIELD_ROW, FIELD_COL, FORTY.substr(0, 33) + " ")) << term_dump();
  EXPECT_TRUE(cursor_at(FIELD_COL + 33)) << "cursor in the field's last column";

  term_type(FORTY.substr(33, 1));
  ASSERT_TRUE(shows(FIELD_ROW, FIELD_COL, FORTY.substr(1, 33) + " ")) << "the 34th scrolls by one\n" << term_dump();
  term_type(FORTY.substr(34));
  ASSERT_TRUE(shows(FIELD_ROW, FIELD_COL, FORTY.substr(7, 33) + " ")) << term_dump();
  EXPECT_TRUE(cursor_at(FIELD_COL + 33));

  // After 40 characters the first 40 - 33 = 7 have scrolled off to the left. Deleting 33 leaves
  // just those, so the field looks empty though the text is not.
  for (int i = 0; i < 33; i++) term_keys({"BSpace"});
  ASSERT_TRUE(cursor_at(FIELD_COL)) << term_dump();
  EXPECT_EQ(field(), blanks(FIELD_WIDTH)) << "the visible part is empty";

  term_keys({"BSpace"});
  // At the left edge a backspace only moves the view back to the start of the text: 7 characters
  // and 27 blanks fill the 34 columns. The next one deletes again, leaving 6.
  ASSERT_TRUE(shows(FIELD_ROW, FIELD_COL, FORTY.substr(0, 7) + blanks(27))) << "paged back\n" << term_dump();
  EXPECT_TRUE(cursor_at(FIELD_COL + 7)) << "nothing deleted by the paging key";

  term_keys({"BSpace"});
  ASSERT_TRUE(cursor_at(FIELD_COL + 6));
  EXPECT_EQ(field(), FORTY.substr(0, 6) + blanks(28));
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbox 0\ntext:" + FORTY.substr(0, 6) + "\n");
}

// The terminal type decides which byte curses knows as the backspace key, DEL or ^H; the other one
// arrives as a plain character, and both must delete exactly one letter.
TEST_F(DialogScreen, input_box_takes_backspace_in_every_form_the_terminal_sends) {
  struct {
    const char* term;
    const char* prefix;
    const char* key;
    const char* what;
  } cases[] = {
      {TERM_COLOUR.c_str(), "", "BSpace", "the backspace key code (the terminal's key sends DEL)"},
      {TERM_COLOUR.c_str(), "", "C-h", "^H as a character"},
      {"vt100", "", "C-h", "the backspace key code (the terminal's key sends ^H)"},
      {"vt100", "", "BSpace", "DEL as a character"},
      {TERM_COLOUR.c_str(), "stty erase ^X;", "C-x", "the terminal's own erase character"},
  };
  for (const auto& k : cases) {
    BoxStart s{input_box("abc"), "Enter the file name", k.term};
    s.shell_prefix = k.prefix;
    open(s);
    term_keys({k.key, "Enter"});
    EXPECT_EQ(result(), "inputbox 0\ntext:ab\n") << k.what;
    close_boxes();
  }
}

TEST_F(DialogScreen, input_box_shows_the_end_of_a_long_initial_text) {
  const std::string fifty = FORTY + "0123456789";
  open({input_box(fifty), "Enter the file name"});
  // Of 50 characters the last 33 show, from index 50 - 33 = 17 on. Scrolling affects the view
  // only; the result has the whole text.
  EXPECT_EQ(at(FIELD_ROW, FIELD_COL, FIELD_WIDTH), fifty.substr(50 - 33) + " ") << term_dump();
  TermCursor c = term_cursor();
  EXPECT_TRUE(c.row == FIELD_ROW && c.col == FIELD_COL + FIELD_WIDTH - 1) << "in the field's last column";
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbox 0\ntext:" + fifty + "\n");
}

TEST_F(DialogScreen, input_box_holds_at_most_2048_characters) {
  // An initial text beyond the limit is cut; typing into a full text stores nothing.
  std::string long_init(3000, 'i');
  // Eight distinct letters at indexes 2040 to 2047 mark the end of what is kept: a cut one place
  // too early or too late would show in the last 33 characters.
  long_init.replace(2040, 8, "ABCDEFGH");
  open({{"inputbuf", "Input", "Enter the file name", "8", "40", "0", long_init}, "Enter the file name"});
  EXPECT_EQ(at(FIELD_ROW, FIELD_COL, 33), std::string(25, 'i') + "ABCDEFGH") << term_dump();
  term_type("xyz");
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbuf 0\ntext:" + long_init.substr(0, 2048) + "\n");
  close_boxes();

  open({input_box(std::string(2040, 'a')), "Enter the file name"});
  // 2040 + 10 would make 2050: b to i fill the last 8 places, and j and k are dropped.
  term_type("bcdefghijk");
  term_keys({"Enter"});
  EXPECT_EQ(result(), "inputbox 0\ntext:" + std::string(2040, 'a') + "bcdefghi\n");
}
