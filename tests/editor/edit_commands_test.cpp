// Programming fields in the key capture box by typing on the emulated
// keyboard, and the editing, file and help commands, in a terminal.

#include "editor_fixture.h"

#include <filesystem>

namespace {

using CaptureBox = EditorScreen;
using EditCommands = EditorScreen;

constexpr int PF1_POS = 16;
constexpr int PF17_POS = 528;

// The capture box (10 x 70, rows 7..16, columns 5..74): its sequence line.
std::string capture_line() { return trim_right(term_screen()[10].substr(8, 64)); }
// The sequence line's text starts with the blank in front of the first key.

std::string bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += char(c);
  return s;
}

TEST_F(CaptureBox, a_typed_letter_is_stored_as_press_and_release) {
  start();
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Program field PF1"));
  EXPECT_TRUE(on_screen("Delete last input - Press left arrow    Save Input - Press ESC"));
  EXPECT_TRUE(on_screen(" Input Dailog "));
  press({"a"});
  EXPECT_TRUE(becomes(capture_line, " A ^A"));
  press({"Escape"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
  EXPECT_EQ(row(1).substr(1, 12), "(1)PF1: A ^A");
  EXPECT_EQ(save("a.cfg").substr(PF1_POS, 3), bytes({0x1F, 0x9F, 0}));
}

TEST_F(CaptureBox, shift_and_ctrl_are_stored_around_the_keys_they_hold) {
  start();
  program(2, {"A", "C-b", "7"});
  EXPECT_TRUE(becomes([&] { return pf_text(2); }, " Shift A ^A ^Shift Ctrl B ^B ^C.."));
  EXPECT_EQ(save("s.cfg").substr(48, 13), bytes({0x2C, 0x1F, 0x9F, 0xAC, 0x3A, 0x32, 0xB2, 0xBA, 0x08, 0x88, 0, 0, 0}));
}

TEST_F(CaptureBox, each_box_starts_from_nothing_the_keys_of_the_last_one_stay_behind) {
  start();
  // "~" is Shift and the key left of 1, which ends the box as Esc does: the
  // box closes on the key's press, with the Shift still down.
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Delete last input - Press left arrow"));
  press({"~"});
  ASSERT_TRUE(gone("Delete last input - Press left arrow"));
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " Shift"));
  // The release of that Shift is no key of the next box; nor are the
  // terminal's Ctrl-Z and Ctrl-C there, which are the emulated keyboard's.
  program(2, {"C-z", "C-c"});
  EXPECT_TRUE(becomes([&] { return pf_text(2); }, " Ctrl Z ^Z ^Ctrl Ctrl C ^C ^Ctrl"));
  EXPECT_EQ(save("n.cfg").substr(48, 9), bytes({0x3A, 0x2E, 0xAE, 0xBA, 0x3A, 0x30, 0xB0, 0xBA, 0}));
}

TEST_F(CaptureBox, the_box_opens_with_the_field_and_shows_the_end_of_a_long_one) {
  start();
  run_with("p", "34", "Please input the field number");
  ASSERT_TRUE(shows("Program field MSR Track 1 Tail"));
  EXPECT_TRUE(becomes(capture_line, " Shift / ^/ ^Shift Enter ^Enter"));
  press({"Escape"});

  // Thirteen letters: their text has more than 64 characters; the line
  // shows its end.
  program(3, {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "a", "s", "d"});
  run_with("p", "3", "Please input the field number");
  ASSERT_TRUE(shows("Program field PF3"));
  const std::string all = " Q ^Q W ^W E ^E R ^R T ^T Y ^Y U ^U I ^I O ^O P ^P A ^A S ^S D ^D";
  EXPECT_TRUE(becomes(capture_line, all.substr(all.size() - 63)));
  press({"f"});
  const std::string more = all + " F ^F";
  EXPECT_TRUE(becomes(capture_line, more.substr(more.size() - 64)));
  press({"Escape"});
}

