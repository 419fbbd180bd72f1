// Dialog core: curses start and end, the attribute roles and their colours,
// clearing, and the drawing primitives every box is made of.
#include "dialog/dialog.h"
#include "dialog/frame.h"

#include <cstring>

// ncurses waits this long after an escape byte for the rest of a cursor or
// function key sequence. A terminal sends such a sequence in one write, so its
// bytes arrive together; 25 ms keeps them whole on a local console or a
// terminal multiplexer while a lone escape press still feels immediate (the
// library's default of one second is felt on every escape).
constexpr int DIALOG_ESCAPE_DELAY_MS = 25;

// The numeric keypad in the application mode that switching the keypad on
// puts a VT100-like terminal in: each key sends escape, "O" and a letter of
// its own. Terminal descriptions name few of them, and differently (one
// calls the 7 the keypad's upper-left key, another the 1), and some not even
// Enter, whose sequence would otherwise read as escape and end a box. Each
// is taken here as the character printed on it, Enter as the Enter key.
struct DialogKeypadKey {
  const char* sequence;
  int key;
};
static const DialogKeypadKey DIALOG_KEYPAD[] = {
    {"\033Op", '0'}, {"\033Oq", '1'}, {"\033Or", '2'}, {"\033Os", '3'},       {"\033Ot", '4'}, {"\033Ou", '5'},
    {"\033Ov", '6'}, {"\033Ow", '7'}, {"\033Ox", '8'}, {"\033Oy", '9'},       {"\033On", '.'}, {"\033Om", '-'},
    {"\033Ok", '+'}, {"\033Oj", '*'}, {"\033Oo", '/'}, {"\033OM", KEY_ENTER},
};

// The highlight flag of color_table: the row is drawn bold (bright on a PC console).
constexpr int DIALOG_COLOR_FG = 0;
constexpr int DIALOG_COLOR_BG = 1;
constexpr int DIALOG_COLOR_HIGHLIGHT = 2;

chtype attributes[ATTRIBUTE_COUNT] = {
    A_NORMAL,   // 0 screen
    A_NORMAL,   // 1 shadow
    A_NORMAL,   // 2 dialog
    A_BOLD,     // 3 title
    A_NORMAL,   // 4 border
    A_REVERSE,  // 5 active button
    A_DIM,      // 6 inactive button
    A_REVERSE,  // 7 active button key
    A_BOLD,     // 8 inactive button key
    A_REVERSE,  // 9 active button label
    A_NORMAL,   // 10 inactive button label
    A_NORMAL,   // 11 input field
    A_NORMAL,   // 12
    A_NORMAL,   // 13
    A_BOLD,     // 14
    A_NORMAL,   // 15
    A_BOLD,     // 16 position indicator
    A_NORMAL,   // 17
    A_NORMAL,   // 18
    A_NORMAL,   // 19
    A_REVERSE,  // 20
    A_BOLD,     // 21
    A_REVERSE,  // 22
    A_BOLD,     // 23
    A_REVERSE,  // 24
    A_BOLD,     // 25
    A_REVERSE,  // 26
    A_BOLD,     // 27
    A_BOLD,     // 28
};

int color_table[ATTRIBUTE_COUNT][3] = {
    {COLOR_CYAN, COLOR_BLUE, 1},     // 0 screen
    {COLOR_BLACK, COLOR_BLACK, 1},   // 1 shadow
    {COLOR_BLACK, COLOR_WHITE, 0},   // 2 dialog
    {COLOR_YELLOW, COLOR_WHITE, 1},  // 3 title
    {COLOR_WHITE, COLOR_WHITE, 1},   // 4 border
    {COLOR_WHITE, COLOR_BLUE, 1},    // 5 active button
    {COLOR_BLACK, COLOR_WHITE, 0},   // 6 inactive button
    {COLOR_WHITE, COLOR_BLUE, 1},    // 7 active button key
    {COLOR_RED, COLOR_WHITE, 0},     // 8 inactive button key
    {COLOR_YELLOW, COLOR_BLUE, 1},   // 9 active button label
    {COLOR_BLACK, COLOR_WHITE, 1},   // 10 inactive button label
    {COLOR_BLACK, COLOR_WHITE, 0},   // 11 input field
    {COLOR_BLACK, COLOR_WHITE, 0},   // 12
    {COLOR_BLACK, COLOR_WHITE, 0},   // 13
    {COLOR_YELLOW, COLOR_WHITE, 1},  // 14
    {COLOR_WHITE, COLOR_WHITE, 1},   // 15
    {COLOR_YELLOW, COLOR_WHITE, 1},  // 16 position indicator
    {COLOR_BLACK, COLOR_WHITE, 0},   // 17
    {COLOR_WHITE, COLOR_WHITE, 1},   // 18
    {COLOR_BLACK, COLOR_WHITE, 0},   // 19
    {COLOR_WHITE, COLOR_BLUE, 1},    // 20
    {COLOR_YELLOW, COLOR_WHITE, 1},  // 21
    {COLOR_YELLOW, COLOR_BLUE, 1},   // 22
    {COLOR_YELLOW, COLOR_WHITE, 1},  // 23
    {COLOR_YELLOW, COLOR_BLUE, 1},   // 24
    {COLOR_BLACK, COLOR_WHITE, 0},   // 25
    {COLOR_WHITE, COLOR_BLUE, 1},    // 26
    {COLOR_GREEN, COLOR_WHITE, 1},   // 27
    {COLOR_GREEN, COLOR_WHITE, 1},   // 28
};

