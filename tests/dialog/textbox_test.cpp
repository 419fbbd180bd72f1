// Text viewer driven with keys in a real terminal: paging, the backward
// refill, long lines, sideways scroll, odd and failing files, 64-bit sizes.
#include "tests/dialog/screen_fixture.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace {

// The help box of the editor: 20 x 70 at rows 2 to 21, columns 5 to 74. Its
// 16 text rows are rows 3 to 18; a line's text starts at column 7 (one blank
// in the text window's first column) and 66 of its characters show.
constexpr int TEXT_TOP = 3;
constexpr int TEXT_ROWS = 16;
constexpr int TEXT_COL = 7;
constexpr int TEXT_WIDTH = 66;

constexpr Look DIALOG{C_BLACK, C_WHITE, false};
constexpr Look POSITION{C_YELLOW, C_WHITE, true};

// Line k (from 1) of a numbered file: 40 bytes with its line feed, so line k
// starts at byte 40 (k - 1).
constexpr int LINE_BYTES = 40;
// The length is one tag, five digits, a blank, 32 letters and digits and the line feed: 1 + 5 + 1
// + 32 + 1 = 40. The byte sums in the tests rest on it, so k must not pass 99999: with a sixth
// digit snprintf would cut off the line feed.
std::string numbered_line(char tag, int k) {
  char text[LINE_BYTES + 1];
  std::snprintf(text, sizeof text, "%c%05d abcdefghijklmnopqrstuvwxyz012345\n", tag, k);
  return text;
}

// 500 lines make 20000 bytes, so one percent of such a file is 200 bytes, or five lines.
std::string numbered(char tag, int lines) {
  std::string s;
  for (int k = 1; k <= lines; k++) s += numbered_line(tag, k);
  return s;
}

// i counts from 0, so row(15) is the last text row, on screen row 18.
std::string row(int i) { return at(TEXT_TOP + i, TEXT_COL, TEXT_WIDTH); }

// Six cells take in the whole form "(  3%)", with the number set right in three places, so a digit
// left over from an older value fails the comparison.
std::string percent() { return at(19, 66, 6); }

std::string padded(const std::string& s) {
  // Filling up to the 66 visible columns makes an equality check on a row also cover the blanks to
  // the right of a short line, where old text could stay behind.
  return s.size() >= TEXT_WIDTH ? s.substr(0, TEXT_WIDTH) : s + std::string(TEXT_WIDTH - s.size(), ' ');
}

// The screen shows numbered line `first` on the top text row and the given
// percentage; false at the timeout.
bool shows_page(char tag, int first, const std::string& pct) {
  // The tag and the five digits are enough to tell which line is on top and, in the huge file,
  // which end of the file it comes from.
  std::string head = numbered_line(tag, first).substr(0, 6);
  // Text and percentage must both match in the same poll, so a page whose percentage is not
  // redrawn yet does not count as shown.
  return eventually([&] { return row(0).substr(0, 6) == head && percent() == pct; }, SCREEN_TIMEOUT_MS);
}

// The arguments for one box: kind, title, file, then 20 rows by 70 columns, the size the constants
// above are worked out for. Argument sets joined by "--" give several boxes in one run.
std::vector<std::string> viewer(const std::string& path, const std::string& title = "Help") {
  return {"textbox", title, path, "20", "70"};
}

}  // namespace

TEST_F(DialogScreen, viewer_shows_the_first_page_with_its_percentage_and_exit_button) {
  std::string path = file("help.txt", numbered('L', 500));
  open({viewer(path), "L00001"});
  // The title is centred with its two blanks: (70 - 6) / 2 = 32 columns from the box's left edge
  // at 5 gives 37.
  EXPECT_EQ(at(2, 37, 6), " Help ") << term_dump();
  // substr(0, 39) drops the line feed, which takes no cell on the screen.
  for (int i = 0; i < TEXT_ROWS; i++) EXPECT_EQ(row(i), padded(numbered_line('L', i + 1).substr(0, 39))) << "row " << i;
  EXPECT_EQ(at(3, 6, 1), " ") << "a blank before each line";
  // In the VT100 line drawing set t is a tee on the left edge and q a horizontal line: the rule
  // that parts the text from the button.
  EXPECT_EQ(at(19, 5, 3), "tqq");
  EXPECT_EQ(percent(), "(  3%)") << "640 of 20000 bytes lie before the next line";
  EXPECT_EQ(at(20, 36, 8), "< Exit >");
  TermCursor c = term_cursor();
  EXPECT_TRUE(c.row == 20 && c.col == 38) << "cursor rests on the E";
  // Two sample cells are enough here: the first letter of the text, and one inside the percentage,
  // which starts at column 66.
  auto cells = term_cells();
  EXPECT_EQ(look_of(cells[3][7]), DIALOG);
  EXPECT_EQ(look_of(cells[19][67]), POSITION);
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
}

