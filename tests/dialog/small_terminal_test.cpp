// Boxes on a terminal too small for them, or with sizes no box can have:
// nothing crashes, a box that cannot be made answers escape and draws nothing.
#include "tests/dialog/screen_fixture.h"

// Runs the test driver in a private terminal once per table row and compares its result file with
// the expected report. The first test uses sizes that cannot be drawn, from one row too many (20
// on a 19-row terminal) to zero and negative, and expects -1 and a blank screen. The second uses
// boxes that just fit or prompts too long for their box, and answers them with keys.
TEST_F(DialogScreen, box_larger_than_the_terminal_answers_escape_without_drawing) {
  std::string help = file("help.txt", "some help\n");
  struct {
    std::vector<std::string> args;
    int cols, rows;
    const char* report;
  } cases[] = {
      {{"msgbox", "Error", "File open Error", "6", "50", "1"}, 30, 10, "msgbox -1\n"},
      {{"msgbox", "Message", "Querying", "3", "50", "0"}, 30, 10, "msgbox -1\n"},
      {{"yesno", "Quit Dialog", " Do you want to quit ?", "6", "40"}, 30, 10, "yesno -1\n"},
      {{"inputbox", "Input", "Name", "8", "40", "0", "ini"}, 30, 10, "inputbox -1\ntext:ini\n"},
      {{"textbox", "Help", help, "20", "70"}, 30, 10, "textbox -1\n"},
      {{"textbox", "Help", help, "20", "70"}, 80, 19, "textbox -1\n"},
      {{"yesno", "Quit Dialog", "Quit ?", "6", "100"}, 80, 25, "yesno -1\n"},
      {{"textbox", "Help", help, "4", "70"}, 80, 25, "textbox -1\n"},
      {{"textbox", "Help", help, "20", "2"}, 80, 25, "textbox -1\n"},
      {{"msgbox", "Error", "File open Error", "0", "0", "1"}, 80, 25, "msgbox -1\n"},
      {{"msgbox", "Error", "File open Error", "6", "-30", "1"}, 80, 25, "msgbox -1\n"},
  };
  for (const auto& k : cases) {
    std::string what =
        k.args[0] + " " + k.args[3] + "x" + k.args[4] + " on " + std::to_string(k.cols) + "x" + std::to_string(k.rows);
    // The empty wait text is needed because no box will appear; hold keeps the screen up so its
    // cells can still be checked after the result is written.
    open({k.args, "", COLOUR_TERM, k.cols, k.rows, true});
    EXPECT_EQ(result(), k.report) << what;
    // The result file and the screen output arrive by separate routes, so drawing may still be on
    // its way when the report is read.
    ASSERT_TRUE(term_settle());
    for (const auto& row : term_cells())
      for (const auto& cell : row) ASSERT_TRUE(cell.ch == " " && !cell.line_drawing) << what << "\n" << term_dump();
    // A held driver waits for one key before it exits.
    term_keys({"Enter"});
    EXPECT_EQ(term_wait_exit(), 0) << what;
    // Removes the result file too, or the next case would read this one's report.
    close_boxes();
  }
}

TEST_F(DialogScreen, box_filling_the_terminal_or_overflowing_prompt_still_works) {
  std::string help = file("help.txt", "some help\n");
  // At least 3000 characters, more than the 2000 cells of an 80x25 screen.
  std::string flood;
  while (flood.size() < 3000) flood += "overflowing words ";
  struct {
    std::vector<std::string> args;
    int cols, rows;
    const char* shown;
    std::vector<std::string> keys;
    const char* report;
  } cases[] = {
      {{"textbox", "Help", help, "25", "80"}, 80, 25, "some help", {"q"}, "textbox 0\n"},
      {{"yesno", "Quit Dialog", " Do you want to quit ?", "25", "80"}, 80, 25, "quit", {"Tab", "Enter"}, "yesno 1\n"},
      {{"msgbox", "Error", flood, "6", "30", "1"}, 80, 25, "overflowing", {"Enter"}, "msgbox 0\n"},
      {{"inputbox", "Input", flood, "8", "40", "0", "ini"},
       80,
       25,
       "overflowing",
       {"z", "Enter"},
       "inputbox 0\ntext:iniz\n"},
      {{"msgbox", "Error", "File open Error", "6", "30", "1"}, 30, 6, "File open Error", {"x"}, "msgbox 0\n"},
  };
  for (const auto& k : cases) {
    std::string what = k.args[0] + " " + k.args[3] + "x" + k.args[4];
    // Without hold the driver exits by itself after the last box, so the keys only answer the box.
    open({k.args, k.shown, COLOUR_TERM, k.cols, k.rows});
    term_keys(k.keys);
    EXPECT_EQ(result(), k.report) << what;
    EXPECT_EQ(term_wait_exit(), 0) << what;
    close_boxes();
  }
}
