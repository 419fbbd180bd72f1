// Message, yes/no and input boxes: one blocking call each, drawn in the
// standard frame, answering 0 (first button), 1 (second) or -1 (escape).
#include "dialog/dialog.h"
#include "dialog/frame.h"

#include <cctype>
#include <cstring>

unsigned char dialog_input_result[DIALOG_INPUT_MAX + 1];

// Left margins of the prompts: the message box's text sits one column nearer
// the edge than the question and input boxes', which leave room for a field.
constexpr int MSGBOX_PROMPT_X = 2;
constexpr int YESNO_PROMPT_X = 3;
constexpr int INPUTBOX_PROMPT_X = 3;

// Button rows stand on row height - 2. The pairs' offsets put their middle
// on the box's middle: " Yes " and "  No  " 13 columns apart, "  Ok  " and
// " Cancel " 14 apart.
struct ButtonPair {
  const char* labels[2];
  int left;  // columns from the box's middle to the first button's bracket
  int step;  // columns from the first bracket to the second
};
static const ButtonPair YESNO_BUTTONS = {{" Yes ", "  No  "}, 10, 13};
static const ButtonPair INPUTBOX_BUTTONS = {{"  Ok  ", " Cancel "}, 11, 14};
constexpr int OK_BUTTON_LEFT = 4;  // "  Ok  " and " Exit " are 8 columns wide

// Rows of a box below its prompt: separator, buttons and bottom edge; a
// notice has its bottom edge only; the input box adds its field's frame,
// whose bottom edge may stand on the separator's row.
constexpr int BELOW_PROMPT_BUTTONS = 3;
constexpr int BELOW_PROMPT_NOTICE = 1;
constexpr int BELOW_PROMPT_FIELD = 5;

// The input field: its frame starts at column 2, its text at column 3, and it
// is width - 6 columns wide, leaving two columns beside the frame on each side.
constexpr int INPUTBOX_FIELD_MARGIN = 6;
constexpr int INPUTBOX_TEXT_X = 3;
constexpr int INPUTBOX_FRAME_X = 2;

constexpr int PRINTABLE_FIRST = 32;
constexpr int PRINTABLE_LAST = 126;
constexpr int KEY_CTRL_H = 8;
constexpr int KEY_DEL_CHAR = 127;

// Where a box's prompt goes: its left margin and the rows of the box's own
// below it. With `separator` the separator is drawn before the prompt, which
// a box the screen cannot grow enough writes over; the message box draws its
// own after the prompt.
struct BoxPrompt {
  int x;
  int rows_below;
  bool separator;
};

// The opening every box shares, once the screen has the caller's size: the
// height grown to show the prompt, the box placed and framed, the separator
// (when asked), the title, and the prompt from row 1. Null, with nothing
// drawn, when the box does not fit on the screen.
static WINDOW* boxes_open(const char* title, const char* prompt, int* height, int width, const BoxPrompt& place) {
  *height = dialog_fit_height(prompt, *height, width, place.x, place.rows_below);
  int y, x;
  WINDOW* dialog = dialog_place_box(*height, width, &y, &x);
  if (dialog == nullptr) return nullptr;
  if (place.separator) dialog_draw_separator(dialog, *height, width);
  dialog_draw_title(dialog, title, width);
  wattrset(dialog, attributes[DIALOG_ATTR]);
  print_autowrap(dialog, prompt, width - 2, 1, place.x);
  return dialog;
}

// A pair of buttons on the button row, `selected` (0 or 1) drawn as chosen,
// with the cursor on its key letter.
static void boxes_draw_buttons(WINDOW* dialog, int height, int width, const ButtonPair& pair, int selected) {
  int x = width / 2 - pair.left;
  int row = height - 2;
  print_button(dialog, pair.labels[0], row, x, selected == 0);
  print_button(dialog, pair.labels[1], row, x + pair.step, selected == 1);
  wmove(dialog, row, x + 1 + pair.step * selected);
  wrefresh(dialog);
}

int dialog_msgbox(const char* title, const char* prompt, int height, int width, int pause) {
  // A notice stands while work goes on: it never waits for the screen. On a
  // screen too small for the caller, the request for a bigger one stands in
  // its place until a box that waits for a key comes.
  if (!pause && dialog_screen_small()) {
    dialog_draw_size_notice();
    return DIALOG_FIRST;
  }
  if (pause) dialog_wait_for_screen();
  const BoxPrompt place{MSGBOX_PROMPT_X, pause ? BELOW_PROMPT_BUTTONS : BELOW_PROMPT_NOTICE, false};
  WINDOW* dialog = boxes_open(title, prompt, &height, width, place);
  if (dialog == nullptr) return DIALOG_ESCAPE;

  int key = DIALOG_KEY_ENTER;
  if (pause) {
    dialog_draw_separator(dialog, height, width);
    print_button(dialog, "  Ok  ", height - 2, width / 2 - OK_BUTTON_LEFT, TRUE);
    wrefresh(dialog);
    for (;;) {
      key = dialog_read_key(dialog);
      if (key == DIALOG_KEY_ESC || key == DIALOG_KEY_ENTER || key == ' ' || key == 'O' || key == 'o' || key == 'X' ||
          key == 'x')
        break;
    }
  } else {
    wrefresh(dialog);
  }
  delwin(dialog);
  return key == DIALOG_KEY_ESC ? DIALOG_ESCAPE : DIALOG_FIRST;
}

