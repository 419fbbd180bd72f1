// Dialog core on the screen: the standard frame, the colour and monochrome
// schemes, the shadow, word wrapping and buttons.
#include "tests/dialog/screen_fixture.h"

namespace {

// The roles of the colour scheme as the terminal shows them.
constexpr Look DIALOG{C_BLACK, C_WHITE, false};
// The lit edge: the frame has this look at the top and left and DIALOG at the right and bottom,
// which makes the box look raised.
constexpr Look BORDER{C_WHITE, C_WHITE, true};
constexpr Look TITLE{C_YELLOW, C_WHITE, true};
constexpr Look SHADOW{C_BLACK, C_BLACK, true};
constexpr Look BUTTON_ACTIVE{C_WHITE, C_BLUE, true};
// Equal to BUTTON_ACTIVE, so on a selected button a look check tells the key from the label but
// not from the brackets. On an unselected button the key is red and stands apart from both.
constexpr Look BUTTON_KEY_ACTIVE{C_WHITE, C_BLUE, true};
constexpr Look BUTTON_LABEL_ACTIVE{C_YELLOW, C_BLUE, true};
constexpr Look BUTTON_INACTIVE{C_BLACK, C_WHITE, false};
constexpr Look BUTTON_KEY_INACTIVE{C_RED, C_WHITE, false};
constexpr Look BUTTON_LABEL_INACTIVE{C_BLACK, C_WHITE, true};

// The quit question of the editor: 6 x 40, centred on 80 x 25 at rows 9 to 14,
// columns 20 to 59.
const std::vector<std::string> QUIT_BOX = {"yesno", "Quit Dialog", " Do you want to quit ?", "6", "40"};

// One expected screen cell. A null ch skips the line_drawing check too, so that field then has no
// effect.
struct CellCase {
  int row;
  int col;
  const char* ch;  // expected character, or nullptr for any
  // Needed beside ch: a horizontal line reads back as the letter q, so the character alone cannot
  // tell a frame from text.
  bool line_drawing;
  Look look;
  const char* what;
};

}  // namespace

