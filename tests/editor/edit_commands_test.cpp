// The editing, file and help commands of the editor, in a terminal.

#include "editor_fixture.h"

#include <filesystem>

namespace {

using EditCommands = EditorScreen;

TEST_F(EditCommands, field_numbers_outside_1_to_39_are_refused) {
  start();
  // 0 and 40 are the nearest values outside the range, "1a" has a valid number in front, and the
  // twenty nines do not fit in 64 bits, so an overflow must not wrap round to a valid field.
  for (const char* typed : {"0", "40", "1a", "", "-1", "99999999999999999999"}) {
    run_with("p", typed, "Please input the field number");
    EXPECT_TRUE(shows("Illegal number or input")) << "\"" << typed << "\"";
    press({"Enter"});
    ASSERT_TRUE(shows("Edit File:"));
  }
  // Erase takes its field number through the same prompt, so its upper limit is checked as well.
  run_with("e", "40", "Please input the field number");
  EXPECT_TRUE(shows("Illegal number or input"));
  press({"Enter"});
}

TEST_F(EditCommands, erase_asks_and_clears_only_the_field) {
  start();
  // Fields 3 and 4 are grouped first so that a sequence programmed into 3 also appears in 4. That
  // gives the erase below a partner it could wrongly clear.
  run_with("g", "3 4", "Please input the PF Key, like 1 17");
  press({"Enter"});
  program(3, {"x"});
  EXPECT_TRUE(becomes([&] { return pf_text(4); }, " X ^X"));

  run_with("e", "3", "Please input the field number");
  ASSERT_TRUE(shows("Are you sure to erase PF3"));
  press({"n"});
  EXPECT_TRUE(becomes([&] { return pf_text(3); }, " X ^X"));
  // After the answer n, Enter alone brings the number prompt back without another e: the command
  // is still pending.
  press({"Enter"});
  ASSERT_TRUE(shows("Please input the field number"));
  answer("3");
  ASSERT_TRUE(shows("Are you sure to erase PF3"));
  press({"y"});
  EXPECT_TRUE(becomes([&] { return pf_text(3); }, ""));
  // Erasing differs here from typing and deleting in the capture box, which change both keys of a
  // grouped pair.
  EXPECT_TRUE(becomes([&] { return pf_text(4); }, " X ^X")) << "the partner keeps its sequence";

  run_with("e", "39", "Please input the field number");
  ASSERT_TRUE(shows("Are you sure to erase Sending Delay"));
  press({"y"});
  // Field 39 holds a number, not a key sequence, so when erased it reads 0 where the other fields
  // turn blank.
  EXPECT_TRUE(on_screen("(39)Key to Key Delay:0"));
}

TEST_F(EditCommands, group_and_degroup_mark_the_labels_and_refuse_what_does_not_fit) {
  start();
  struct Step {
    const char* letter;
    const char* pair;
    const char* message;
  };
  // The steps build on each other, so their order matters. "2 1" is refused because 1 is still
  // grouped with 17, and "2 3" cannot be degrouped before it has been grouped. "17 1" undoes "1
  // 17", so the order within a pair does not count. The last pair has a comma in place of the
  // blank and stays grouped for the label checks.
  const Step steps[] = {
      {"g", "16 17", "Illegal input or PF KEY"},
      {"g", "1 3", "Illegal input or PF KEY"},
      {"g", "1,a", "Illegal input or PF KEY"},
      {"g", "1 17", "Key Grouping PF_1 and PF_17"},
      {"g", "2 1", "PF Key Grouping by another PF Key"},
      {"d", "2 3", "No PF Key Grouping Active"},
      {"d", "17 1", "Disable Key Grouping PF_1 and PF_17"},
      {"g", "2,3", "Key Grouping PF_2 and PF_3"},
  };
  for (const Step& st : steps) {
    run_with(st.letter, st.pair, "Please input the PF Key, like 1 17");
    EXPECT_TRUE(shows(st.message)) << st.letter << " " << st.pair;
    press({"Enter"});
    ASSERT_TRUE(shows("Edit File:"));
  }
  // Grouped labels in the title attribute, the others in reverse video.
  const auto cells = term_cells();
  // Rows 2 and 3 carry the pair the last step grouped; row 1 shows that degrouping gave its label
  // the reverse video back. The first entry names the tuple type, from which the plain braces
  // after it take theirs.
  for (auto [r, c, grouped] : {std::tuple{1, 1, false}, {2, 1, true}, {3, 1, true}, {1, 41, false}, {4, 1, false}}) {
    const TermCell& cell = cells[r][c];
    EXPECT_EQ(cell.reverse, !grouped) << r << "," << c;
    if (grouped) {
      EXPECT_TRUE(cell.bold && cell.fg == C_YELLOW && cell.bg == C_WHITE) << r << "," << c;
    }
  }
}

TEST_F(EditCommands, the_delay_takes_0_to_255_and_is_a_change) {
  start();
  struct Case {
    const char* typed;
    const char* message;  // "" when taken
  };
  // 255 has to come first: the later inputs are refused and must leave it in place. "00300" is
  // read as decimal 300; taken as octal it would be 192 and pass. A minus sign or an empty input
  // counts as no number at all, not as one out of range.
  const Case cases[] = {
      {"255", ""},
      {"256", "Illegal value : Acceptable range 0-255"},
      {"00300", "Illegal value : Acceptable range 0-255"},
      {"-5", "Illegal number"},
      {"", "Illegal number"},
  };
  for (const Case& c : cases) {
    run_with("p", "39", "Please input the field number");
    ASSERT_TRUE(shows("Please input the key to key delay 0-255"));
    answer(c.typed);
    if (*c.message) {
      EXPECT_TRUE(shows(c.message)) << c.typed;
      press({"Enter"});
      ASSERT_TRUE(gone(c.message));
    } else {
      EXPECT_TRUE(becomes([&] { return status_text(); }, "Save key to key Delay to 255 ms"));
    }
    // This runs for refused inputs too, where it proves that the old delay of 255 was not touched.
    EXPECT_EQ(trim_right(row(20).substr(1, 40)), "(39)Key to Key Delay:255") << c.typed;
  }
  // The delay is the one thing changed in this test, so the question on leaving can come from
  // nothing else.
  press({"x"});
  EXPECT_TRUE(shows("Save changes to configuration file ?"));
  press({"Escape", "Escape"});
}

TEST_F(EditCommands, save_and_load_round_trip_with_the_recorded_name) {
  start();
  program(7, {"k"});
  run("s");
  ASSERT_TRUE(shows("Please input the filename"));
  EXPECT_TRUE(shows_folder_prefix()) << "the box starts with the current directory\n" << term_dump();
  answer("prof.cfg");
  ASSERT_TRUE(shows("Save profile Completed"));
  press({"Enter"});
  // The whole absolute name is kept; the command line shows its end.
  const std::string recorded = dir + "/prof.cfg";
  // The field is 26 characters wide, so a longer name is shown as three dots and its last 23
  // characters.
  EXPECT_EQ(file_text(), recorded.size() > 26 ? "..." + recorded.substr(recorded.size() - 23) : recorded);
  EXPECT_FALSE(term_cells()[COMMAND_ROW][FILE_COL].bold);
  const std::string saved = read_file(path("prof.cfg"));
  ASSERT_EQ(saved.size(), 1280u);
  // The key is stored as a press and a release, the release being the same code with the top bit
  // set: 0x26 | 0x80 = 0xA6.
  EXPECT_EQ(saved.substr(slot_pos(7), 2), bytes({0x26, 0xA6}));

  // Erasing the field makes the image differ from the file, so the load must ask first, and the K
  // seen afterwards can only have come from the file.
  run_with("e", "7", "Please input the field number");
  press({"y"});
  EXPECT_TRUE(term_cells()[COMMAND_ROW][FILE_COL].bold) << "changed since the save";
  run("l");
  ASSERT_TRUE(shows("Current profile modified, do you want to give up"));
  press({"y"});
  ASSERT_TRUE(shows("Please input the filename"));
  answer("prof.cfg");
  ASSERT_TRUE(shows("Load file completed"));
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(7); }, " K ^K"));
  EXPECT_FALSE(term_cells()[COMMAND_ROW][FILE_COL].bold);
}