TEST_F(DialogScreen, viewer_leaves_with_exit_keys_or_escape_and_enter) {
  // Enter gives -1 as Escape does, not the 0 of the exit letters, although the cursor rests on the
  // exit button.
  struct {
    const char* key;
    int result;
  } cases[] = {{"E", 0}, {"e", 0}, {"X", 0}, {"x", 0}, {"Q", 0}, {"q", 0}, {"Escape", -1}, {"Enter", -1}};
  std::string path = file("help.txt", numbered('L', 40));
  for (const auto& k : cases) {
    open({viewer(path), "L00001"});
    term_keys({k.key});
    EXPECT_EQ(result(), "textbox " + std::to_string(k.result) + "\n") << k.key;
    close_boxes();
  }
}

TEST_F(DialogScreen, viewer_pages_scrolls_and_moves_by_its_keys) {
  struct {
    std::vector<std::string> keys;
    std::string top;   // top text row, from column 7
    std::string last;  // last text row
    const char* pct;
  } cases[] = {
      {{"Space"}, "L00017", "L00032", "(  6%)"},
      {{"NPage"}, "L00017", "L00032", "(  6%)"},
      {{"j"}, "L00002", "L00017", "(  3%)"},
      {{"Down", "J"}, "L00003", "L00018", "(  3%)"},
      {{"Up"}, "L00001", "L00016", "(  3%)"},
      {{"G"}, "L00486", "      ", "(100%)"},
      {{"End"}, "L00486", "      ", "(100%)"},
      {{"G", "Space"}, "L00486", "      ", "(100%)"},
      {{"G", "j"}, "L00486", "      ", "(100%)"},
      {{"G", "b"}, "L00470", "L00485", "( 97%)"},
      {{"G", "B"}, "L00470", "L00485", "( 97%)"},
      {{"G", "PPage"}, "L00470", "L00485", "( 97%)"},
      {{"Space", "b"}, "L00001", "L00016", "(  3%)"},
      {{"Space", "g"}, "L00001", "L00016", "(  3%)"},
      {{"Space", "Home"}, "L00001", "L00016", "(  3%)"},
      {{"G", "g"}, "L00001", "L00016", "(  3%)"},
      {{"l"}, "00001 ", "00016 ", "(  3%)"},
      {{"Right", "L"}, "0001 a", "0016 a", "(  3%)"},
      {{"l", "l", "h"}, "00001 ", "00016 ", "(  3%)"},
      {{"l", "l", "Left"}, "00001 ", "00016 ", "(  3%)"},
      {{"l", "l", "H"}, "00001 ", "00016 ", "(  3%)"},
      {{"l", "l", "l", "0"}, "L00001", "L00016", "(  3%)"},
      {{"h"}, "L00001", "L00016", "(  3%)"},
      {{"G", "l"}, "00486 ", "      ", "(100%)"},
      {{"Space", "l", "l"}, "0017 a", "0032 a", "(  6%)"},
  };
  std::string path = file("help.txt", numbered('L', 500));
  for (const auto& k : cases) {
    open({viewer(path), "L00001"});
    term_keys(k.keys);
    std::string keys;
    for (const auto& key : k.keys) keys += key + " ";
    // The page is awaited, not read at once, because the keys take time to reach the viewer and
    // come back as a new screen.
    EXPECT_TRUE(eventually([&] { return row(0).substr(0, 6) == k.top && percent() == k.pct; }, SCREEN_TIMEOUT_MS))
        << keys << "\n"
        << term_dump();
    // Some cases, such as Up or h on the first page, expect the screen they start from, so the
    // wait above passes before the key has had any effect. The checks are repeated once the
    // terminal has settled, to catch a late wrong move.
    ASSERT_TRUE(term_settle());
    EXPECT_EQ(row(0).substr(0, 6), k.top) << keys;
    EXPECT_EQ(row(TEXT_ROWS - 1).substr(0, 6), k.last) << keys;
    EXPECT_EQ(percent(), k.pct) << keys;
    term_stop();
  }
}