TEST_F(CaptureBox, cursor_left_deletes_keystrokes_until_the_field_is_empty_and_is_a_change) {
  start();
  program(4, {"A", "b"});
  save("before.cfg");
  EXPECT_FALSE(term_cells()[COMMAND_ROW][FILE_COL].bold) << "saved: nothing unsaved";

  run_with("p", "4", "Please input the field number");
  ASSERT_TRUE(shows("Program field PF4"));
  EXPECT_TRUE(becomes(capture_line, " Shift A ^A ^Shift B ^B"));
  const char* const after_each[] = {" Shift A ^A ^Shift", " Shift ^Shift", "", ""};
  for (const char* expected : after_each) {
    press({"Left"});
    ASSERT_TRUE(shows("Delete last input - Press left arrow"));
    EXPECT_TRUE(becomes(capture_line, expected));
  }
  press({"Escape"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(4); }, ""));
  // The deletions are unsaved changes: the name stands out, quitting asks.
  EXPECT_TRUE(term_cells()[COMMAND_ROW][FILE_COL].bold);
  press({"x"});
  EXPECT_TRUE(shows("Save changes to configuration file ?"));
  press({"Escape", "Escape"});
}

TEST_F(CaptureBox, the_seventeenth_key_is_refused_and_held_modifiers_can_still_be_let_go) {
  start();
  run_with("p", "5", "Please input the field number");
  ASSERT_TRUE(shows("Program field PF5"));
  const std::string sixteen = "qwertyuiopasdfgh";
  for (char c : sixteen) press({std::string(1, c)});
  EXPECT_FALSE(on_screen("16 key defining is full"));
  press({"j"});
  EXPECT_TRUE(shows(" 16 key defining is full ")) << term_dump();
  press({"Escape"});
  const std::string saved = save("full.cfg");
  const int pos = 5 * 32 - 16;
  const std::string codes = bytes({17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 32, 33, 34, 35, 36});
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(saved[pos + 2 * i], codes[i]) << "key " << i;
    EXPECT_EQ(static_cast<unsigned char>(saved[pos + 2 * i + 1]), static_cast<unsigned char>(codes[i]) | 0x80);
  }
  EXPECT_EQ(saved[pos + 32], 0) << "nothing beyond the slot";

  // Fifteen keys and a Shift: the Shift's release still fits, a capital's
  // letter does not.
  run_with("p", "6", "Please input the field number");
  ASSERT_TRUE(shows("Program field PF6"));
  for (char c : std::string("qwertyuiopasdfg")) press({std::string(1, c)});
  // H: Shift goes down (30 bytes in use), the letter is refused, and the
  // Shift's release is taken into the last byte (erasing the notice).
  press({"H"});
  press({"Escape"});
  const std::string saved6 = save("full6.cfg");
  EXPECT_EQ(saved6.substr(6 * 32 - 16 + 30, 2), bytes({0x2C, 0xAC})) << "Shift pressed and let go, H refused";
}

