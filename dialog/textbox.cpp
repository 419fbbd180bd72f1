// Text viewer: the box that shows a file through the pager (dialog/pager.h),
// one function per key.
#include "dialog/dialog.h"
#include "dialog/frame.h"
#include "dialog/pager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

// The sideways scroll, in columns, stops where the kept part of a line does.
constexpr int TEXTBOX_HSCROLL_MAX = PAGER_LINE_MAX;
// A shown line has a blank before it and leaves the text window's last column free.
constexpr int TEXTBOX_LINE_MARGIN = 2;
// The box keeps a row above its text (top edge) and three below (separator,
// button row, bottom edge), and one column on each side for the edges.
constexpr int TEXTBOX_FRAME_ROWS = 4;
constexpr int TEXTBOX_FRAME_COLS = 2;
// Half the width of the eight-column " Exit " button, to centre it.
constexpr int TEXTBOX_EXIT_BUTTON_LEFT = 4;
// "(100%)" starts this far left of the right edge, on the separator.
constexpr int TEXTBOX_PERCENT_LEFT = 9;
// Shown for a byte that is no printable character: NUL, other control bytes
// and bytes that are no character of the locale would otherwise be expanded
// by curses into several columns (or end the text) and shift the rest of
// the line.
constexpr char TEXTBOX_UNPRINTABLE = '?';
constexpr unsigned char TEXTBOX_TAB = '\t';
// Tab stops every eighth column, as terminals and printers have them.
constexpr int TEXTBOX_TAB_STOP = 8;
constexpr unsigned char TEXTBOX_FIRST_NON_ASCII = 0x80;

// ---- Module state ---------------------------------------------------------------------
// The viewer's place and scroll carry over from one opening to the next in a
// run, so a viewer reopened keeps its sideways scroll; what is paged belongs
// to the pager. The refusal is that of the last opening.
struct Textbox {
  int hscroll = 0;
  bool begin_reached = true;  // the page shown starts the file, or going back reached it
  bool end_reached = false;   // the last line read ran into the end of the file
  int page_length = 0;        // rows the last page drew, up to the one that met the end
  struct Refusal {
    const char* text = "";
    int number = 0;
  } refusal;
};

static Textbox textbox;

const char* dialog_textbox_error() { return textbox.refusal.text; }

int dialog_textbox_errno() { return textbox.refusal.number; }

// One call's windows and sizes, for the keys.
struct TextboxView {
  WINDOW* dialog;
  WINDOW* text;
  int height;
  int width;
  int text_h;
  int text_w;
};

// ---- Drawing --------------------------------------------------------------------------

// One character of a line as the viewer shows it: the bytes it takes in
// the line and the columns it takes on the screen.
enum class TextboxGlyphKind { text, blank, unprintable };
struct TextboxGlyph {
  int bytes;
  int columns;
  TextboxGlyphKind kind;
};

// The character at `text` (`left` bytes of the line from there), which
// starts at `column` of the line. A tab reaches the next tab stop, counted
// from the line's start, so the columns do not move with the sideways
// scroll. In a locale of several bytes a character (UTF-8) is its bytes,
// as wide as the locale says (two columns for most East Asian characters,
// none for a combining mark). Every other byte, and a control byte, is one
// column of TEXTBOX_UNPRINTABLE.
static TextboxGlyph textbox_glyph(const char* text, int left, int column) {
  const unsigned char c = static_cast<unsigned char>(*text);
  if (c == TEXTBOX_TAB) return {1, TEXTBOX_TAB_STOP - column % TEXTBOX_TAB_STOP, TextboxGlyphKind::blank};
  if (c >= ' ' && c <= '~') return {1, 1, TextboxGlyphKind::text};
  if (c >= TEXTBOX_FIRST_NON_ASCII && MB_CUR_MAX > 1) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, text, static_cast<size_t>(left), &state);
    if (n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2) && n > 0 && std::iswprint(wc)) {
      const int w = wcwidth(wc);
      if (w >= 0) return {static_cast<int>(n), w, TextboxGlyphKind::text};
    }
  }
  return {1, 1, TextboxGlyphKind::unprintable};
}