TEST_F(DialogScreen, viewer_pages_a_20000_byte_file_to_its_end_and_back_to_its_start) {
  // The viewer holds 8192 bytes: the end key reads bytes 11808 to 20000, and
  // going back the window moves by 4096 bytes at a time (to 7712, 3616, then
  // the start), so every page below is read back across those refills.
  std::string path = file("help.txt", numbered('L', 500));
  open({viewer(path), "L00001"});
  term_keys({"G"});
  ASSERT_TRUE(shows_page('L', 486, "(100%)")) << term_dump();
  for (int i = 0; i < TEXT_ROWS - 1; i++)
    EXPECT_EQ(row(i), padded(numbered_line('L', 486 + i).substr(0, 39))) << "row " << i;
  EXPECT_EQ(row(TEXT_ROWS - 1), padded("")) << "the empty line after the last line feed";

  // Pages of 16 lines back from line 470; the share before the next line is
  // 40 (first + 15) of 20000 bytes, in whole percent.
  for (int first = 470; first >= 6; first -= 16) {
    term_keys({"b"});
    char pct[16];
    std::snprintf(pct, sizeof pct, "(%3d%%)", (first + 15) * LINE_BYTES * 100 / 20000);
    ASSERT_TRUE(shows_page('L', first, pct)) << "page from " << first << "\n" << term_dump();
    EXPECT_EQ(row(TEXT_ROWS - 1).substr(0, 6), numbered_line('L', first + 15).substr(0, 6));
  }
  term_keys({"b"});
  ASSERT_TRUE(shows_page('L', 1, "(  3%)")) << "the start of the file\n" << term_dump();
  for (int i = 0; i < TEXT_ROWS; i++) EXPECT_EQ(row(i), padded(numbered_line('L', i + 1).substr(0, 39))) << "row " << i;

  // The start page is already on the screen, so without settling first the check could pass before
  // these two keys are handled.
  term_keys({"b", "PPage"});
  ASSERT_TRUE(term_settle());
  EXPECT_TRUE(shows_page('L', 1, "(  3%)")) << "previous page stops at the start";
  // Going forward again shows that the position is still right after the backward refills, not
  // just the text.
  term_keys({"Space"});
  EXPECT_TRUE(shows_page('L', 17, "(  6%)")) << term_dump();
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
}

TEST_F(DialogScreen, viewer_cuts_a_3000_character_line_at_2048_and_scrolls_up_to_there) {
  std::string longest = std::string(2040, 'A') + "BCDEFGHI" + std::string(952, 'Z');
  std::string path = file("long.txt", longest + "\nsecond line\n");
  open({viewer(path), "AAAA"});
  EXPECT_EQ(row(0), std::string(TEXT_WIDTH, 'A'));
  EXPECT_EQ(row(1), padded("second line"));

  // A shift of 2040 columns leaves the eight markers at the left edge and blanks after them, where
  // uncut text would show Zs.
  term_type(std::string(2040, 'l'));
  ASSERT_TRUE(eventually([] { return row(0) == padded("BCDEFGHI"); }, SCREEN_TIMEOUT_MS)) << term_dump();
  EXPECT_EQ(row(1), padded("")) << "a shorter line scrolls out whole";
  term_type(std::string(8, 'l'));
  ASSERT_TRUE(eventually([] { return row(0) == padded(""); }, SCREEN_TIMEOUT_MS)) << "scrolled by 2048\n"
                                                                                  << term_dump();
  // The l must do nothing at the limit. If the shift went on to 2049, the h would bring it back to
  // 2048 and the row would stay blank instead of showing I.
  term_keys({"l", "h"});
  ASSERT_TRUE(eventually([] { return row(0) == padded("I"); }, SCREEN_TIMEOUT_MS)) << "the scroll stops at 2048\n"
                                                                                   << term_dump();
  term_keys({"0"});
  ASSERT_TRUE(eventually([] { return row(1) == padded("second line"); }, SCREEN_TIMEOUT_MS)) << term_dump();
  EXPECT_EQ(row(0), std::string(TEXT_WIDTH, 'A'));
  term_keys({"x"});
  EXPECT_EQ(result(), "textbox 0\n");
}

