// Dialog widgets: text-mode boxes drawn with curses on an 80 x 25 console.
//
// Contract in brief:
//  - init_dialog() once before any other call, end_dialog() once at the end.
//  - Every box creates its own window, draws in the standard frame (centred,
//    shadow, raised outer box, title), reads keys until it has an answer,
//    deletes the window and returns. What it drew stays on the physical screen
//    until the caller draws over it; nothing behind a box is repainted.
//  - Results: 0 the first button (Ok, Yes, Exit key), 1 the second (No,
//    Cancel), -1 escape. A box whose window cannot be created (a terminal
//    smaller than the box) draws nothing and returns -1 at once.
//  - dialog_textbox returns TEXTBOX_ERROR, with nothing drawn, when its file
//    cannot be opened or read at the start, or is no regular file (a FIFO or a
//    device is refused at once, never waited on); dialog_textbox_error() then
//    gives the reason for the caller's message box. A file that fails while
//    shown still ends the program with its message on standard error. Memory
//    and the cost of a key do not grow with the file; a long line or a long
//    run of zeros (a sparse file's hole) costs at most one pass over it.
//  - Every widget draws with the roles of the `attributes` table; the caller's
//    own screens may use them too.
//  - A box grows beyond the height its caller gave when its prompt would
//    otherwise run under the separator or the bottom edge (up to the screen).
//  - Terminal size: below the size set with dialog_set_screen_size a box that
//    is to wait for a key first asks for that size and waits until the
//    terminal has it; a box open when the terminal changes size comes back as
//    it was, over the caller's screen repainted. On a larger terminal the
//    boxes stand centred on the caller's screen of that size.
//  - From init_dialog on, the numeric keypad's keys read as the characters
//    printed on them and its Enter as KEY_ENTER, which every box takes as Enter.
#pragma once

#include <curses.h>

// ---- Display attributes -------------------------------------------------------
constexpr int ATTRIBUTE_COUNT = 29;

// Roles of `attributes` and `color_table`. No widget of this set draws with
// rows 12 to 15 and 17 to 28; they are set up like the others (row i in colour
// pair i + 1, or in pair 0 when the row has the input field's colours without
// bold), so the pairs keep their numbers and a caller's screen may use them.
constexpr int SCREEN_ATTR = 0;                  // the screen behind the boxes
constexpr int SHADOW_ATTR = 1;                  // drop shadow
constexpr int DIALOG_ATTR = 2;                  // box bodies, prompts, right/bottom edges
constexpr int TITLE_ATTR = 3;                   // box titles
constexpr int BORDER_ATTR = 4;                  // top/left edges, separator line
constexpr int BUTTON_ACTIVE_ATTR = 5;           // brackets of the selected button
constexpr int BUTTON_INACTIVE_ATTR = 6;         // brackets of an unselected button
constexpr int BUTTON_KEY_ACTIVE_ATTR = 7;       // key letter of the selected button
constexpr int BUTTON_KEY_INACTIVE_ATTR = 8;     // key letter of an unselected button
constexpr int BUTTON_LABEL_ACTIVE_ATTR = 9;     // rest of the selected button's label
constexpr int BUTTON_LABEL_INACTIVE_ATTR = 10;  // rest of an unselected button's label
constexpr int INPUTBOX_ATTR = 11;               // text of an input field
constexpr int POSITION_INDICATOR_ATTR = 16;     // the text viewer's percentage

// Current attribute of each role: the monochrome scheme until color_setup()
// replaces every entry on a display that shows colours.
extern chtype attributes[ATTRIBUTE_COUNT];
// Colour scheme: foreground, background, highlight (1 adds bold) per role.
extern int color_table[ATTRIBUTE_COUNT][3];
// Normal video of the caller's own screens (with A_REVERSE their reverse
// video): A_NORMAL, on a colour display white on black in colour pair
// NORMAL_PAIR, since colour pair 0, where the terminal rests between
// updates, has the input field's colours there.
constexpr int NORMAL_PAIR = ATTRIBUTE_COUNT + 1;
extern chtype normal_attr;
// init_dialog sets colours up, and boxes cast shadows, only while this is
// true. A program clears it before init_dialog for the monochrome scheme.
extern bool use_colors;

// ---- Start, end and screen ------------------------------------------------------
void init_dialog();   // curses mode, keypad, cbreak, no echo, colours, cleared screen
void end_dialog();    // leave curses mode
void dialog_clear();  // paint the whole screen in the screen attribute (not yet shown)
void attr_clear(WINDOW* win, int height, int width, chtype attr);
void color_setup();  // colour pairs from color_table, into attributes; pair 0 and NORMAL_PAIR