int dialog_yesno(const char* title, const char* prompt, int height, int width) {
  dialog_wait_for_screen();
  WINDOW* dialog = boxes_open(title, prompt, &height, width, {YESNO_PROMPT_X, BELOW_PROMPT_BUTTONS, true});
  if (dialog == nullptr) return DIALOG_ESCAPE;

  int selected = 0;
  boxes_draw_buttons(dialog, height, width, YESNO_BUTTONS, selected);
  int result = DIALOG_ESCAPE;
  for (bool done = false; !done;) {
    switch (dialog_read_key(dialog)) {
      case 'Y':
      case 'y':
        result = DIALOG_FIRST;
        done = true;
        break;
      case 'N':
      case 'n':
        result = DIALOG_SECOND;
        done = true;
        break;
      case DIALOG_KEY_TAB:
      case KEY_LEFT:
      case KEY_RIGHT:
        selected = 1 - selected;
        boxes_draw_buttons(dialog, height, width, YESNO_BUTTONS, selected);
        break;
      case ' ':
      case DIALOG_KEY_ENTER:
        result = selected;
        done = true;
        break;
      case DIALOG_KEY_ESC:
        result = DIALOG_ESCAPE;
        done = true;
        break;
      default: break;
    }
  }
  delwin(dialog);
  return result;
}

// ---- Input box ------------------------------------------------------------------

// Everything one input box call works on: the window, the field's geometry,
// the text and how it is scrolled in the field.
struct InputField {
  WINDOW* dialog;
  int height;
  int width;
  int row;          // text row of the field
  int field_width;  // visible columns of the field
  unsigned char* text;
  int scroll;  // characters of the text left of the visible field
  int col;     // cursor column within the field; the text ends there
};

enum class InputFocus { field, ok, cancel };

static void boxes_input_buttons(const InputField& f, int selected) {
  boxes_draw_buttons(f.dialog, f.height, f.width, INPUTBOX_BUTTONS, selected);
}

static void boxes_input_cursor_to_field(const InputField& f) {
  wmove(f.dialog, f.row, INPUTBOX_TEXT_X + f.col);
  wrefresh(f.dialog);
}

// Focus back on the text: OK is drawn as the default, the cursor returns to
// the end of the text.
static InputFocus boxes_input_focus_field(const InputField& f) {
  boxes_input_buttons(f, 0);
  boxes_input_cursor_to_field(f);
  return InputFocus::field;
}

// Backspace in all the forms a console sends it: the key code the keypad
// translates, ^H, DEL, and the terminal's own erase character.
static bool boxes_is_backspace(int key) {
  if (key == KEY_BACKSPACE || key == KEY_CTRL_H || key == KEY_DEL_CHAR) return true;
  // erasechar gives a char, or ERR when the terminal has none; a character
  // from 0x80 up is a code point, not a negative number.
  const char erase_char = erasechar();
  const int erase = erase_char == static_cast<char>(ERR) ? ERR : static_cast<unsigned char>(erase_char);
  bool erase_is_control = erase != ERR && (erase < PRINTABLE_FIRST || erase == KEY_DEL_CHAR);
  return erase_is_control && key == erase;
}

static void boxes_input_type(InputField& f, int key) {
  if (f.scroll + f.col >= DIALOG_INPUT_MAX) {
    flash();
    return;
  }
  wattrset(f.dialog, attributes[INPUTBOX_ATTR]);
  unsigned char c = static_cast<unsigned char>(key);
  f.text[f.scroll + f.col] = c;
  f.text[f.scroll + f.col + 1] = '\0';
  if (f.col == f.field_width - 1) {
    f.scroll++;
    wmove(f.dialog, f.row, INPUTBOX_TEXT_X);
    for (int i = 0; i < f.field_width - 1; i++) waddch(f.dialog, f.text[f.scroll + i]);
  } else {
    mvwaddch(f.dialog, f.row, INPUTBOX_TEXT_X + f.col, c);
    f.col++;
  }
  wrefresh(f.dialog);
}