TEST_F(CaptureBox, a_grouped_pair_holds_one_sequence_and_the_prompt_names_both_keys) {
  start();
  run_with("g", "1 17", "Please input the PF Key, like 1 17");
  ASSERT_TRUE(shows("Key Grouping PF_1 and PF_17"));
  press({"Enter"});

  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Program Double Key PF_1 and PF_17")) << term_dump();
  press({"a", "Escape"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
  EXPECT_TRUE(becomes([&] { return pf_text(17); }, " A ^A"));

  run_with("p", "17", "Please input the field number");
  ASSERT_TRUE(shows("Program Double Key PF_17 and PF_1"));
  press({"b"});
  // A deletion in a grouped key reaches the partner as well.
  press({"Left"});
  press({"c", "Escape"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A C ^C"));
  EXPECT_TRUE(becomes([&] { return pf_text(17); }, " A ^A C ^C"));
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Program Double Key PF_1 and PF_17"));
  press({"Left", "Escape"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
  EXPECT_TRUE(becomes([&] { return pf_text(17); }, " A ^A"));
}

TEST_F(CaptureBox, a_link_that_cannot_be_had_is_reported_and_the_box_closes) {
  // A raw byte stream that does not exist: no key can ever come.
  launch("-link " + term_quote("serio:" + path("no-such-port")));
  ASSERT_TRUE(shows("Edit File:"));
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("ORV Compact VELDA Keyboard I/O Error , please check your"));
  EXPECT_TRUE(on_screen("permission(Linux)"));
  press({"Enter"});
  ASSERT_TRUE(gone("Delete last input - Press left arrow"));
  EXPECT_FALSE(on_screen("I/O Error"));
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, ""));
  EXPECT_EQ(quit(), 0);
}

TEST_F(EditCommands, field_numbers_outside_1_to_39_are_refused) {
  start();
  for (const char* typed : {"0", "40", "1a", "", "-1", "99999999999999999999"}) {
    run_with("p", typed, "Please input the field number");
    EXPECT_TRUE(shows("Illegal number or input")) << "\"" << typed << "\"";
    press({"Enter"});
    ASSERT_TRUE(shows("Edit File:"));
  }
  run_with("e", "40", "Please input the field number");
  EXPECT_TRUE(shows("Illegal number or input"));
  press({"Enter"});
}

TEST_F(EditCommands, erase_asks_and_clears_only_the_field) {
  start();
  run_with("g", "3 4", "Please input the PF Key, like 1 17");
  press({"Enter"});
  program(3, {"x"});
  EXPECT_TRUE(becomes([&] { return pf_text(4); }, " X ^X"));

  run_with("e", "3", "Please input the field number");
  ASSERT_TRUE(shows("Are you sure to erase PF3"));
  press({"n"});
  EXPECT_TRUE(becomes([&] { return pf_text(3); }, " X ^X"));
  press({"Enter"});
  ASSERT_TRUE(shows("Please input the field number"));
  answer("3");
  ASSERT_TRUE(shows("Are you sure to erase PF3"));
  press({"y"});
  EXPECT_TRUE(becomes([&] { return pf_text(3); }, ""));
  EXPECT_TRUE(becomes([&] { return pf_text(4); }, " X ^X")) << "the partner keeps its sequence";

  run_with("e", "39", "Please input the field number");
  ASSERT_TRUE(shows("Are you sure to erase Sending Delay"));
  press({"y"});
  EXPECT_TRUE(on_screen("(39)Key to Key Delay:0"));
}

TEST_F(EditCommands, group_and_degroup_mark_the_labels_and_refuse_what_does_not_fit) {
  start();
  struct Step {
    const char* letter;
    const char* pair;
    const char* message;
  };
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
    EXPECT_EQ(trim_right(row(20).substr(1, 40)), "(39)Key to Key Delay:255") << c.typed;
  }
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
  EXPECT_EQ(file_text(), recorded.size() > 26 ? "..." + recorded.substr(recorded.size() - 23) : recorded);
  EXPECT_FALSE(term_cells()[COMMAND_ROW][FILE_COL].bold);
  const std::string saved = read_file(path("prof.cfg"));
  ASSERT_EQ(saved.size(), 1280u);
  EXPECT_EQ(saved.substr(7 * 32 - 16, 2), bytes({0x26, 0xA6}));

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
  std::string bad = profile_image({{1, {0x1F, 0x9F}}});
  bad[0] ^= 1;
  write_file(path("bad.cfg"), bad);
  write_file(path("short.cfg"), std::string(1279, '\0'));
  save("good.cfg");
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
  term_stop();

  // A copy of the editor with no help text anywhere it looks.
  const std::string lonely = path("bin/CVELDACF");
  std::filesystem::create_directories(path("bin"));
  std::filesystem::copy_file(CVELDACF_PATH, lonely);
  if (std::filesystem::exists(std::string(VELDA_DATADIR) + "/help.txt"))
    GTEST_SKIP() << "an installed help.txt would be found";
  start("", lonely);
  program(9, {"z"});
  press({"h"});
  ASSERT_TRUE(shows("Cannot show help.txt: No such file or directory."));
  press({"Enter"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(9); }, " Z ^Z"));
  press({"x"});
  EXPECT_TRUE(shows("Save changes to configuration file ?")) << "the unsaved work is still there";
  press({"Escape", "Escape"});
}

}  // namespace
