// The editor's screen keeps up with its terminal: a terminal made smaller
// than 80x25 gets a notice asking for that size, and the main screen and the
// box that was open come back as they were once it is big enough; a box's
// shadow falls on what the screen shows beneath it.

#include "editor_fixture.h"

namespace {

using TerminalSize = EditorScreen;

const std::string SIZE_NOTICE = "Please enlarge the terminal";
const std::string SIZE_WANTED = "to 80 x 25";

TEST_F(TerminalSize, a_shrunk_terminal_asks_for_80x25_and_gets_screen_and_box_back) {
  start();
  run_with("e", "35", "Please input the field number");
  press({"y"});
  press({"x"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  const std::vector<std::vector<TermCell>> with_box = term_cells();

  // Too narrow, too low, both, too small for the box itself (curses cuts
  // it): the notice says so each time.
  for (const auto& [cols, rows] : {std::pair{60, 20}, std::pair{30, 8}, std::pair{79, 25}, std::pair{80, 24}}) {
    ASSERT_TRUE(term_resize(cols, rows));
    ASSERT_TRUE(shows("(now " + std::to_string(cols) + " x " + std::to_string(rows) + ")"));
    EXPECT_TRUE(on_screen(SIZE_NOTICE) && on_screen(SIZE_WANTED)) << term_dump();
  }
  // Keys typed at the notice answer nothing.
  press({"y"});
  ASSERT_TRUE(on_screen(SIZE_NOTICE)) << term_dump();

  ASSERT_TRUE(term_resize(80, 25));
  ASSERT_TRUE(gone(SIZE_NOTICE));
  // Every cell as it was: characters, colours (the shadow's too), attributes.
  EXPECT_TRUE(becomes(
      [&] {
        const std::vector<std::vector<TermCell>> now = term_cells();
        std::string diff;
        for (size_t r = 0; r < now.size(); ++r)
          for (size_t c = 0; c < now[r].size(); ++c) {
            const TermCell &a = now[r][c], &b = with_box[r][c];
            if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg || a.bold != b.bold || a.reverse != b.reverse ||
                a.line_drawing != b.line_drawing)
              diff +=
                  "row " + std::to_string(r) + " column " + std::to_string(c) + " '" + a.ch + "' was '" + b.ch + "'\n";
          }
        return diff;
      },
      ""))
      << "the screen with its box came back otherwise";

  // The box still answers, and the main screen stands whole without it.
  press({"n"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  press({"n"});
  ASSERT_TRUE(gone(" Do you want to quit ?"));
  EXPECT_EQ(field_text(17, 1, "(33)MSR T1 Head:"), " Shift 5 ^5 ^Shift");
  EXPECT_EQ(field_text(18, 1, "(35)MSR T2 Head:"), "");
  EXPECT_EQ(quit(), 0);
}

TEST_F(TerminalSize, the_key_capture_box_asks_for_80x25_at_once_and_takes_no_key_unseen) {
  start();
  run_with("p", "1", "Please input the field number");
  ASSERT_TRUE(shows("Delete last input - Press left arrow"));
  press({"a"});
  ASSERT_TRUE(shows(" A ^A"));
  const std::vector<std::string> before = term_screen();

  // The box waits on the keyboard, and sees the change of size all the
  // same: the notice comes with no key pressed.
  ASSERT_TRUE(term_resize(30, 8));
  ASSERT_TRUE(shows("(now 30 x 8)"));
  // Keys typed at the notice are no keys of the field.
  press({"b"});
  ASSERT_TRUE(on_screen(SIZE_NOTICE)) << term_dump();
  ASSERT_TRUE(term_resize(80, 25));
  ASSERT_TRUE(gone(SIZE_NOTICE));
  // The 10 x 70 box on rows 7..16 over the main screen: all as it was, but
  // PF1 behind it, drawn anew with the key the box stored.
  EXPECT_TRUE(becomes(
      [&] {
        const std::vector<std::string> after = term_screen();
        std::string diff;
        for (int r = 0; r < 25; ++r)
          if (r != 1 && after[r] != before[r]) diff += "row " + std::to_string(r) + ": " + after[r] + "\n";
        return diff;
      },
      ""));
  EXPECT_EQ(pf_text(1), " A ^A");
  // The box goes on taking keys.
  press({"c"});
  ASSERT_TRUE(shows(" A ^A C ^C"));
  press({"Escape"});
  ASSERT_TRUE(gone("Delete last input - Press left arrow"));
  EXPECT_EQ(pf_text(1), " A ^A C ^C");
}

TEST_F(TerminalSize, on_a_larger_terminal_the_boxes_stand_on_the_main_screen_and_leave_nothing_behind) {
  start("", CVELDACF_PATH, 140, 45);
  const std::vector<std::string> before = term_screen();
  ASSERT_EQ(before.size(), 45u);
  struct Case {
    const char* name;
    std::vector<std::string> open;  // keys, each answered
    std::string shows;
    std::vector<std::string> close;
  };
  const Case cases[] = {
      {"the quit question", {"x"}, " Do you want to quit ?", {"n"}},
      {"the field number box", {"p", "Enter"}, "Please input the field number", {"Escape"}},
      {"the capture box", {"p", "Enter", "1", "Enter"}, "Delete last input - Press left arrow", {"Escape"}},
      {"the help viewer", {"h"}, "Display Help Dialog of instruction", {"q"}},
  };
  // Outside the main screen (rows 0..24, columns 0..79) the terminal shows
  // what it showed before: nothing of a box, nothing of its shadow.
  auto outside_changed = [&]() {
    const std::vector<std::string> now = term_screen();
    std::string diff;
    for (size_t r = 0; r < now.size(); ++r) {
      const std::string was = r < 25 ? before[r].substr(80) : before[r];
      const std::string is = r < 25 ? now[r].substr(80) : now[r];
      if (is != was) diff += "row " + std::to_string(r) + ": " + now[r] + "\n";
    }
    return diff;
  };
  for (const Case& c : cases) {
    for (const std::string& k : c.open) press({k});
    ASSERT_TRUE(shows(c.shows)) << c.name;
    EXPECT_EQ(outside_changed(), "") << c.name << ": the box stands on the main screen";
    for (const std::string& k : c.close) press({k});
    ASSERT_TRUE(gone(c.shows)) << c.name;
    EXPECT_TRUE(becomes(
        [&] {
          const std::vector<std::string> now = term_screen();
          std::string diff;
          for (size_t r = 0; r < now.size(); ++r)
            if (r != 22 && now[r] != before[r]) diff += "row " + std::to_string(r) + ": " + now[r] + "\n";
          return diff;
        },
        ""))
        << c.name << ": nothing of the box is left";
  }
  EXPECT_EQ(quit(), 0);
}

TEST_F(TerminalSize, a_box_due_while_the_terminal_is_too_small_waits_for_80x25) {
  // Real time: the query takes seconds, and the terminal shrinks meanwhile.
  launch("-link " + term_quote("sim:state=" + path("kbd.state")));
  ASSERT_TRUE(shows("Edit File:"));
  run("q");
  ASSERT_TRUE(shows("Querying ORV Compact VELDA Keyboard"));
  ASSERT_TRUE(term_resize(60, 20));
  ASSERT_TRUE(shows(SIZE_NOTICE, 20000));
  ASSERT_TRUE(term_resize(80, 25));
  EXPECT_TRUE(shows("Keyboard Found"));
  EXPECT_TRUE(on_screen("(1)PF1:")) << "the main screen stands behind the box\n" << term_dump();
  press({"Enter"});
  EXPECT_TRUE(gone("Keyboard Found"));
  EXPECT_EQ(quit(), 0);
}

TEST_F(TerminalSize, a_box_over_a_box_shades_the_box_beneath) {
  start();
  run("p");
  ASSERT_TRUE(shows("Please input the field number"));
  term_type("0");
  term_settle();
  const std::vector<std::vector<TermCell>> before = term_cells();
  press({"Enter"});
  ASSERT_TRUE(shows("Illegal number or input"));
  const std::vector<std::vector<TermCell>> after = term_cells();
  // The 6 x 30 error box stands on rows 9..14, columns 25..54, over the
  // 7 x 40 input box (rows 9..15, columns 20..59). Its shadow, a row under it
  // from column 27 and two columns right of it from row 10, falls on that
  // box's bottom edge and field frame: the same characters, shaded.
  std::vector<std::pair<int, int>> shadow;
  for (int col = 27; col <= 56; ++col) shadow.push_back({15, col});
  for (int row = 10; row <= 15; ++row) shadow.push_back({row, 55}), shadow.push_back({row, 56});
  for (const auto& [r, c] : shadow) {
    EXPECT_EQ(after[r][c].ch, before[r][c].ch) << "row " << r << " column " << c << "\n" << term_dump();
    EXPECT_EQ(after[r][c].line_drawing, before[r][c].line_drawing) << "row " << r << " column " << c;
    EXPECT_EQ(after[r][c].bg, 0) << "row " << r << " column " << c << " is not in the shadow";
  }
  press({"Enter"});
  EXPECT_EQ(quit(), 0);
}

}  // namespace