static void textbox_print_line(WINDOW* win, int row, int width) {
  const PagerLine line = pager_next_line();
  textbox.end_reached = line.end;
  // The columns shown: from the sideways scroll on, as many as fit.
  const int first = textbox.hscroll;
  const int end = first + std::max(width - TEXTBOX_LINE_MARGIN, 0);
  wmove(win, row, 0);
  waddch(win, ' ');
  bool last_shown = false;  // the character before was drawn whole
  for (int i = 0, column = 0; i < line.length && column < end;) {
    const TextboxGlyph g = textbox_glyph(line.text + i, line.length - i, column);
    const int to = column + g.columns;
    if (g.columns == 0) {
      // A combining mark goes on the character before it.
      if (last_shown) waddnstr(win, line.text + i, g.bytes);
    } else if (column >= first && to <= end) {
      if (g.kind == TextboxGlyphKind::text)
        waddnstr(win, line.text + i, g.bytes);
      else
        for (int k = column; k < to; k++)
          waddch(win, g.kind == TextboxGlyphKind::blank ? ' ' : static_cast<chtype>(TEXTBOX_UNPRINTABLE));
      last_shown = true;
    } else {
      // Cut by an edge of the box: its columns inside it are blank.
      for (int k = std::max(column, first); k < std::min(to, end); k++) waddch(win, ' ');
      last_shown = false;
    }
    column = to;
    i += g.bytes;
  }
  wclrtoeol(win);
}

static void textbox_print_page(WINDOW* win, int height, int width) {
  textbox.page_length = 0;
  bool passed_end = false;
  for (int row = 0; row < height; row++) {
    textbox_print_line(win, row, width);
    if (!passed_end) textbox.page_length++;
    if (textbox.end_reached) passed_end = true;
  }
  wnoutrefresh(win);
}

// The page position back to the start of the nth line before it.
static void textbox_back_lines(int n) { textbox.begin_reached = pager_back_lines(n); }

static void textbox_print_position(WINDOW* win, int height, int width) {
  chtype attr = attributes[POSITION_INDICATOR_ATTR];
  wattrset(win, attr);
  wbkgdset(win, attr & A_COLOR);
  mvwprintw(win, height - 3, width - TEXTBOX_PERCENT_LEFT, "(%3d%%)", pager_percent());
}

static void textbox_print_page_and_position(const TextboxView& v) {
  textbox_print_page(v.text, v.text_h, v.text_w);
  textbox_print_position(v.dialog, v.height, v.width);
}

// ---- The keys ---------------------------------------------------------------------------
// What a key did: nothing to show, a change to show (the cursor goes back to
// the Exit button and the box is refreshed), or the box closes.
enum class TextboxStep { ignored, drawn, exit, escape };

static TextboxStep textbox_exit(const TextboxView&, int) { return TextboxStep::exit; }

static TextboxStep textbox_escape(const TextboxView&, int) { return TextboxStep::escape; }

static TextboxStep textbox_home(const TextboxView& v, int) {
  if (textbox.begin_reached) return TextboxStep::ignored;
  textbox.begin_reached = true;
  pager_to_start();
  textbox_print_page_and_position(v);
  return TextboxStep::drawn;
}

static TextboxStep textbox_end(const TextboxView& v, int) {
  pager_to_end();
  textbox_back_lines(v.text_h);
  textbox_print_page_and_position(v);
  return TextboxStep::drawn;
}

static TextboxStep textbox_next_page(const TextboxView& v, int) {
  if (textbox.end_reached) return TextboxStep::ignored;
  textbox.begin_reached = false;
  textbox_print_page_and_position(v);
  return TextboxStep::drawn;
}

static TextboxStep textbox_previous_page(const TextboxView& v, int) {
  if (textbox.begin_reached) return TextboxStep::ignored;
  textbox_back_lines(textbox.page_length + v.text_h);
  textbox_print_page_and_position(v);
  return TextboxStep::drawn;
}

static TextboxStep textbox_line_down(const TextboxView& v, int) {
  if (textbox.end_reached) return TextboxStep::ignored;
  textbox.begin_reached = false;
  scrollok(v.text, TRUE);
  wscrl(v.text, 1);
  scrollok(v.text, FALSE);
  textbox_print_line(v.text, v.text_h - 1, v.text_w);
  wnoutrefresh(v.text);
  textbox_print_position(v.dialog, v.height, v.width);
  return TextboxStep::drawn;
}

// Sideways: the page shown is drawn again from its first line. The
// percentage stays, as the place in the file does.
static void textbox_redraw_page(const TextboxView& v) {
  textbox_back_lines(textbox.page_length);
  textbox_print_page(v.text, v.text_h, v.text_w);
}

static TextboxStep textbox_scroll_left(const TextboxView& v, int key) {
  if (textbox.hscroll <= 0) return TextboxStep::ignored;
  textbox.hscroll = key == '0' ? 0 : textbox.hscroll - 1;
  textbox_redraw_page(v);
  return TextboxStep::drawn;
}