// ---- Drawing primitives ------------------------------------------------------------
// Box at (y, x) of win: top and left edges in `border`, the rest in `box`.
void draw_box(WINDOW* win, int y, int x, int height, int width, chtype box, chtype border);
// Shadow of the box at (y, x) of size height x width, on win; none in monochrome.
void draw_shadow(WINDOW* win, int y, int x, int height, int width);
// Prompt (at most DIALOG_PROMPT_MAX characters, line feeds shown as spaces)
// centred on row y when it fits in width - 2x columns, else word-wrapped from
// column x up to column `width`. The cursor ends after the last word.
void print_autowrap(WINDOW* win, const char* prompt, int width, int y, int x);
// Button "<label>" with its left bracket at (y, x); the cursor ends on its key letter.
void print_button(WINDOW* win, const char* label, int y, int x, int selected);

constexpr int DIALOG_PROMPT_MAX = 2048;

// ---- The standard frame --------------------------------------------------------------
// For a box of the caller's own kind, drawn as the boxes here are.
// The box's window of height x width centred on the screen, once the screen
// has the caller's size (dialog_wait_for_screen), with the keypad on, its
// shadow on the standard screen and its raised outer box; y and x get its
// place on the screen. Null, with nothing drawn, when the window cannot be
// created (it does not fit on the screen, or a size below one row or column).
WINDOW* dialog_open_box(int height, int width, int* y, int* x);
// Title centred on row 0 between blanks, cut to width - 2 characters.
void dialog_draw_title(WINDOW* win, const char* title, int width);
// Separator across the box on row height - 3, above the buttons' row.
void dialog_draw_separator(WINDOW* win, int height, int width);

// ---- Terminal size and key waits ---------------------------------------------------
// The smallest screen the caller's own layout needs, and how it repaints that
// layout (draws and refreshes it; may be null). Until this is called any size
// will do.
void dialog_set_screen_size(int rows, int cols, void (*repaint)());
// The part of the terminal the boxes stand on, centred: the caller's screen
// (that size from the top-left corner) on a terminal at least that big, else
// the whole terminal.
int dialog_area_rows();
int dialog_area_cols();
// Called before every wait for a key at the terminal (may be null): the
// caller makes sure the key can come, for example by giving back a keyboard
// it has taken over. True when the terminal was left meanwhile (the program
// was stopped and continued, endwin before): the whole screen is then
// repainted and the open box put back before the wait.
void dialog_set_key_wait_hook(bool (*hook)());
// True when the terminal has hung up (no key can ever come); false for a
// read that a signal merely cut short.
bool dialog_terminal_gone();
// While the screen is smaller than that size: a notice asks for it and keys
// are thrown away until the terminal is big enough; then the whole screen is
// repainted. Nothing happens on a screen big enough.
void dialog_wait_for_screen();
// After the terminal changed size (KEY_RESIZE): as dialog_wait_for_screen,
// and the whole terminal is repainted even when the size is the same again
// (a terminal that shrank has dropped what it showed).
void dialog_screen_changed();
// A box's content kept across a change of size: copied before a wait, put
// back (same size, on the screen, its shadow recast, refreshed) after
// dialog_screen_changed. dialog_restore_box takes a null copy (only refreshes)
// and does not release the copy.
WINDOW* dialog_save_box(WINDOW* box);
void dialog_restore_box(WINDOW* box, WINDOW* saved);

// ---- Boxes ------------------------------------------------------------------------------
constexpr int DIALOG_FIRST = 0;    // Ok, Yes; the viewer's exit keys
constexpr int DIALOG_SECOND = 1;   // No, Cancel
constexpr int DIALOG_ESCAPE = -1;  // escape (and Enter in the viewer)

// Message; with pause 0 it returns 0 at once and stays on screen.
int dialog_msgbox(const char* title, const char* prompt, int height, int width, int pause);
int dialog_yesno(const char* title, const char* prompt, int height, int width);

// One-line input. The text (at most DIALOG_INPUT_MAX characters) is left in
// target, which must hold DIALOG_INPUT_MAX + 1 bytes, or in dialog_input_result
// when target is null, whatever the result. init (or null) is copied, cut to
// DIALOG_INPUT_MAX characters.
constexpr int DIALOG_INPUT_MAX = 2048;
extern unsigned char dialog_input_result[DIALOG_INPUT_MAX + 1];
int dialog_inputbox(const char* title, const char* prompt, int height, int width, bool caseIgnore, const char* init,
                    unsigned char* target);

// Text viewer: 0 on an exit key (E, X, Q), -1 on escape or Enter,
// TEXTBOX_ERROR when the file cannot be opened or read at the start or is no
// regular file.
constexpr int TEXTBOX_ERROR = -2;
int dialog_textbox(const char* title, const char* file, int height, int width);
// After TEXTBOX_ERROR: the reason ("Can't open input file in dialog_textbox().",
// "Not a regular file." and the like) and the system's error number behind it
// (0 when the system gave none); "" and 0 otherwise.
const char* dialog_textbox_error();
int dialog_textbox_errno();
