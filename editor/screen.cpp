// The main screen: the whole profile image at once, then the status and
// command lines. Drawn afresh from the globals before every key.
//
// This file must not see link/link.h: the link keeps the keyboard's firmware
// record under the name VERSION, and the editor's own version text below is a
// different object.

#include "dialog/dialog.h"
#include "editor/editor.h"
#include "generated/version.h"
#include "profile/edit.h"
#include "profile/keynames.h"

#include <algorithm>
#include <cstdio>
#include <memory>

// Labels are formatted into buffers sized for them, so the count snprintf
// returns is not needed ((void) below says so).

static const char* const VERSION = TOOLS_VERSION;

const char* editorVersion() { return VERSION; }

// Title on the top border of the main box.
constexpr int TITLE_ROW = 0;
constexpr int TITLE_COL = 13;
// The main box covers rows 0..21, the command box rows 21..24 (its top
// border drawn over the main box's bottom one).
constexpr int MAIN_BOX_ROWS = 22;
constexpr int COMM_BOX_ROW = 21;
constexpr int COMM_BOX_ROWS = 4;
constexpr int STATUS_ROW = 22;
constexpr int COMMAND_ROW = 23;
constexpr int LEFT_COL = 1;
constexpr int RIGHT_COL = 41;
constexpr int FILE_LABEL_COL = 42;
constexpr int DELAY_ROW = 20;
// The command box's right border: the file name stops a blank before it.
constexpr int COMM_BOX_RIGHT = SCREEN_COLS - 1;
constexpr int FILE_NAME_GAP = 1;
static const char FILE_NAME_CUT_MARK[] = "...";

// Room for the text form of each field behind its label (getDisplayString
// returns texts of up to one character more than this whole).
constexpr int WIDTH_PF_1_TO_9 = 34;
constexpr int WIDTH_PF_10_TO_16 = 33;
constexpr int WIDTH_PF_RIGHT = 30;
constexpr int WIDTH_MSR_HEAD = 25;
constexpr int WIDTH_MSR_TAIL = 22;

struct MsrFieldPlace {
  int field;
  int row;
  int col;
  int width;
};

static const MsrFieldPlace MSR_FIELDS[] = {
    {33, 17, LEFT_COL, WIDTH_MSR_HEAD},  {34, 17, RIGHT_COL, WIDTH_MSR_TAIL}, {35, 18, LEFT_COL, WIDTH_MSR_HEAD},
    {36, 18, RIGHT_COL, WIDTH_MSR_TAIL}, {37, 19, LEFT_COL, WIDTH_MSR_HEAD},  {38, 19, RIGHT_COL, WIDTH_MSR_TAIL},
};

// Writes at most what fits before the window's right edge: a text that would
// wrap would land on column 0 of the next row, over the box's border.
static void screen_add_clipped(const char* text) {
  const int room = getmaxx(main_w) - getcurx(main_w);
  if (room > 0) waddnstr(main_w, text, room);
}

// A field's label, "(k)" and its name (the name the text form of a profile
// gives it too) and ":", at (row, col) in label_attr; then the field's text
// form in normal.
static void screen_draw_field(int k, int row, int col, int width, chtype label_attr) {
  char label[32];
  (void)snprintf(label, sizeof label, "(%d)%s:", k, fieldName(k));
  wattrset(main_w, label_attr);
  mvwaddstr(main_w, row, col, label);
  std::unique_ptr<char[]> text(getDisplayString(k, width));
  if (text) {
    wattrset(main_w, normal_attr);
    screen_add_clipped(text.get());
  }
}

