// The editor's main screen, its command loop and its way out, as a user
// meets them in an 80x25 terminal.

#include "editor_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace {

using MainScreen = EditorScreen;

TEST_F(MainScreen, startup_shows_title_every_label_and_the_startup_msr_texts) {
  start();
  const std::vector<std::string> s = term_screen();
  EXPECT_EQ(s[0].substr(13, 56), "ORV Compact VELDA Keyboard Configuration Utility(1.1.33)");
  // The 32 PF labels stand in two columns, sixteen rows each: row k holds field k on the left and
  // field k + 16 on the right, so row 16 pairs "(16)PF16:" with "(32)PF32:".
  for (int k = 1; k <= 16; ++k) {
    const std::string left = "(" + std::to_string(k) + ")PF" + std::to_string(k) + ":";
    const std::string right = "(" + std::to_string(k + 16) + ")PF" + std::to_string(k + 16) + ":";
    // Comparing the whole trimmed half, not just its start, also proves that no key text follows
    // the label in a new profile. The left half is columns 1 to 40, the right one 41 to 78, which
    // leaves out the border at 79.
    EXPECT_EQ(trim_right(s[k].substr(1, 40)), left) << "row " << k << "\n" << term_dump();
    EXPECT_EQ(trim_right(s[k].substr(41, 38)), right) << "row " << k << "\n" << term_dump();
  }
  struct Row {
    int row, col;
    std::string text;
  };
  const Row rows[] = {
      {17, 1, "(33)MSR T1 Head: Shift 5 ^5 ^Shift"},
      {17, 41, "(34)MSR T1 Tail: Shift / ^/ ^Shift .."},
      {18, 1, "(35)MSR T2 Head: ; ^;"},
      {18, 41, "(36)MSR T2 Tail: Shift / ^/ ^Shift .."},
      {19, 1, "(37)MSR T3 Head: Shift ; ^; ^Shift"},
      {19, 41, "(38)MSR T3 Tail: Shift / ^/ ^Shift .."},
      {20, 1, "(39)Key to Key Delay:0"},
      {22, 1, "Status:"},
      {23, 1, "H:Help Command: P,E,G,D,L,S,Q,W,C,R,X    Edit File: New File"},
  };
  for (const Row& r : rows) {
    // A left-hand field on rows 17 to 20 is cut at column 41 so that its neighbour's text stays
    // out of the comparison. The right-hand fields and the status and command lines run on to
    // column 78.
    const int end = r.col < 41 && r.row < 21 ? 41 : 79;
    EXPECT_EQ(trim_right(s[r.row].substr(r.col, end - r.col)), r.text) << term_dump();
  }

  // Labels in reverse video, the keys behind them and the title not; the
  // command line's texts in reverse video, the boxes drawn with lines.
  const auto cells = term_cells();
  EXPECT_TRUE(cells[1][1].reverse);
  EXPECT_TRUE(cells[16][49].reverse);  // ":" of "(32)PF32:"
  EXPECT_TRUE(cells[17][1].reverse);
  // "(33)MSR T1 Head:" is 16 characters from column 1, so it ends at column 16; after a blank, the
  // keys begin at column 18.
  EXPECT_FALSE(cells[17][18].reverse);  // "Shift" of the head's keys
  EXPECT_TRUE(cells[20][22].reverse);   // the delay's value
  EXPECT_FALSE(cells[0][13].reverse);
  EXPECT_TRUE(cells[22][1].reverse);
  EXPECT_TRUE(cells[23][1].reverse);
  EXPECT_TRUE(cells[23][53].reverse);  // "New File"
  // The four corners, the left end of the line above the status row, and one cell of the left
  // side. Naming std::pair in the first element is enough for the braced list to get its type.
  for (auto [r, c] : {std::pair{0, 0}, {0, 79}, {21, 0}, {24, 0}, {24, 79}, {5, 0}})
    EXPECT_TRUE(cells[r][c].line_drawing) << r << "," << c;
}

TEST_F(MainScreen, every_command_letter_announces_its_command_in_either_case) {
  start();
  struct Letter {
    const char* key;
    const char* status;
  };
  // H and X are not in the table because they open their box at once and announce nothing. P
  // stands in it twice, in both cases, the second time after other commands have replaced its
  // status.
  const Letter letters[] = {
      {"p", "Program key settings -- Press Enter to input field number"},
      {"E", "Erase key settings"},
      {"s", "Save Configuration File -- Press Enter to input configuration filename"},
      {"L", "Load Configuration File -- Press Enter to input configuration filename"},
      {"g", "Group keys -- Press Enter to input field number"},
      {"D", "De-group keys -- Press Enter to input field number"},
      {"q", "Query Keyboard -- Press Enter to start"},
      {"W", "Download configuration file to keyboard -- Press Enter to start"},
      {"r", "Upload configuration file from keyboard -- Press Enter to start"},
      {"C", "CodeUpdate -- Press Enter to update filename"},
      {"P", "Program key settings -- Press Enter to input field number"},
      {"z", "Illegal Command"},
      {"1", "Illegal Command"},
      {"Up", "Illegal Command"},
      {"C-c", "Illegal Command"},  // a key, not the end of the editor
      {"C-z", "Illegal Command"},
  };
  for (const Letter& l : letters) {
    // No Enter follows the letter, so the command is announced but not begun, and the next key
    // still reaches the main screen.
    press({l.key});
    EXPECT_EQ(status_text(), l.status) << "key " << l.key << "\n" << term_dump();
  }
}