// The box is 38 wide inside its frame and the prompt 22 long, its leading blank included, so it
// starts (38 - 22) / 2 = 8 columns from the box edge, at 20 + 8 = 28.
TEST_F(DialogScreen, quit_question_starts_at_column_8_in_the_colour_scheme_with_a_shadow) {
  open({QUIT_BOX, "Do you want to quit"});
  EXPECT_EQ(at(10, 28, 22), " Do you want to quit ?") << term_dump();
  EXPECT_EQ(at(9, 33, 13), " Quit Dialog ") << term_dump();
  EXPECT_EQ(at(13, 30, 21), "< Yes >      <  No  >") << term_dump();
  TermCursor c = term_cursor();
  EXPECT_EQ(c.row, 13);
  EXPECT_EQ(c.col, 31) << "cursor just inside the selected Yes button";

  const CellCase cases[] = {
      {9, 20, "l", true, BORDER, "upper-left corner"},
      {9, 21, "q", true, BORDER, "top edge"},
      {10, 20, "x", true, BORDER, "left edge"},
      {14, 20, "m", true, BORDER, "lower-left corner"},
      {9, 59, "k", true, DIALOG, "upper-right corner"},
      {10, 59, "x", true, DIALOG, "right edge"},
      {14, 21, "q", true, DIALOG, "bottom edge"},
      {14, 59, "j", true, DIALOG, "lower-right corner"},
      {10, 29, "D", false, DIALOG, "prompt"},
      {11, 40, " ", false, DIALOG, "box body"},
      {9, 34, "Q", false, TITLE, "title"},
      {9, 33, " ", false, TITLE, "title's leading blank"},
      {12, 20, "t", true, BORDER, "separator's left tee"},
      {12, 40, "q", true, BORDER, "separator line"},
      {12, 59, "u", true, DIALOG, "separator's right tee"},
      {13, 30, "<", false, BUTTON_ACTIVE, "selected button's bracket"},
      {13, 32, "Y", false, BUTTON_KEY_ACTIVE, "selected button's key"},
      {13, 33, "e", false, BUTTON_LABEL_ACTIVE, "selected button's label"},
      {13, 36, ">", false, BUTTON_ACTIVE, "selected button's right bracket"},
      {13, 43, "<", false, BUTTON_INACTIVE, "other button's bracket"},
      {13, 44, " ", false, BUTTON_LABEL_INACTIVE, "other button's leading blank"},
      {13, 46, "N", false, BUTTON_KEY_INACTIVE, "other button's key"},
      {13, 47, "o", false, BUTTON_LABEL_INACTIVE, "other button's label"},
      {13, 50, ">", false, BUTTON_INACTIVE, "other button's right bracket"},
      {15, 22, nullptr, false, SHADOW, "shadow under the box, two columns in"},
      {15, 61, nullptr, false, SHADOW, "shadow's corner"},
      {10, 60, nullptr, false, SHADOW, "shadow beside the box, one row down"},
      {14, 61, nullptr, false, SHADOW, "shadow beside the box, second column"},
  };
  auto cells = term_cells();
  for (const auto& k : cases) {
    const TermCell& cell = cells[static_cast<size_t>(k.row)][static_cast<size_t>(k.col)];
    if (k.ch != nullptr) {
      EXPECT_EQ(cell.ch, k.ch) << k.what;
      EXPECT_EQ(cell.line_drawing, k.line_drawing) << k.what;
    }
    EXPECT_EQ(look_of(cell), k.look) << k.what;
  }
  // The screen around the box and its shadow keeps the screen's blue.
  const std::pair<int, int> screen_cells[] = {{0, 0}, {9, 60}, {15, 21}, {16, 22}, {9, 19}, {24, 79}};
  // Four of these cells lie right beside the box or its shadow, which takes row 15 from column 22
  // to 61 and columns 60 and 61 from row 10 on. (9,60) and (15,21) would turn black if the shadow
  // were not offset, and (16,22) if it were deeper.
  for (auto [row, col] : screen_cells)
    EXPECT_EQ(cells[static_cast<size_t>(row)][static_cast<size_t>(col)].bg, C_BLUE)
        << "screen at " << row << "," << col;

  term_keys({"Enter"});
  EXPECT_EQ(result(), "yesno 0\n");
}

// A vt100 has no colours, so the roles must be told apart by bold and reverse alone: the selected
// button is in reverse, bracket and key alike, and the key of the other one is bold.
TEST_F(DialogScreen, monochrome_terminal_uses_attributes_only_and_draws_no_shadow) {
  open({QUIT_BOX, "Do you want to quit", "vt100"});
  EXPECT_EQ(at(10, 28, 22), " Do you want to quit ?") << term_dump();
  auto cells = term_cells();
  for (size_t row = 0; row < cells.size(); row++)
    for (size_t col = 0; col < cells[row].size(); col++) {
      // Here -1 means that no colour is set. ASSERT ends the test at the first coloured cell
      // rather than reporting up to 80 x 25 = 2000 of them.
      const TermCell& c = cells[row][col];
      ASSERT_TRUE(c.fg == -1 && c.bg == -1) << "colour at " << row << "," << col;
    }
  struct MonoCase {
    int row, col;
    bool bold, reverse;
    const char* what;
  } cases[] = {
      {9, 34, true, false, "title in bold"},
      {10, 29, false, false, "prompt in normal"},
      {9, 20, false, false, "border in normal"},
      {13, 30, false, true, "selected button in reverse"},
      {13, 32, false, true, "selected button's key in reverse"},
      {13, 46, true, false, "other button's key in bold"},
      {13, 47, false, false, "other button's label in normal"},
      {15, 22, false, false, "no shadow under the box"},
      {10, 60, false, false, "no shadow beside the box"},
      {15, 61, false, false, "no shadow's corner"},
  };
  for (const auto& k : cases) {
    const TermCell& c = cells[static_cast<size_t>(k.row)][static_cast<size_t>(k.col)];
    EXPECT_EQ(c.bold, k.bold) << k.what;
    EXPECT_EQ(c.reverse, k.reverse) << k.what;
  }
  EXPECT_EQ(at(15, 20, 44), std::string(44, ' ')) << "nothing under the box";
  EXPECT_TRUE(cells[9][20].line_drawing) << "corners are line-drawing characters";
  term_keys({"Escape"});
  EXPECT_EQ(result(), "yesno -1\n");
}