bool use_colors = true;

void init_dialog() {
  initscr();
  keypad(stdscr, TRUE);
  cbreak();
  noecho();
  set_escdelay(DIALOG_ESCAPE_DELAY_MS);
  for (const DialogKeypadKey& k : DIALOG_KEYPAD) define_key(k.sequence, k.key);
  if (use_colors) color_setup();
  dialog_clear();
}

void end_dialog() { endwin(); }

void attr_clear(WINDOW* win, int height, int width, chtype attr) {
  wattrset(win, attr);
  for (int i = 0; i < height; i++) {
    if (wmove(win, i, 0) == ERR) continue;
    for (int j = 0; j < width; j++) waddch(win, ' ');
  }
  touchwin(win);
}

void dialog_clear() {
  attr_clear(stdscr, LINES, COLS, attributes[SCREEN_ATTR]);
  wnoutrefresh(stdscr);
}

chtype normal_attr = A_NORMAL;

// curses leaves the terminal in colour pair 0 at the end of every screen
// update, and sends the attribute reset and pair 0's colours (22 bytes and
// more) whenever the last cell it drew was in other colours. A character
// typed into an input field is the whole update, so it cost that reset each
// time. Pair 0 takes the input field's colours instead (the dialog body's
// too): the typed cell is then sent alone. What the caller's screens draw in
// normal or reverse video keeps curses' own colours for it, white on black,
// through a pair of its own: nothing looks different.
static bool core_rest_in_input_colours() {
  const int* field = color_table[INPUTBOX_ATTR];
  if (COLOR_PAIRS <= NORMAL_PAIR || init_pair(NORMAL_PAIR, COLOR_WHITE, COLOR_BLACK) == ERR) return false;
  if (assume_default_colors(field[DIALOG_COLOR_FG], field[DIALOG_COLOR_BG]) == ERR) return false;
  normal_attr = COLOR_PAIR(NORMAL_PAIR);
  return true;
}

// A role drawn in the colours the terminal rests in, without bold.
static bool core_resting_role(int i) {
  const int* row = color_table[i];
  const int* field = color_table[INPUTBOX_ATTR];
  return !row[DIALOG_COLOR_HIGHLIGHT] && row[DIALOG_COLOR_FG] == field[DIALOG_COLOR_FG] &&
         row[DIALOG_COLOR_BG] == field[DIALOG_COLOR_BG];
}

void color_setup() {
  if (!has_colors()) return;
  start_color();
  for (int i = 0; i < ATTRIBUTE_COUNT; i++)
    init_pair(static_cast<short>(i + 1), static_cast<short>(color_table[i][DIALOG_COLOR_FG]),
              static_cast<short>(color_table[i][DIALOG_COLOR_BG]));
  const bool rest = core_rest_in_input_colours();
  for (int i = 0; i < ATTRIBUTE_COUNT; i++)
    attributes[i] = rest && core_resting_role(i)
                        ? A_NORMAL
                        : COLOR_PAIR(i + 1) | (color_table[i][DIALOG_COLOR_HIGHLIGHT] ? A_BOLD : 0);
}