TEST_F(MainScreen, enter_runs_the_pending_command_again_and_nothing_without_one) {
  start();
  const std::vector<std::string> before = term_screen();
  press({"Enter"});
  // The whole screen is compared, so a box, a status text or any other visible effect of the Enter
  // would fail here.
  EXPECT_EQ(term_screen(), before) << term_dump();

  run("p");
  ASSERT_TRUE(shows("Please input the field number"));
  press({"Escape"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_FALSE(on_screen("Please input the field number"));
  press({"Enter"});
  EXPECT_TRUE(shows("Please input the field number"));
  // The box has to be closed first, or the next keys would go to it and not to the main screen.
  press({"Escape"});

  // An illegal key forgets the pending command: Enter then does nothing.
  press({"z", "Enter"});
  EXPECT_EQ(status_text(), "Illegal Command");
  EXPECT_FALSE(on_screen("Please input"));
}

TEST_F(MainScreen, help_and_exit_keys_leave_the_pending_command_alone) {
  start();
  press({"w", "x"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  press({"n"});
  press({"h"});
  ASSERT_TRUE(shows("Display Help Dialog of instruction - this Dialog"));
  // This q closes the help and must not count as the Query command. If it did, the status below
  // would read "Query Keyboard -- Press Enter to start".
  press({"q"});
  EXPECT_EQ(status_text(), "Download configuration file to keyboard -- Press Enter to start");
  // The status text alone could be a leftover; the download's own warning shows that the command
  // behind it is still pending. The warning is left unanswered, so nothing is confirmed.
  press({"Enter"});
  EXPECT_TRUE(shows("Keyboard configuration file will be overwritten !"));
}

TEST_F(MainScreen, exit_without_changes_asks_only_whether_to_quit) {
  start();
  press({"x"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  EXPECT_FALSE(on_screen("Save changes"));
  press({"n"});
  ASSERT_TRUE(shows("Edit File:"));
  // Asking a second time shows that a declined exit does not itself count as a change to save.
  press({"x"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  EXPECT_FALSE(on_screen("Save changes"));
  press({"y"});
  EXPECT_EQ(exit_status(), 0);
  // "log" was created empty.
  struct stat st {};
  ASSERT_EQ(stat(path("log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(MainScreen, exit_with_changes_saves_under_the_name_as_typed) {
  start();
  // Field 33 has keys from the start, the "Shift 5 ^5 ^Shift" of the startup screen, so erasing it
  // is a real change.
  run_with("e", "33", "Please input the field number");
  ASSERT_TRUE(shows("Are you sure to erase"));
  press({"y"});
  press({"x"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  press({"y"});
  ASSERT_TRUE(shows("Please input the filename"));
  answer("quit.cfg");
  ASSERT_TRUE(shows("Save profile Completed"));
  press({"Enter"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  // Declining to quit keeps the editor up, so that the file name and its attribute can be read
  // after the save.
  press({"n"});
  // Saved: the name as typed, in the normal attribute (nothing unsaved).
  EXPECT_EQ(file_text(), "quit.cfg");
  EXPECT_FALSE(term_cells()[COMMAND_ROW][FILE_COL].bold);
  const std::string saved = read_file(path("quit.cfg"));
  // The size is asserted first because the next check indexes the string at 1040. PF1's keys are
  // read at byte 16 of a profile in the signal tests; field 33 comes 32 fields later, and 16 + 32
  // * 32 = 1040.
  ASSERT_EQ(saved.size(), 1280u);
  EXPECT_EQ(saved[1040], 0) << "field 33 was erased before the save";
  // Nothing unsaved now: only the quit question.
  EXPECT_EQ(quit(), 0);
}

TEST_F(MainScreen, a_long_file_name_shows_its_end_behind_a_mark_and_a_blank_before_the_border) {
  start();
  // The name stands from column 52; column 78 stays blank before the border.
  const std::string fits(26, 'a');
  const std::string longer = std::string(27, 'b');
  const std::string longest = std::string(60, 'c') + "-shop12.cfg";
  struct Case {
    std::string typed;
    std::string shown;
  };
  // Columns 52 to 77 hold 26 characters. A name of 26 fits whole; one of 27 becomes "..." and its
  // last 23, again 26 in all. The 71 characters of the longest keep twelve c's before
  // "-shop12.cfg".
  const Case cases[] = {
      {fits, fits},
      {longer, "..." + longer.substr(longer.size() - 23)},
      {longest, "..." + longest.substr(longest.size() - 23)},
  };
  for (const Case& c : cases) {
    // Each save leaves nothing unsaved, so every round needs a new edit; without it X would go
    // straight to the quit question and no filename would be asked for.
    program(1, {"a"});
    press({"x"});
    ASSERT_TRUE(shows("Save changes to configuration file ?"));
    press({"y"});
    ASSERT_TRUE(shows("Please input the filename"));
    answer(c.typed);
    ASSERT_TRUE(shows("Save profile Completed")) << c.typed;
    press({"Enter"});
    ASSERT_TRUE(shows(" Do you want to quit ?"));
    press({"n"});
    // The box must be off the screen before the command line is read.
    ASSERT_TRUE(gone(" Do you want to quit ?"));
    EXPECT_EQ(file_text(), c.shown) << c.typed;
    const std::string line = row(COMMAND_ROW);
    EXPECT_EQ(line.substr(FILE_COL, c.shown.size()), c.shown) << c.typed;
    EXPECT_EQ(line[78], ' ') << c.typed << ": a blank before the border\n" << line;
  }
}

TEST_F(MainScreen, exit_with_changes_keeps_running_when_the_save_is_cancelled_or_fails) {
  start();
  run_with("e", "1", "Please input the field number");
  press({"y"});
  press({"x", "y"});
  ASSERT_TRUE(shows("Please input the filename"));
  // Cancelling the filename cancels the exit as well: the main screen returns, without a quit
  // question that could lose the edit.
  press({"Escape"});
  ASSERT_TRUE(shows("Edit File:"));

  press({"x", "y"});
  ASSERT_TRUE(shows("Please input the filename"));
  // The directory does not exist, so the file cannot be opened for writing. After the error is
  // dismissed the editor is back at its main screen, as after a cancel.
  answer("no-such-dir/x.cfg");
  ASSERT_TRUE(shows("File open Error"));
  press({"Enter"});
  ASSERT_TRUE(shows("Edit File:"));

  // Still unsaved: the question comes again, and No goes on to quit.
  EXPECT_EQ(quit_without_saving(), 0);
}

TEST_F(MainScreen, a_terminal_smaller_than_80x25_is_told_the_size_needed) {
  // Each size misses the minimum by one in a single dimension, so both limits are tested
  // separately.
  for (auto [cols, rows] : {std::pair{79, 25}, {80, 24}}) {
    // A shell stays on after the editor so that its message stays on screen.
    const std::string cmd = "cd " + term_quote(dir) + " && " + term_quote(CVELDACF_PATH) +
                            " -link sim:clock=virtual; echo \"status $?\"; sleep 30";
    // The command is quoted a second time: the inner quotes protect the folder and the program's
    // path, the outer ones hand the whole line to sh -c as one argument.
    ASSERT_TRUE(term_start("sh -c " + term_quote(cmd), cols, rows));
    // The shell prints the status only after the editor has ended, so by then its message has been
    // written too.
    EXPECT_TRUE(shows("status 1")) << cols << "x" << rows;
    EXPECT_TRUE(on_screen("CVELDACF needs a terminal of at least 80x25; this one is " + std::to_string(cols) + "x" +
                          std::to_string(rows) + "."));
  }
}

TEST_F(MainScreen, arguments_other_than_link_are_refused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-v"}, "unknown argument \"-v\""},
      {{"-link"}, "-link needs a link name"},
      {{"-link", "nosuch"}, "unknown link \"nosuch\""},
      {{"-link", "sim:bogus"}, "unknown option \"bogus\""},
  };
  for (const Case& c : cases) {
    // These runs go through run_process, not the test terminal, and the message is looked for in
    // the error output. A search is used because other text may surround it.
    const ProcessResult r = run_process(CVELDACF_PATH, c.args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
}

TEST_F(MainScreen, a_log_that_is_a_symbolic_link_is_not_followed) {
  write_file(path("precious"), "keep me");
  // The link is made before the editor starts, so the editor finds it where its log belongs. Its
  // relative target resolves in the link's own folder.
  ASSERT_EQ(symlink("precious", path("log").c_str()), 0);
  start();
  EXPECT_EQ(quit(), 0);
  // Both emptying the file and appending to it through the link would change this text.
  EXPECT_EQ(read_file(path("precious")), "keep me");
}

}  // namespace