void draw_main() {
  if (!main_w) {
    main_w = newwin(SCREEN_ROWS, SCREEN_COLS, 0, 0);
    // Cursor and function keys arrive as one key code each, so that their
    // escape sequences do not read as a row of command letters. Switched on
    // once: each call sends the terminal its keypad mode again.
    if (main_w) keypad(main_w, TRUE);
  }
  if (!main_w) return;
  // curses cuts the window to a terminal that shrank and stretches it with
  // one that grew again: the main screen keeps its own size.
  if (getmaxy(main_w) != SCREEN_ROWS || getmaxx(main_w) != SCREEN_COLS) wresize(main_w, SCREEN_ROWS, SCREEN_COLS);
  // Every line of the window goes out again at the next refresh, so the boxes
  // drawn over it in the meantime vanish; curses sends only the cells that
  // differ from what the terminal shows, never a cleared screen.
  touchwin(main_w);
  wmove(main_w, 0, 0);
  wclrtobot(main_w);
  draw_box(main_w, 0, 0, MAIN_BOX_ROWS, SCREEN_COLS, attributes[DIALOG_ATTR], attributes[BORDER_ATTR]);

  wattrset(main_w, normal_attr);
  char title[80];
  (void)snprintf(title, sizeof title, "ORV Compact VELDA Keyboard Configuration Utility(%s)", VERSION);
  mvwaddstr(main_w, TITLE_ROW, TITLE_COL, title);

  for (int k = 1; k <= PROFILE_PF_KEYS; ++k) {
    const bool left = k <= PROFILE_PF_ROW;
    const int row = left ? k : k - PROFILE_PF_ROW;
    const int col = left ? LEFT_COL : RIGHT_COL;
    const int width = !left ? WIDTH_PF_RIGHT : k <= 9 ? WIDTH_PF_1_TO_9 : WIDTH_PF_10_TO_16;
    // A grouped key's label stands out.
    const chtype attr = groupFlag(k) == PROFILE_GROUP_NONE ? normal_attr | A_REVERSE : attributes[TITLE_ATTR];
    screen_draw_field(k, row, col, width, attr);
  }
  for (const MsrFieldPlace& f : MSR_FIELDS) screen_draw_field(f.field, f.row, f.col, f.width, normal_attr | A_REVERSE);

  wattrset(main_w, normal_attr | A_REVERSE);
  char delay_text[40];
  (void)snprintf(delay_text, sizeof delay_text, "(%d)%s:%u", PROFILE_DELAY_FIELD, fieldName(PROFILE_DELAY_FIELD),
                 unsigned(profile[PROFILE_DELAY_POS]));
  mvwaddstr(main_w, DELAY_ROW, LEFT_COL, delay_text);
}

void draw_comm() {
  if (!main_w) return;
  draw_box(main_w, COMM_BOX_ROW, 0, COMM_BOX_ROWS, SCREEN_COLS, attributes[DIALOG_ATTR], attributes[BORDER_ATTR]);
  wattrset(main_w, normal_attr | A_REVERSE);
  mvwaddstr(main_w, COMMAND_ROW, LEFT_COL, "H:Help Command: P,E,G,D,L,S,Q,W,C,R,X ");
  mvwaddstr(main_w, COMMAND_ROW, FILE_LABEL_COL, "Edit File:");
  if (filename.empty()) {
    waddstr(main_w, " New File");
  } else {
    // The whole name is kept; the screen shows it up to a blank before the
    // box's border. A longer one shows its end, where the file's own name
    // stands, behind a mark that it is cut: never as another, shorter name.
    wattrset(main_w, changed ? attributes[TITLE_ATTR] : normal_attr);
    const int room = COMM_BOX_RIGHT - FILE_NAME_GAP - getcurx(main_w);
    const size_t len = filename.size();
    if (room <= 0) {
      // no room at all: nothing is shown
    } else if (len <= size_t(room)) {
      waddstr(main_w, filename.c_str());
    } else {
      const size_t mark = sizeof FILE_NAME_CUT_MARK - 1;
      const size_t shown = size_t(room) > mark ? size_t(room) - mark : 0;
      waddnstr(main_w, FILE_NAME_CUT_MARK, std::min(int(mark), room));
      waddnstr(main_w, filename.c_str() + (len - shown), int(shown));
    }
  }
  wattrset(main_w, normal_attr | A_REVERSE);
  mvwaddstr(main_w, STATUS_ROW, LEFT_COL, "Status:");
  wattrset(main_w, normal_attr);
  waddnstr(main_w, status.c_str(), STATUS_MAX);
}

void AllRefresh() {
  draw_main();
  draw_comm();
}

void screen_repaint() {
  AllRefresh();
  if (main_w) wrefresh(main_w);
}

void screen_blank(WINDOW* w) {
  if (!w) return;
  // Cleared in the window's background, which stays as it was: a cell drawn
  // later in colour pair 0 takes the colours of that background, and the
  // boxes drawn in pair 0 on the main window must keep theirs.
  const chtype background = getbkgd(w);
  wbkgdset(w, normal_attr);
  touchwin(w);
  wmove(w, 0, 0);
  wclrtobot(w);
  wbkgdset(w, background);
  wrefresh(w);
}