void draw_box(WINDOW* win, int y, int x, int height, int width, chtype box, chtype border) {
  wattrset(win, A_NORMAL);
  for (int i = 0; i < height; i++) {
    if (wmove(win, y + i, x) == ERR) continue;
    for (int j = 0; j < width; j++) {
      chtype c;
      if (i == 0 && j == 0)
        c = ACS_ULCORNER | border;
      else if (i == height - 1 && j == 0)
        c = ACS_LLCORNER | border;
      else if (i == 0 && j == width - 1)
        c = ACS_URCORNER | box;
      else if (i == height - 1 && j == width - 1)
        c = ACS_LRCORNER | box;
      else if (i == 0)
        c = ACS_HLINE | border;
      else if (i == height - 1)
        c = ACS_HLINE | box;
      else if (j == 0)
        c = ACS_VLINE | border;
      else if (j == width - 1)
        c = ACS_VLINE | box;
      else
        c = ' ' | box;
      waddch(win, c);
    }
  }
}

// Put the character shown at (y, x) of win back in the shadow attribute. It
// is read from the screen as it stands, not from win: a box drawn over an
// earlier one (an error over the input box it answers) shades that box's
// edge, not the text that win holds beneath it. The line-drawing flag travels
// with the character code: a box edge under a shadow stays an edge instead of
// turning into the letter that encodes it.
static void core_shade(WINDOW* win, int y, int x) {
  if (wmove(win, y, x) == ERR || wmove(curscr, getbegy(win) + y, getbegx(win) + x) == ERR) return;
  chtype c = winch(curscr) & (A_CHARTEXT | A_ALTCHARSET);
  waddch(win, c);
}

void draw_shadow(WINDOW* win, int y, int x, int height, int width) {
  if (!use_colors || !has_colors())  // no shadows in the monochrome scheme
    return;
  // What is still to be sent goes out first, so the screen read is current.
  doupdate();
  // curscr's cursor is where curses believes the terminal's cursor stands;
  // reading its cells moves it, so it is put back after.
  int cursor_y, cursor_x;
  getyx(curscr, cursor_y, cursor_x);
  wattrset(win, attributes[SHADOW_ATTR]);
  for (int col = x + 2; col < x + width + 2; col++) core_shade(win, y + height, col);
  for (int row = y + 1; row < y + height + 1; row++) {
    core_shade(win, row, x + width);
    core_shade(win, row, x + width + 1);
  }
  wmove(curscr, cursor_y, cursor_x);
  wnoutrefresh(win);
}

// Would a short word at the start of a line or sentence be left alone at the
// end of this line? It is when the rest of the text does not fit either and
// the word after it does not fit beside it.
static bool core_orphan_word(size_t wlen, const char* rest, int room) {
  constexpr size_t SHORT_WORD = 3;  // "a", "an", "the", "to": keep with the next word
  if (wlen > SHORT_WORD || rest == nullptr || *rest == '\0') return false;
  if (static_cast<long>(wlen + 1 + std::strlen(rest)) <= room) return false;
  const char* next_space = std::strchr(rest, ' ');
  return next_space == nullptr || static_cast<long>(wlen + 1 + static_cast<size_t>(next_space - rest)) > room;
}

void print_autowrap(WINDOW* win, const char* prompt, int width, int y, int x) {
  char text[DIALOG_PROMPT_MAX + 1];
  size_t len = prompt ? strnlen(prompt, DIALOG_PROMPT_MAX) : 0;
  if (len > 0) std::memcpy(text, prompt, len);
  text[len] = '\0';
  for (size_t i = 0; i < len; i++)
    if (text[i] == '\n') text[i] = ' ';

  if (static_cast<long>(len) <= width - 2L * x) {
    mvwaddstr(win, y, static_cast<int>((width - static_cast<long>(len)) / 2), text);
    return;
  }

  int cur_y = y;
  int cur_x = x;
  bool line_start = true;
  char* word = text;
  while (word != nullptr && *word != '\0') {
    char* rest = std::strchr(word, ' ');
    if (rest != nullptr) *rest++ = '\0';
    int room = width - cur_x;
    size_t wlen = std::strlen(word);
    if (static_cast<long>(wlen) > room || (line_start && core_orphan_word(wlen, rest, room))) {
      cur_y++;
      cur_x = x;
    }
    wmove(win, cur_y, cur_x);
    waddstr(win, word);
    getyx(win, cur_y, cur_x);
    cur_x++;
    if (rest != nullptr && *rest == ' ') {
      cur_x++;
      while (*rest == ' ') rest++;
      line_start = true;
    } else {
      line_start = false;
    }
    word = rest;
  }
}

