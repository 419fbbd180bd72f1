// Programming fields in the key capture box by typing on the emulated
// keyboard, in a terminal.

#include "editor_fixture.h"

namespace {

using CaptureBox = EditorScreen;

// The capture box (10 x 70, rows 7..16, columns 5..74): its sequence line.
std::string capture_line() { return trim_right(term_screen()[10].substr(8, 64)); }
// The sequence line's text starts with the blank in front of the first key.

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
  EXPECT_EQ(save("a.cfg").substr(slot_pos(1), 3), bytes({0x1F, 0x9F, 0}));
}

TEST_F(CaptureBox, shift_and_ctrl_are_stored_around_the_keys_they_hold) {
  start();
  program(2, {"A", "C-b", "7"});
  EXPECT_TRUE(becomes([&] { return pf_text(2); }, " Shift A ^A ^Shift Ctrl B ^B ^C.."));
  EXPECT_EQ(save("s.cfg").substr(slot_pos(2), 13),
            bytes({0x2C, 0x1F, 0x9F, 0xAC, 0x3A, 0x32, 0xB2, 0xBA, 0x08, 0x88, 0, 0, 0}));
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
  EXPECT_EQ(save("n.cfg").substr(slot_pos(2), 9), bytes({0x3A, 0x2E, 0xAE, 0xBA, 0x3A, 0x30, 0xB0, 0xBA, 0}));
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
  const int pos = slot_pos(5);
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
  EXPECT_EQ(saved6.substr(slot_pos(6) + 30, 2), bytes({0x2C, 0xAC})) << "Shift pressed and let go, H refused";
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

}  // namespace
