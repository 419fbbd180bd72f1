// Internal to the dialog widgets: the standard frame every box draws and the
// key codes the boxes share. Callers outside dialog/ use dialog.h only.
#pragma once

#include "dialog/dialog.h"

// Keys as the console delivers them with the keypad on.
constexpr int DIALOG_KEY_ESC = 27;
constexpr int DIALOG_KEY_ENTER = 10;  // Enter arrives as line feed (nl mode maps CR)
constexpr int DIALOG_KEY_TAB = 9;

// dialog_open_box without first waiting for a screen of the caller's size:
// for a notice, which stands while work goes on, and for a box that has
// waited already, to fit its height to the screen it got (dialog_fit_height).
WINDOW* dialog_place_box(int height, int width, int* y, int* x);

// Next key from win; the keypad's Enter comes back as DIALOG_KEY_ENTER. A read
// error (the terminal hung up) counts as escape, so no box loops on a dead
// terminal; a read a signal cut short is waited again. The key-wait hook runs
// before the wait (when it reports the terminal left, the screen is repainted
// and the box put back before the wait); a change of the terminal's size
// comes back as KEY_RESIZE once the screen has been repainted and the box put
// back as it was.
int dialog_read_key(WINDOW* win);

// The height that shows the whole prompt (wrapped from column x as
// print_autowrap does) above `rows_below` rows of the box's own (separator,
// buttons, field, bottom edge): `height` when the prompt fits in it, more when
// not, never more than the screen.
int dialog_fit_height(const char* prompt, int height, int width, int x, int rows_below);

// The screen is smaller than the caller's layout needs.
bool dialog_screen_small();
// The notice asking for the caller's screen size, drawn over the whole screen.
void dialog_draw_size_notice();
// The caller's key-wait hook, if any: true when the terminal was left
// meanwhile.
bool dialog_before_key_wait();