void print_button(WINDOW* win, const char* label, int y, int x, int selected) {
  chtype button = attributes[selected ? BUTTON_ACTIVE_ATTR : BUTTON_INACTIVE_ATTR];
  chtype key = attributes[selected ? BUTTON_KEY_ACTIVE_ATTR : BUTTON_KEY_INACTIVE_ATTR];
  chtype rest = attributes[selected ? BUTTON_LABEL_ACTIVE_ATTR : BUTTON_LABEL_INACTIVE_ATTR];

  wmove(win, y, x);
  wattrset(win, button);
  waddstr(win, "<");
  int spaces = static_cast<int>(std::strspn(label, " "));
  label += spaces;
  wattrset(win, rest);
  for (int i = 0; i < spaces; i++) waddch(win, ' ');
  if (*label != '\0') {
    wattrset(win, key);
    waddch(win, static_cast<unsigned char>(*label));
    wattrset(win, rest);
    waddstr(win, label + 1);
  }
  wattrset(win, button);
  waddstr(win, ">");
  wmove(win, y, x + spaces + 1);
}

WINDOW* dialog_open_box(int height, int width, int* y, int* x) {
  dialog_wait_for_screen();
  return dialog_place_box(height, width, y, x);
}

WINDOW* dialog_place_box(int height, int width, int* y, int* x) {
  // Centred on the caller's screen, not on a terminal larger than it: on the
  // screen it covers, where the caller's next repaint covers it again.
  const int rows = dialog_area_rows();
  const int cols = dialog_area_cols();
  *x = (cols - width) / 2;
  *y = (rows - height) / 2;
  // A box is all on the screen or not drawn at all: curses would make a
  // window that hangs over the screen's edge (and takes a size of 0 as "up to
  // the edge"), leaving a box without its buttons or its bottom edge.
  if (height < 1 || width < 1 || *y < 0 || *x < 0 || height > rows - *y || width > cols - *x) return nullptr;
  WINDOW* win = newwin(height, width, *y, *x);
  if (win == nullptr) return nullptr;
  // The shadow falls on the standard screen beside the window, so drawing it
  // after the window exists changes nothing on the screen and lets a box that
  // cannot be created leave no trace at all.
  draw_shadow(stdscr, *y, *x, height, width);
  keypad(win, TRUE);
  draw_box(win, 0, 0, height, width, attributes[DIALOG_ATTR], attributes[BORDER_ATTR]);
  return win;
}

void dialog_draw_title(WINDOW* win, const char* title, int width) {
  if (title == nullptr) return;
  int room = width - 2 > 0 ? width - 2 : 0;
  int len = static_cast<int>(strnlen(title, static_cast<size_t>(room)));
  wattrset(win, attributes[TITLE_ATTR]);
  if (wmove(win, 0, (width - len) / 2 - 1) == ERR) return;
  waddch(win, ' ');
  waddnstr(win, title, len);
  waddch(win, ' ');
}

void dialog_draw_separator(WINDOW* win, int height, int width) {
  wattrset(win, attributes[BORDER_ATTR]);
  if (wmove(win, height - 3, 0) == ERR) return;
  waddch(win, ACS_LTEE);
  for (int i = 0; i < width - 2; i++) waddch(win, ACS_HLINE);
  wattrset(win, attributes[DIALOG_ATTR]);
  waddch(win, ACS_RTEE);
}

int dialog_read_key(WINDOW* win) {
  for (;;) {
    // The box as it stands, for a change of size during the wait: curses
    // cuts the windows to a smaller screen and what was cut off is lost.
    // And for a stop: the terminal shows the shell's screen meanwhile.
    WINDOW* saved = dialog_save_box(win);
    const bool left = dialog_before_key_wait();
    const int key = left ? KEY_RESIZE : wgetch(win);
    if (key == KEY_RESIZE) {
      dialog_screen_changed();
      dialog_restore_box(win, saved);
    }
    if (saved != nullptr) delwin(saved);
    // Back from a stop, or a read that a signal cut short: no key yet.
    if (left || (key == ERR && !dialog_terminal_gone())) continue;
    if (key == KEY_ENTER)  // the keypad's Enter is Enter
      return DIALOG_KEY_ENTER;
    return key == ERR ? DIALOG_KEY_ESC : key;
  }
}
