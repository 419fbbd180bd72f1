// The key capture box: a field is programmed by pressing the wanted keys on
// the keyboard itself. Each key is written straight into the field's slot of
// the image; there is no cancel.
//
// Ordinary keys are stored as a press followed by its release. Shift, Ctrl
// and Alt are stored as they go down and as they come up, so a sequence can
// hold them around other keys; getPositionCode hands their releases over as
// separate events for that reason.

#include "dialog/dialog.h"
#include "editor/editor.h"
#include "link/link.h"
#include "profile/edit.h"
#include "profile/keynames.h"
#include "protocol/protocol.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cstring>
#include <memory>

// Codes getPositionCode gives that are no key to store.
constexpr int KEY_CODE_ESC = 1;            // Esc (and the key left of 1): close the box
constexpr int KEY_CODE_DELETE_LAST = 127;  // cursor left: delete the last keystroke
constexpr int KEY_CODE_NO_LINK = -1;       // the link could not be had
constexpr int KEY_CODE_NONE = 0;           // no key: the terminal changed size (capture_size_changed)

// The six modifier keys: left and right Shift, left Ctrl, left Alt, right
// Alt, right Ctrl. Only they are stored without their release.
constexpr unsigned char MODIFIER_CODES[6] = {44, 57, 58, 60, 62, 64};

// A slot holds 32 bytes; a make code needs one byte more for its release and
// every held modifier one more for its own, so past this the next make code
// could not be let go inside the slot.
constexpr int SLOT_LAST_INDEX = PROFILE_SLOT_SIZE - 1;

// The sequence line: `width` - 6 columns from column 3, two rows below the
// prompt in a sunken frame; the full-slot notice two rows below it.
constexpr int SEQUENCE_MARGIN = 6;
constexpr int SEQUENCE_COL = 3;
constexpr int PROMPT_ROW = 1;
constexpr int PROMPT_COL = 3;
constexpr int FULL_NOTICE_CLEAR = 26;  // blanks that erase the notice
constexpr int COMMENT_COL = 6;
// Text of the sequence when the box opens: far more than any slot's.
constexpr int OPEN_TEXT_WIDTH = 8192;
constexpr int STORE_TEXT_WIDTH = 2048;

static const char FULL_NOTICE[] = " 16 key defining is full ";

static bool capture_is_modifier(unsigned char code) {
  const unsigned char key = code & ~PROFILE_BREAK_BIT;
  for (unsigned char m : MODIFIER_CODES) {
    if (key == m) return true;
  }
  return false;
}

// Bytes in use: the index of the first zero byte, or the whole slot.
static int capture_used(const unsigned char* slot) {
  int n = 0;
  while (n < PROFILE_SLOT_SIZE && slot[n] != 0) ++n;
  return n;
}

// Make codes minus break codes: the modifiers still held in the sequence.
static int capture_balance(const unsigned char* slot, int used) {
  int balance = 0;
  for (int i = 0; i < used; ++i) balance += (slot[i] & PROFILE_BREAK_BIT) ? -1 : 1;
  return balance;
}

// Removes the last keystroke: the last make/break pair, or else the last
// byte with the make code it releases (a held modifier), then closes the gap.
static void capture_delete_last(unsigned char* slot, int used) {
  if (used <= 2) {
    slot[0] = slot[1] = 0;
    return;
  }
  bool found = false;
  for (int i = used - 1; i >= 1 && !found; --i) {
    if (slot[i] == (slot[i - 1] | PROFILE_BREAK_BIT)) {
      slot[i - 1] = slot[i] = 0;
      found = true;
    }
  }
  if (!found) {
    const unsigned char last = slot[used - 1];
    for (int k = 0; k <= used - 2; ++k) {
      if ((slot[k] | PROFILE_BREAK_BIT) == last) {
        slot[k] = 0;
        break;
      }
    }
    slot[used - 1] = 0;
  }
  unsigned char packed[PROFILE_SLOT_SIZE] = {};
  int n = 0;
  for (int i = 0; i < PROFILE_SLOT_SIZE; ++i) {
    if (slot[i] != 0) packed[n++] = slot[i];
  }
  memcpy(slot, packed, PROFILE_SLOT_SIZE);
}

// Writes the field's text form on the sequence line: whole when it is
// shorter than the line, else its last `keep` characters. Returns the column
// after it, where the cursor stands.
static int capture_show(WINDOW* dialog, int row, const char* text, int box_width, int keep) {
  const int len = text ? int(strlen(text)) : 0;
  wattrset(dialog, attributes[INPUTBOX_ATTR]);
  wmove(dialog, row, SEQUENCE_COL);
  if (len < box_width) {
    if (len) waddstr(dialog, text);
    return SEQUENCE_COL + len;
  }
  waddnstr(dialog, text + (len - keep), keep);
  return SEQUENCE_COL + keep;
}

// Shows the box. A change of the terminal's size that curses takes in here
// (one that came while the box was drawn) brings the size notice if need be
// and the box back as it was.
static void capture_refresh(WINDOW* dialog) {
  const int rows = LINES, cols = COLS;
  WINDOW* saved = dialog_save_box(dialog);
  wrefresh(dialog);
  if (LINES != rows || COLS != cols) {
    dialog_screen_changed();
    dialog_restore_box(dialog, saved);
  }
  if (saved) delwin(saved);
}

// The terminal's size as the kernel last told it. While the box waits for a
// key the link asks, every twentieth of a second, whether it changed: the
// size notice then shows at once, and no key is taken while the box is cut.
static winsize capture_size{};

