// The terminal's size and the boxes' own: a box tall enough for its prompt,
// the notice that asks for a bigger terminal, and boxes kept across a resize.
#include "dialog/dialog.h"
#include "dialog/frame.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

// The caller's layout and its repaint; 0 x 0 until set: any size will do.
static int size_min_rows = 0;
static int size_min_cols = 0;
static void (*size_repaint)() = nullptr;
static bool (*size_key_wait_hook)() = nullptr;

// The notice's three short lines stand on the screen's middle rows, so that
// even a very narrow terminal shows them whole.
constexpr int SIZE_NOTICE_LINES = 3;

void dialog_set_screen_size(int rows, int cols, void (*repaint)()) {
  size_min_rows = rows;
  size_min_cols = cols;
  size_repaint = repaint;
}

void dialog_set_key_wait_hook(bool (*hook)()) { size_key_wait_hook = hook; }

bool dialog_before_key_wait() { return size_key_wait_hook != nullptr && size_key_wait_hook(); }

bool dialog_terminal_gone() {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int dialog_area_rows() { return size_min_rows > 0 && LINES >= size_min_rows ? size_min_rows : LINES; }

int dialog_area_cols() { return size_min_cols > 0 && COLS >= size_min_cols ? size_min_cols : COLS; }

bool dialog_screen_small() {
  // curses takes in a change of size at its next update (and has a
  // KEY_RESIZE ready for the next key read): until then LINES and COLS
  // still tell the old size.
  doupdate();
  return LINES < size_min_rows || COLS < size_min_cols;
}

// One line of the notice, centred on `row` and cut to the screen's width.
static void size_notice_line(int row, const char* text) {
  const int len = static_cast<int>(std::strlen(text));
  const int shown = std::min(len, COLS);
  mvwaddnstr(stdscr, row, (COLS - shown) / 2, text, shown);
}

void dialog_draw_size_notice() {
  attr_clear(stdscr, LINES, COLS, attributes[SCREEN_ATTR]);
  char wanted[64];
  char now[64];
  (void)std::snprintf(wanted, sizeof wanted, "to %d x %d", size_min_cols, size_min_rows);
  (void)std::snprintf(now, sizeof now, "(now %d x %d)", COLS, LINES);
  const int top = std::max(0, (LINES - SIZE_NOTICE_LINES) / 2);
  size_notice_line(top, "Please enlarge the terminal");
  size_notice_line(top + 1, wanted);
  size_notice_line(top + 2, now);
  wrefresh(stdscr);
}

void dialog_screen_changed() {
  while (dialog_screen_small()) {
    dialog_before_key_wait();
    dialog_draw_size_notice();
    // Blocks until the next key or change of size; keys typed at a screen
    // that shows nothing of the program are not answers. A read error
    // (the terminal is gone) ends the wait rather than spinning on it; a
    // read a signal cut short (a stop asked for) is only woken.
    if (wgetch(stdscr) == ERR && dialog_terminal_gone()) break;
  }
  dialog_clear();
  // Whatever the terminal shows now is suspect: it is all sent again.
  clearok(curscr, TRUE);
  if (size_repaint != nullptr) size_repaint();
}

void dialog_wait_for_screen() {
  if (dialog_screen_small()) dialog_screen_changed();
}

WINDOW* dialog_save_box(WINDOW* box) {
  // A pad: curses fits every window to a new size of the screen, but not
  // its pads, so the copy keeps what the box loses.
  if (box == nullptr) return nullptr;
  const int rows = getmaxy(box);
  const int cols = getmaxx(box);
  WINDOW* saved = newpad(rows, cols);
  if (saved == nullptr) return nullptr;
  copywin(box, saved, 0, 0, 0, 0, rows - 1, cols - 1, FALSE);
  wmove(saved, getcury(box), getcurx(box));
  return saved;
}

void dialog_restore_box(WINDOW* box, WINDOW* saved) {
  if (box == nullptr) return;
  if (saved != nullptr) {
    // curses cuts a window to a smaller screen and stretches one that
    // spanned it: the box gets its own size back, and its place when it
    // still fits there, else the middle of the screen.
    const int rows = getmaxy(saved);
    const int cols = getmaxx(saved);
    if (getmaxy(box) != rows || getmaxx(box) != cols) wresize(box, rows, cols);
    const int area_rows = dialog_area_rows();
    const int area_cols = dialog_area_cols();
    if (getbegy(box) + rows > area_rows || getbegx(box) + cols > area_cols)
      mvwin(box, std::max(0, (area_rows - rows) / 2), std::max(0, (area_cols - cols) / 2));
    copywin(saved, box, 0, 0, 0, 0, rows - 1, cols - 1, FALSE);
    // The shadow falls on what the repaint put on the screen.
    draw_shadow(stdscr, getbegy(box), getbegx(box), rows, cols);
    wmove(box, getcury(saved), getcurx(saved));
  }
  touchwin(box);
  wrefresh(box);
}

int dialog_fit_height(const char* prompt, int height, int width, int x, int rows_below) {
  const int rows = dialog_area_rows();
  if (height < 1 || width < 1 || height >= rows) return height;
  // The prompt is wrapped on a scratch pad as wide as the box, exactly as
  // it will be in the box, and its last row read back.
  WINDOW* pad = newpad(rows + 1, width);
  if (pad == nullptr) return height;
  print_autowrap(pad, prompt, width - 2, 1, x);
  int last = getcury(pad);
  // A word that ended in the last column left the cursor on the next row.
  if (getcurx(pad) == 0 && last > 1) last--;
  delwin(pad);
  return std::max(height, std::min(last + 1 + rows_below, rows));
}