TEST_F(DialogScreen, viewer_keeps_its_sideways_scroll_from_one_opening_to_the_next) {
  std::string path = file("help.txt", numbered('L', 40));
  std::vector<std::string> args = viewer(path, "First");
  // The two boxes have to open in one run of the program: the shift is kept from box to box, and a
  // second run would not show that.
  args.push_back("--");
  for (const auto& a : viewer(path, "Second")) args.push_back(a);
  open({args, " First "});
  term_keys({"l", "l", "l"});
  // Three columns off "L00001 abc" leave "001 abc".
  ASSERT_TRUE(eventually([] { return row(0).substr(0, 6) == "001 ab"; }, SCREEN_TIMEOUT_MS)) << term_dump();
  term_keys({"q"});
  ASSERT_TRUE(term_wait_for(" Second ")) << term_dump();
  ASSERT_TRUE(term_settle());
  EXPECT_EQ(row(0).substr(0, 6), "001 ab") << "still shifted by three columns";
  term_keys({"0"});
  ASSERT_TRUE(eventually([] { return row(0).substr(0, 6) == "L00001"; }, SCREEN_TIMEOUT_MS));
  term_keys({"Escape"});
  // There is one result line for each box, in the order they were closed.
  EXPECT_EQ(result(), "textbox 0\ntextbox -1\n");
}

TEST_F(DialogScreen, viewer_shows_short_and_empty_files_at_100_percent) {
  struct {
    std::string contents;
    std::vector<std::string> rows;
  } cases[] = {
      {"", {}},
      {"one\ntwo\nthree\n", {"one", "two", "three"}},
      {"no line feed at the end", {"no line feed at the end"}},
  };
  for (const auto& k : cases) {
    std::string path = file("short.txt", k.contents);
    // The percentage is what to wait for here, because the empty file has no text that could show
    // that the box is up.
    open({viewer(path), "(100%)"});
    // The empty key list checks the page as opened. The other keys follow in the same box without
    // a reset, and none of them may move a file that fits on one page.
    for (const auto& keys : std::vector<std::vector<std::string>>{{}, {"Space"}, {"j"}, {"G"}, {"b"}}) {
      term_keys(keys);
      ASSERT_TRUE(term_settle());
      for (int i = 0; i < TEXT_ROWS; i++)
        EXPECT_EQ(row(i), padded(i < static_cast<int>(k.rows.size()) ? k.rows[static_cast<size_t>(i)] : ""))
            << "\"" << k.contents << "\" after " << (keys.empty() ? "opening" : keys[0]) << ", row " << i;
      EXPECT_EQ(percent(), "(100%)") << k.contents;
    }
    term_keys({"q"});
    EXPECT_EQ(result(), "textbox 0\n");
    close_boxes();
  }
}

TEST_F(DialogScreen, viewer_shows_a_nul_and_other_control_bytes_without_losing_text) {
  // The length is given because a string built from the bare literal would end at the NUL: 6 + 1 +
  // 5 + 1 = 13 bytes.
  std::string contents("before\0after\n", 13);
  // A carriage return right before a line feed is dropped, while one inside a line shows as '?'.
  // The tab after "tab" goes from column 3 to column 8, which makes five blanks.
  contents += "dos line\r\nlast\rcr\ntab\there\n\x01\x7f\xe9\n";
  std::string path = file("odd.txt", contents);
  open({viewer(path), "before"});
  // A tab goes on to the next eighth column; every other control byte, and
  // a byte that is no character of the C locale, is one '?'.
  const char* rows[] = {"before?after", "dos line", "last?cr", "tab     here", "???", ""};
  for (int i = 0; i < 6; i++) EXPECT_EQ(row(i), padded(rows[i])) << "row " << i << "\n" << term_dump();
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
}