// The 40-wide box leaves a title 38 columns. With a blank on either side, a title of that length
// fills all 40 and covers both corners, so row 9 starts with a blank instead of l. The 41
// characters of the second case lose their last three and look the same.
TEST_F(DialogScreen, title_is_cut_to_width_minus_two_and_then_starts_at_column_0) {
  // Message box 6 x 40 at rows 9 to 14, columns 20 to 59.
  struct {
    std::string title;
    std::string shown;  // row 9 from column 20, 40 columns
  } cases[] = {
      {std::string(38, 'T'), " " + std::string(38, 'T') + " "},
      {std::string(38, 'T') + "cut", " " + std::string(38, 'T') + " "},
      {"Error", "l" + std::string(15, 'q') + " Error " + std::string(16, 'q') + "k"},
  };
  for (const auto& k : cases) {
    open({{"msgbox", k.title, "File open Error", "6", "40", "1"}, "File open Error"});
    EXPECT_EQ(at(9, 20, 40), k.shown) << k.title << "\n" << term_dump();
    EXPECT_EQ(at(9, 19, 1), " ") << "nothing left of the box";
    // Column 20 shows which of the two was drawn there: the frame's corner for the short title,
    // the title's leading blank for the long ones.
    EXPECT_EQ(look_of(term_cells()[9][20]), k.title == "Error" ? BORDER : TITLE) << k.title;
    term_keys({"Enter"});
    EXPECT_EQ(result(), "msgbox 0\n");
    close_boxes();
  }
}

// The prompt is centred if it fits in width - 2x: 22 characters against 38 - 6 = 32 begin at (38 -
// 22) / 2 = 8. Longer text starts at x and may run up to column width - 1: in the third case 3 +
// 37 = 40 just fits.
TEST_F(DialogScreen, autowrap_centres_short_text_and_wraps_long_text_at_the_margin) {
  // The driver writes on the standard screen from row Y.
  struct {
    std::string prompt;
    int width, y, x;
    // In the fourth case the full stop and its two blanks end at column 28, so the A would still
    // fit in column 29, yet it moves down with the word after it. The first row listed there ends
    // in three blanks to prove that column 29 is empty.
    std::vector<std::string> rows;  // from row y, column 0, each as long as given
    int cursor_row;
    const char* what;
  } cases[] = {
      {" Do you want to quit ?",
       38,
       1,
       3,
       {"         Do you want to quit ?"},
       1,
       "fits in width - 2x: centred, from column 8"},
      {"Save\nprofile failed",
       40,
       5,
       3,
       {"          Save profile failed"},
       5,
       "a line feed is a blank in one flowing text"},
      {"The download has failed.  A cable may be loose.",
       40,
       2,
       3,
       {"   The download has failed.  A cable may", "   be loose."},
       3,
       "two columns after a full stop; later lines start at the margin"},
      {"The download has failed.  A cable may be loose.",
       30,
       2,
       3,
       {"   The download has failed.   ", "   A cable may be loose."},
       3,
       "a short word after a full stop goes down with the word that does not fit"},
      {"Reading   the   profile from the keyboard took too long",
       30,
       4,
       2,
       {"  Reading  the  profile from", "  the keyboard took too long"},
       5,
       "two or more blanks always count as two"},
  };
  for (const auto& k : cases) {
    open({{"autowrap", k.prompt, std::to_string(k.width), std::to_string(k.y), std::to_string(k.x)},
          "",
          COLOUR_TERM,
          80,
          25,
          true});
    std::string report = result();
    ASSERT_NE(report, "") << k.what;
    // Each row is compared with one more column, which must be blank, so text running on past the
    // expected end is noticed.
    for (size_t i = 0; i < k.rows.size(); i++)
      EXPECT_EQ(at(k.y + static_cast<int>(i), 0, static_cast<int>(k.rows[i].size()) + 1), k.rows[i] + " ")
          << k.what << "\n"
          << term_dump();
    EXPECT_EQ(at(k.y + static_cast<int>(k.rows.size()), 0, 80), std::string(80, ' ')) << k.what;
    // Only the row is checked; the comma keeps row 1 from matching 10 or more.
    EXPECT_NE(report.find("cursor:" + std::to_string(k.cursor_row) + ","), std::string::npos)
        << k.what << ": " << report;
    close_boxes();
  }
}