TEST_F(EditCommands, a_refused_load_leaves_image_name_and_changes_alone) {
  start();
  // The three files fail at different points: bad.cfg has the right size but one flipped bit,
  // short.cfg is one byte under 1280, and none.cfg does not exist.
  std::string bad = profile_image({{1, {0x1F, 0x9F}}});
  bad[0] ^= 1;
  write_file(path("bad.cfg"), bad);
  write_file(path("short.cfg"), std::string(1279, '\0'));
  save("good.cfg");
  // This comes after the save, so a recorded name and an unsaved change are both there to be lost
  // by a refused load.
  program(8, {"m"});
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{"bad.cfg", "Illegal Configuration File"}, Case{"short.cfg", "File I/O Error"},
                        Case{"none.cfg", "File open error"}}) {
    run("l");
    ASSERT_TRUE(shows("Current profile modified"));
    press({"y"});
    answer(c.name);
    EXPECT_TRUE(shows(c.message)) << c.name;
    press({"Enter"});
    // bad.cfg holds a sequence in field 1, so an empty field shows that nothing of the refused
    // image was copied in.
    EXPECT_TRUE(becomes([&] { return pf_text(1); }, "")) << c.name;
    EXPECT_TRUE(becomes([&] { return pf_text(8); }, " M ^M")) << c.name;
    EXPECT_NE(file_text().find("good.cfg"), std::string::npos) << c.name;
    EXPECT_TRUE(term_cells()[COMMAND_ROW][FILE_COL].bold) << c.name << ": still changed";
  }
}

TEST_F(EditCommands, help_opens_and_closes_and_a_missing_help_file_keeps_the_image) {
  start();
  program(9, {"z"});
  press({"h"});
  ASSERT_TRUE(shows("Display Help Dialog of instruction - this Dialog"));
  EXPECT_TRUE(on_screen("CVELDACF"));
  EXPECT_TRUE(on_screen("Exit"));
  press({"q"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(9); }, " Z ^Z"));
  // The first editor has to end before a second one is started in the terminal.
  term_stop();

  // A copy of the editor with no help text anywhere it looks.
  const std::string lonely = path("bin/CVELDACF");
  // copy_file does not create missing directories, so bin has to exist first.
  std::filesystem::create_directories(path("bin"));
  std::filesystem::copy_file(CVELDACF_PATH, lonely);
  // The copy would still find an installed help text, and the message below would never appear.
  // The skip comes this late so that the first half of the test runs on such a machine too.
  if (std::filesystem::exists(std::string(VELDA_DATADIR) + "/help.txt"))
    GTEST_SKIP() << "an installed help.txt would be found";
  start("", lonely);
  program(9, {"z"});
  press({"h"});
  ASSERT_TRUE(shows("Cannot show help.txt: No such file or directory."));
  press({"Enter"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(9); }, " Z ^Z"));
  // Asking here shows that the failed help left the change marked as unsaved, not just visible on
  // the screen.
  press({"x"});
  EXPECT_TRUE(shows("Save changes to configuration file ?")) << "the unsaved work is still there";
  press({"Escape", "Escape"});
}

}  // namespace