TEST_F(DialogScreen, viewer_survives_a_file_that_shrinks_while_shown) {
  // Cut to 100 bytes, then to the end: the refills read nothing until the
  // start of the file, which now ends inside line 3.
  std::string path = file("help.txt", numbered('L', 500));
  open({viewer(path), "L00001"});
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  term_keys({"G"});
  ASSERT_TRUE(eventually([] { return row(2) == padded("L00003 abcdefghijklm"); }, SCREEN_TIMEOUT_MS)) << term_dump();
  EXPECT_EQ(row(0).substr(0, 6), "L00001");
  EXPECT_EQ(row(3), padded(""));
  // No particular page is expected from these keys; what counts is that the viewer still takes q
  // and gives its normal result.
  term_keys({"b", "Space", "j", "g", "l", "G"});
  ASSERT_TRUE(term_settle());
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
  close_boxes();

  // Cut to nothing, then page forward: the window's 8192 bytes end inside
  // line 205, where the next read brings nothing and the file ends.
  path = file("help.txt", numbered('L', 500));
  open({viewer(path), "L00001"});
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  for (int i = 0; i < 20; i++) term_keys({"Space"});
  ASSERT_TRUE(eventually([] { return row(12) == padded("L00205 abcdefghijklmnopqrstuvwxy"); }, SCREEN_TIMEOUT_MS))
      << term_dump();
  EXPECT_EQ(row(0).substr(0, 6), "L00193");
  EXPECT_EQ(row(13), padded(""));
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
}

TEST_F(DialogScreen, viewer_refuses_a_file_it_cannot_read_and_leaves_nothing_drawn) {
  // The two paths fail at different steps: a missing file cannot be opened (2 is ENOENT), while a
  // directory opens for reading and fails at the first read (21 is EISDIR on Linux).
  struct {
    std::string path;
    std::string report;
  } cases[] = {
      {(dir / "missing.txt").string(), "textbox -2\nerror:Can't open input file in dialog_textbox(). errno:2\n"},
      {dir.string(), "textbox -2\nerror:Error reading file in dialog_textbox(). errno:21\n"},
  };
  for (const auto& k : cases) {
    open({viewer(k.path), "", COLOUR_TERM, 80, 25, true});
    EXPECT_EQ(result(), k.report) << k.path;
    ASSERT_TRUE(term_settle());
    // The screen is checked before Enter lets the program finish, so the blanks are what the
    // refusal itself left behind.
    for (const auto& r : term_screen()) EXPECT_EQ(r, std::string(80, ' ')) << k.path << ": no box, no shadow";
    term_keys({"Enter"});
    EXPECT_EQ(term_wait_exit(), 0) << "the program goes on after the refusal";
    close_boxes();
  }
}

TEST_F(DialogScreen, viewer_pages_a_file_beyond_4_gib_with_64_bit_positions) {
  // 5 GiB, sparse: 500 numbered lines at the start, 500 at the end.
  constexpr long long SIZE = 5LL << 30;
  // The size is 5368709120 bytes, above the 4294967296 that 32 bits can count, so a position cut
  // to 32 bits would land on the wrong bytes.
  std::string path = (dir / "huge.txt").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string head = numbered('H', 500);
  std::string tail = numbered('T', 500);
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // The tail ends exactly at SIZE. This write sets the file's length and leaves a hole after the
  // head, so the test needs little disk space.
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), SIZE - static_cast<long long>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(fd);

  open({viewer(path), "H00001"});
  EXPECT_EQ(percent(), "(  0%)");
  term_keys({"G"});
  ASSERT_TRUE(shows_page('T', 486, "(100%)")) << term_dump();
  term_keys({"b"});
  ASSERT_TRUE(shows_page('T', 470, "( 99%)")) << term_dump();
  for (int i = 0; i < 13; i++) term_keys({"b"});
  ASSERT_TRUE(shows_page('T', 262, "( 99%)")) << "across the first backward refill\n" << term_dump();
  term_keys({"g"});
  ASSERT_TRUE(shows_page('H', 1, "(  0%)")) << term_dump();
  term_keys({"Space"});
  ASSERT_TRUE(shows_page('H', 17, "(  0%)")) << term_dump();
  term_keys({"q"});
  EXPECT_EQ(result(), "textbox 0\n");
}