static bool capture_size_changed() {
  winsize now{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &now) != 0) return false;
  if (now.ws_row == capture_size.ws_row && now.ws_col == capture_size.ws_col) return false;
  capture_size = now;
  return true;
}

// The terminal while the box is open: on the emulated keyboard it is the
// keyboard, so Ctrl-Z and the other Ctrl-letters are keys to record, not a
// stop; and the box looks out for a change of its size.
struct CaptureTerminal {
  CaptureTerminal() {
    terminalStopKey(false);
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &capture_size) != 0) capture_size = winsize{};
    link_set_key_wait_check(capture_size_changed);
  }
  ~CaptureTerminal() {
    link_set_key_wait_check(nullptr);
    terminalStopKey(true);
  }
  CaptureTerminal(const CaptureTerminal&) = delete;
  CaptureTerminal& operator=(const CaptureTerminal&) = delete;
};

// After a change of the terminal's size: the notice while it is too small,
// then the screen and the box as they were.
static void capture_screen_changed(WINDOW* dialog) {
  WINDOW* saved = dialog_save_box(dialog);
  dialog_screen_changed();
  dialog_restore_box(dialog, saved);
  if (saved) delwin(saved);
}

void kbinputbox_print_comment(WINDOW* dialog, int height, int /*width*/) {
  wattrset(dialog, normal_attr);
  mvwaddstr(dialog, height - 2, COMMENT_COL, "Delete last input - Press left arrow    Save Input - Press ESC");
  wrefresh(dialog);
}

int dialog_kbinputbox(const char* title, const char* prompt, int fieldid, int height, int width) {
  if (fieldid < 1 || fieldid > PROFILE_MSR_LAST) {
    dialog_msgbox("Error", "Illegal Program Field", 6, 30, 1);
    return -1;
  }
  unsigned char* slot = profile + getFieldPos(fieldid);
  int kindex = capture_used(slot);
  const int box_width = width - SEQUENCE_MARGIN;

  int box_y, box_x;
  WINDOW* dialog = dialog_open_box(height, width, &box_y, &box_x);
  if (!dialog) return 1;  // the screen is too small to show the box
  dialog_draw_separator(dialog, height, width);
  dialog_draw_title(dialog, title, width);
  wattrset(dialog, attributes[DIALOG_ATTR]);
  print_autowrap(dialog, prompt, width - 2, PROMPT_ROW, PROMPT_COL);
  const int y = getcury(dialog);
  const int line_row = y + 2;
  const int notice_row = y + 4;
  draw_box(dialog, y + 1, SEQUENCE_COL - 1, 3, box_width + 2, attributes[BORDER_ATTR], attributes[DIALOG_ATTR]);
  kbinputbox_print_comment(dialog, height, width);

  std::unique_ptr<char[]> opening_text(getDisplayString(fieldid, OPEN_TEXT_WIDTH));
  int cursor = capture_show(dialog, line_row, opening_text.get(), box_width, box_width - 1);
  wrefresh(dialog);

  const CaptureTerminal capture_terminal;
  for (;;) {
    wmove(dialog, line_row, cursor);
    capture_refresh(dialog);
    const int key = getPositionCode(edit_logf);
    if (key == KEY_CODE_ESC) break;
    if (key == KEY_CODE_NONE) {
      capture_screen_changed(dialog);
      continue;
    }
    if (key == KEY_CODE_NO_LINK) {
      terminalStopKey(true);
      delwin(dialog);
      keyboard_report_query_failure(DEVICE_NO_LINK);
      flushinp();
      return 1;
    }
    if (key == KEY_CODE_DELETE_LAST) {
      if (kindex > 0) {
        capture_delete_last(slot, kindex);
        // A deletion is a change like a stored key, and a double key keeps
        // one sequence in both of its keys.
        changed = true;
        copyToPartner(fieldid);
      }
      delwin(dialog);
      return 0;
    }

    const unsigned char code = static_cast<unsigned char>(key);
    const bool make = !(code & PROFILE_BREAK_BIT);
    const bool modifier = capture_is_modifier(code);
    const int keybalence = capture_balance(slot, kindex);
    // A make code is refused once the slot could no longer hold its release
    // and the releases of the modifiers held before it; an ordinary key also
    // when only one byte is free, since it is never stored without its break.
    if (make && (keybalence + kindex > SLOT_LAST_INDEX || (!modifier && kindex >= SLOT_LAST_INDEX))) {
      wattrset(dialog, attributes[TITLE_ATTR]);
      mvwaddstr(dialog, notice_row, SEQUENCE_COL, FULL_NOTICE);
      continue;
    }
    wattrset(dialog, attributes[DIALOG_ATTR]);
    wmove(dialog, notice_row, SEQUENCE_COL);
    for (int i = 0; i < FULL_NOTICE_CLEAR; ++i) waddch(dialog, ' ');
    if (kindex == PROFILE_SLOT_SIZE) continue;

    slot[kindex++] = code;
    if (!modifier) slot[kindex++] = code | PROFILE_BREAK_BIT;
    changed = true;
    copyToPartner(fieldid);

    std::unique_ptr<char[]> text(getDisplayString(fieldid, STORE_TEXT_WIDTH));
    cursor = capture_show(dialog, line_row, text.get(), box_width, box_width);
  }
  delwin(dialog);
  // Keys typed while the box waited must not run as commands afterwards.
  flushinp();
  return 1;
}