// The label is drawn with its own blanks between the brackets, and its first letter is the key:
// after two leading blanks it stands at 10 + 1 + 2 = 13, after the single one of Cancel at 12.
TEST_F(DialogScreen, button_shows_its_key_letter_apart_and_leaves_the_cursor_on_it) {
  struct {
    std::string label;
    int selected;
    std::string shown;
    int key_col;
    Look bracket, key, label_look;
  } cases[] = {
      {"  No  ", 0, "<  No  >", 13, BUTTON_INACTIVE, BUTTON_KEY_INACTIVE, BUTTON_LABEL_INACTIVE},
      {" Cancel ", 1, "< Cancel >", 12, BUTTON_ACTIVE, BUTTON_KEY_ACTIVE, BUTTON_LABEL_ACTIVE},
      {"  Ok  ", 1, "<  Ok  >", 13, BUTTON_ACTIVE, BUTTON_KEY_ACTIVE, BUTTON_LABEL_ACTIVE},
  };
  for (const auto& k : cases) {
    open({{"button", k.label, "3", "10", std::to_string(k.selected)}, "", COLOUR_TERM, 80, 25, true});
    std::string report = result();
    EXPECT_EQ(at(3, 10, static_cast<int>(k.shown.size())), k.shown) << k.label;
    EXPECT_NE(report.find("cursor:3," + std::to_string(k.key_col) + "\n"), std::string::npos)
        << k.label << ": " << report;
    auto cells = term_cells();
    EXPECT_EQ(look_of(cells[3][10]), k.bracket) << k.label;
    EXPECT_EQ(look_of(cells[3][11]), k.label_look) << k.label << " leading blank";
    EXPECT_EQ(look_of(cells[3][static_cast<size_t>(k.key_col)]), k.key) << k.label;
    EXPECT_EQ(look_of(cells[3][static_cast<size_t>(k.key_col + 1)]), k.label_look) << k.label;
    // The right bracket: the button starts at column 10, so its last column is 10 + size - 1,
    // which is 17 for an 8-wide one.
    EXPECT_EQ(look_of(cells[3][static_cast<size_t>(9 + k.shown.size())]), k.bracket) << k.label;
    close_boxes();
  }
}

TEST_F(DialogScreen, escape_arrives_at_once_as_one_key) {
  open({QUIT_BOX, "Do you want to quit"});
  // Taken after the box has been opened, so that its start does not count; sending the key and
  // fetching the result do, within the same 500 ms.
  auto start = std::chrono::steady_clock::now();
  term_keys({"Escape"});
  EXPECT_EQ(result(), "yesno -1\n");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The curses default waits a whole second for more bytes after an escape.
  EXPECT_LT(took.count(), 500) << "escape was held back";
}