static void boxes_input_delete(InputField& f) {
  if (f.col == 0 && f.scroll == 0) return;
  wattrset(f.dialog, attributes[INPUTBOX_ATTR]);
  if (f.col == 0) {
    // The visible part is empty but text lies to the left: page the view
    // back by a field's width; the next Backspace removes a character.
    f.scroll = f.scroll < f.field_width - 1 ? 0 : f.scroll - (f.field_width - 1);
    int len = static_cast<int>(std::strlen(reinterpret_cast<const char*>(f.text)));
    wmove(f.dialog, f.row, INPUTBOX_TEXT_X);
    for (int i = 0; i < f.field_width; i++) waddch(f.dialog, f.scroll + i < len ? f.text[f.scroll + i] : ' ');
    f.col = len - f.scroll;
  } else {
    f.col--;
  }
  f.text[f.scroll + f.col] = '\0';
  mvwaddch(f.dialog, f.row, INPUTBOX_TEXT_X + f.col, ' ');
  wmove(f.dialog, f.row, INPUTBOX_TEXT_X + f.col);
  wrefresh(f.dialog);
}

int dialog_inputbox(const char* title, const char* prompt, int height, int width, bool caseIgnore, const char* init,
                    unsigned char* target) {
  unsigned char* text = target ? target : dialog_input_result;
  size_t init_len = init ? strnlen(init, DIALOG_INPUT_MAX) : 0;
  if (init_len > 0) std::memcpy(text, init, init_len);
  text[init_len] = '\0';

  dialog_wait_for_screen();
  WINDOW* dialog = boxes_open(title, prompt, &height, width, {INPUTBOX_PROMPT_X, BELOW_PROMPT_FIELD, true});
  if (dialog == nullptr) return DIALOG_ESCAPE;

  InputField f{dialog, height, width, 0, width - INPUTBOX_FIELD_MARGIN, text, 0, 0};
  int prompt_end_row = getcury(dialog);
  f.row = prompt_end_row + 2;
  draw_box(dialog, prompt_end_row + 1, INPUTBOX_FRAME_X, 3, f.field_width + 2, attributes[BORDER_ATTR],
           attributes[DIALOG_ATTR]);
  boxes_input_buttons(f, 0);

  wattrset(dialog, attributes[INPUTBOX_ATTR]);
  int n = static_cast<int>(init_len);
  wmove(dialog, f.row, INPUTBOX_TEXT_X);
  if (n >= f.field_width) {
    f.scroll = n - f.field_width + 1;
    f.col = f.field_width - 1;
    waddnstr(dialog, reinterpret_cast<const char*>(text + f.scroll), f.field_width - 1);
  } else {
    f.col = n;
    waddstr(dialog, reinterpret_cast<const char*>(text));
  }
  boxes_input_cursor_to_field(f);

  InputFocus focus = InputFocus::field;
  for (;;) {
    int key = dialog_read_key(dialog);
    if (focus == InputFocus::field) {
      if (key >= PRINTABLE_FIRST && key <= PRINTABLE_LAST) {
        boxes_input_type(f, caseIgnore ? std::toupper(key) : key);
      } else if (boxes_is_backspace(key)) {
        boxes_input_delete(f);
      } else if (key == DIALOG_KEY_ENTER) {
        delwin(dialog);
        return DIALOG_FIRST;
      } else if (key == DIALOG_KEY_TAB || key == KEY_DOWN) {
        focus = InputFocus::ok;
        boxes_input_buttons(f, 0);
      } else if (key == KEY_UP) {
        focus = InputFocus::cancel;
        boxes_input_buttons(f, 1);
      } else if (key == DIALOG_KEY_ESC) {
        delwin(dialog);
        return DIALOG_ESCAPE;
      }
      continue;
    }
    switch (key) {
      case DIALOG_KEY_TAB:
      case KEY_DOWN:
      case KEY_RIGHT:
        if (focus == InputFocus::ok) {
          focus = InputFocus::cancel;
          boxes_input_buttons(f, 1);
        } else {
          focus = boxes_input_focus_field(f);
        }
        break;
      case KEY_UP:
      case KEY_LEFT:
        if (focus == InputFocus::cancel) {
          focus = InputFocus::ok;
          boxes_input_buttons(f, 0);
        } else {
          focus = boxes_input_focus_field(f);
        }
        break;
      case ' ':
      case DIALOG_KEY_ENTER: delwin(dialog); return focus == InputFocus::ok ? DIALOG_FIRST : DIALOG_SECOND;
      case 'O':
      case 'o': delwin(dialog); return DIALOG_FIRST;
      case 'H':
      case 'h': delwin(dialog); return DIALOG_SECOND;
      case 'X':
      case 'x':
      case DIALOG_KEY_ESC: delwin(dialog); return DIALOG_ESCAPE;
      default: break;
    }
  }
}