static TextboxStep textbox_scroll_right(const TextboxView& v, int) {
  if (textbox.hscroll >= TEXTBOX_HSCROLL_MAX) return TextboxStep::ignored;
  textbox.hscroll++;
  textbox_redraw_page(v);
  return TextboxStep::drawn;
}

struct TextboxKey {
  int key;
  TextboxStep (*act)(const TextboxView&, int key);
};

static const TextboxKey TEXTBOX_KEYS[] = {
    {'E', textbox_exit},
    {'e', textbox_exit},
    {'X', textbox_exit},
    {'x', textbox_exit},
    {'Q', textbox_exit},
    {'q', textbox_exit},
    {DIALOG_KEY_ESC, textbox_escape},
    {DIALOG_KEY_ENTER, textbox_escape},
    {'g', textbox_home},
    {KEY_HOME, textbox_home},
    {'G', textbox_end},
    {KEY_END, textbox_end},
    {' ', textbox_next_page},
    {KEY_NPAGE, textbox_next_page},
    {'B', textbox_previous_page},
    {'b', textbox_previous_page},
    {KEY_PPAGE, textbox_previous_page},
    {'J', textbox_line_down},
    {'j', textbox_line_down},
    {KEY_DOWN, textbox_line_down},
    {'H', textbox_scroll_left},
    {'h', textbox_scroll_left},
    {KEY_LEFT, textbox_scroll_left},
    {'0', textbox_scroll_left},
    {'L', textbox_scroll_right},
    {'l', textbox_scroll_right},
    {KEY_RIGHT, textbox_scroll_right},
};

static TextboxStep textbox_key(const TextboxView& v, int key) {
  for (const TextboxKey& k : TEXTBOX_KEYS)
    if (k.key == key) return k.act(v, key);
  return TextboxStep::ignored;
}

// ---- The box ----------------------------------------------------------------------------

// The file is closed and its window given back on every way out.
struct TextboxPaged {
  TextboxPaged() = default;
  TextboxPaged(const TextboxPaged&) = delete;
  TextboxPaged& operator=(const TextboxPaged&) = delete;
  ~TextboxPaged() { pager_close(); }
};

int dialog_textbox(const char* title, const char* file, int height, int width) {
  textbox.refusal = {};
  const TextboxPaged paged;
  // A failure while the file is shown ends the program: curses mode first,
  // so the message stands on the terminal as it was.
  if (const char* reason = pager_open(file, end_dialog)) {
    textbox.refusal = {reason, errno};
    return TEXTBOX_ERROR;
  }

  // The text needs a row and a column inside the frame; without them there is
  // no box to draw.
  if (height < TEXTBOX_FRAME_ROWS + 1 || width < TEXTBOX_FRAME_COLS + 1) return DIALOG_ESCAPE;
  int y, x;
  WINDOW* dialog = dialog_open_box(height, width, &y, &x);
  if (dialog == nullptr) return DIALOG_ESCAPE;
  const int text_h = height - TEXTBOX_FRAME_ROWS;
  const int text_w = width - TEXTBOX_FRAME_COLS;
  WINDOW* text = derwin(dialog, text_h, text_w, 1, 1);
  if (text == nullptr) {
    delwin(dialog);
    return DIALOG_ESCAPE;
  }
  const TextboxView v{dialog, text, height, width, text_h, text_w};
  chtype dialog_attr = attributes[DIALOG_ATTR];
  wattrset(text, dialog_attr);
  wbkgdset(text, dialog_attr & A_COLOR);
  keypad(text, TRUE);
  wbkgdset(dialog, dialog_attr & A_COLOR);

  dialog_draw_separator(dialog, height, width);
  dialog_draw_title(dialog, title, width);
  print_button(dialog, " Exit ", height - 2, width / 2 - TEXTBOX_EXIT_BUTTON_LEFT, TRUE);
  int rest_y, rest_x;
  getyx(dialog, rest_y, rest_x);

  attr_clear(text, text_h, text_w, dialog_attr);
  textbox_print_page_and_position(v);
  wmove(dialog, rest_y, rest_x);
  wrefresh(dialog);

  TextboxStep step = TextboxStep::ignored;
  while (step != TextboxStep::exit && step != TextboxStep::escape) {
    step = textbox_key(v, dialog_read_key(dialog));
    if (step == TextboxStep::drawn) {
      wmove(dialog, rest_y, rest_x);
      wrefresh(dialog);
    }
  }
  delwin(text);
  delwin(dialog);
  return step == TextboxStep::exit ? DIALOG_FIRST : DIALOG_ESCAPE;
}
