// Text viewer: a file shown through a window of at most TEXTBOX_BUF_SIZE bytes
// that moves forward as lines are read and backward by half its size, so a
// file of any length is paged without being read whole. Positions are 64-bit.
#include "dialog/dialog.h"
#include "dialog/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

// One read fills the whole window; going back it moves by half of it, so the
// lines just above the old start and those just below both stay at hand.
constexpr int TEXTBOX_BUF_SIZE = 8192;
constexpr int TEXTBOX_BACK_STEP = TEXTBOX_BUF_SIZE / 2;
// Longest line kept; the rest of a longer line is skipped. The sideways scroll
// stops at the same width.
constexpr int TEXTBOX_LINE_MAX = 2048;
constexpr int TEXTBOX_HSCROLL_MAX = TEXTBOX_LINE_MAX;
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
// Exit status of a program ended by a file that failed while shown.
constexpr int TEXTBOX_EXIT_STATUS = -1;
// Shown for a byte that is no printable character: NUL, other control bytes
// and bytes above 126 would otherwise be expanded by curses into several
// columns (or end the text) and shift the rest of the line.
constexpr char TEXTBOX_UNPRINTABLE = '?';
constexpr unsigned char TEXTBOX_TAB = '\t';
constexpr unsigned char TEXTBOX_CR = '\r';

// ---- Module state of the one open viewer ------------------------------------------
// fd, file_size, buf, bytes_read and page belong to the current call; hscroll,
// begin_reached, end_reached and page_length carry over from one opening to
// the next, so a viewer reopened in the same run keeps its sideways scroll.
static int textbox_fd = -1;
static int64_t textbox_file_size = 0;
static char* textbox_buf = nullptr; // TEXTBOX_BUF_SIZE bytes and a zero byte
static int textbox_bytes_read = 0;
static int textbox_page = 0; // offset in textbox_buf of the next line to show
static int textbox_page_length = 0;
static int textbox_hscroll = 0;
static bool textbox_begin_reached = true;
static bool textbox_end_reached = false;
static char textbox_line[TEXTBOX_LINE_MAX + 1];
static int textbox_line_length = 0; // a NUL of the file is text: no terminator counts

static const char* textbox_error_text = "";
static int textbox_error_number = 0;

const char* dialog_textbox_error()
{
    return textbox_error_text;
}

int dialog_textbox_errno()
{
    return textbox_error_number;
}

// ---- Failures -------------------------------------------------------------------------
// Messages, without the line feeds that frame them on standard error.
static const char TEXTBOX_ERR_OPEN[] = "Can't open input file in dialog_textbox().";
static const char TEXTBOX_ERR_SIZE[] = "Error getting file size in dialog_textbox().";
static const char TEXTBOX_ERR_SEEK[] = "Error moving file pointer in dialog_textbox().";
static const char TEXTBOX_ERR_MEMORY[] = "Can't allocate memory in dialog_textbox().";
static const char TEXTBOX_ERR_READ[] = "Error reading file in dialog_textbox().";
static const char TEXTBOX_ERR_BACK_SEEK[] = "Error moving file pointer in back_lines().";
static const char TEXTBOX_ERR_BACK_READ[] = "Error reading file in back_lines().";
static const char TEXTBOX_ERR_BACK_STATE[] = "Internal error in back_lines().";
static const char TEXTBOX_ERR_LINE_SEEK[] = "Error moving file pointer in get_line().";
static const char TEXTBOX_ERR_LINE_READ[] = "Error reading file in get_line().";
static const char TEXTBOX_ERR_POSITION_SEEK[] = "Error moving file pointer in print_position().";

// A file that fails while it is shown leaves nothing sensible to show: the
// program ends with the message, as it always has for these.
[[noreturn]] static void textbox_fatal(const char* message)
{
    endwin();
    (void)std::fprintf(stderr, "\n%s\n", message); // the exit follows whatever it gives
    std::exit(TEXTBOX_EXIT_STATUS);
}

// ---- File access ------------------------------------------------------------------------
static int64_t textbox_tell(const char* failure)
{
    off_t pos = lseek(textbox_fd, 0, SEEK_CUR);
    if (pos < 0)
        textbox_fatal(failure);
    return pos;
}

static void textbox_seek(int64_t pos, const char* failure)
{
    if (lseek(textbox_fd, static_cast<off_t>(pos), SEEK_SET) < 0)
        textbox_fatal(failure);
}

// One read of up to a window's worth at the current position into textbox_buf;
// the count read, or -1.
static int textbox_read()
{
    ssize_t n;
    do
        n = read(textbox_fd, textbox_buf, TEXTBOX_BUF_SIZE);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// Fill the window from the current position. Its end is known from the count
// read, not from a zero byte: a NUL in the file is text like any other byte.
static bool textbox_fill()
{
    int n = textbox_read();
    if (n < 0)
        return false;
    textbox_bytes_read = n;
    textbox_buf[n] = '\0';
    return true;
}

static void textbox_fill_or_die(const char* failure)
{
    if (!textbox_fill())
        textbox_fatal(failure);
}

// ---- Lines ----------------------------------------------------------------------------
// The next line from textbox_page into textbox_line; textbox_page moves past it.
static void textbox_get_line()
{
    textbox_end_reached = false;
    int kept = 0;
    int64_t length = 0; // bytes of the line, kept or cut
    bool cr_last = false;
    for (;;) {
        if (textbox_page >= textbox_bytes_read) {
            int64_t pos = textbox_tell(TEXTBOX_ERR_LINE_SEEK);
            int n = 0;
            if (pos < textbox_file_size) {
                n = textbox_read();
                if (n < 0)
                    textbox_fatal(TEXTBOX_ERR_LINE_READ);
            }
            // At the end, or a file cut short while shown (the read brings
            // nothing): the window stays as it is and this is the file's end.
            if (n == 0) {
                textbox_end_reached = true;
                break;
            }
            textbox_bytes_read = n;
            textbox_buf[n] = '\0';
            textbox_page = 0;
        }
        unsigned char c = static_cast<unsigned char>(textbox_buf[textbox_page]);
        if (c == '\n')
            break;
        if (kept < TEXTBOX_LINE_MAX)
            textbox_line[kept++] = static_cast<char>(c);
        length++;
        cr_last = c == TEXTBOX_CR && length <= TEXTBOX_LINE_MAX;
        textbox_page++;
    }
    // A line written on DOS ends in carriage return and line feed; the return
    // belongs to the line's end, not to its text.
    if (!textbox_end_reached && cr_last)
        kept--;
    textbox_line[kept] = '\0';
    textbox_line_length = kept;
    if (!textbox_end_reached)
        textbox_page++;
}

// A tab shows as one blank: with tab stops a character's column would depend
// on the sideways scroll, and a line would no longer move by one column a key.
static chtype textbox_shown_char(char byte)
{
    unsigned char c = static_cast<unsigned char>(byte);
    if (c == TEXTBOX_TAB)
        return ' ';
    if (c < ' ' || c > '~')
        return static_cast<chtype>(TEXTBOX_UNPRINTABLE);
    return c;
}

static void textbox_print_line(WINDOW* win, int row, int width)
{
    textbox_get_line();
    int first = std::min(textbox_hscroll, textbox_line_length);
    int count = std::min(textbox_line_length - first, std::max(width - TEXTBOX_LINE_MARGIN, 0));
    wmove(win, row, 0);
    waddch(win, ' ');
    for (int i = 0; i < count; i++)
        waddch(win, textbox_shown_char(textbox_line[first + i]));
    wclrtoeol(win);
}

static void textbox_print_page(WINDOW* win, int height, int width)
{
    textbox_page_length = 0;
    bool passed_end = false;
    for (int row = 0; row < height; row++) {
        textbox_print_line(win, row, width);
        if (!passed_end)
            textbox_page_length++;
        if (textbox_end_reached)
            passed_end = true;
    }
    wnoutrefresh(win);
}

// Move the window back by half its size (to the file's start when nearer);
// false when it already holds the start of the file.
static bool textbox_refill_back()
{
    int64_t end = textbox_tell(TEXTBOX_ERR_BACK_SEEK);
    if (end <= textbox_bytes_read)
        return false;
    int64_t old_start = end - textbox_bytes_read;
    int64_t new_start = old_start < TEXTBOX_BACK_STEP ? 0 : old_start - TEXTBOX_BACK_STEP;
    textbox_seek(new_start, TEXTBOX_ERR_BACK_SEEK);
    if (!textbox_fill())
        textbox_fatal(TEXTBOX_ERR_BACK_READ);
    // A file cut short while shown may hold less than before; the page stays
    // inside what was read.
    textbox_page = static_cast<int>(std::min<int64_t>(old_start - new_start, textbox_bytes_read));
    return true;
}

// Step textbox_page back one byte, refilling the window when it is at its
// start; false at the start of the file.
static bool textbox_step_back()
{
    while (textbox_page == 0)
        if (!textbox_refill_back())
            return false;
    textbox_page--;
    return true;
}

// textbox_page back to the start of the nth line before it.
static void textbox_back_lines(int n)
{
    textbox_begin_reached = false;
    if (!textbox_end_reached) {
        // Step back over the line feed that ended the last line shown.
        if (!textbox_step_back()) {
            textbox_begin_reached = true;
            return;
        }
        if (textbox_buf[textbox_page] != '\n')
            textbox_fatal(TEXTBOX_ERR_BACK_STATE);
    }
    for (int i = 0; i < n; i++) {
        do {
            if (!textbox_step_back()) {
                textbox_begin_reached = true;
                return;
            }
        } while (textbox_buf[textbox_page] != '\n');
    }
    textbox_page++;
}

// Share of the file before `before`, in whole percent. Exact for any file up
// to 92 PB, where before * 100 would leave 64 bits; beyond, within one percent.
static int textbox_percent(int64_t before, int64_t size)
{
    if (size <= 0 || before >= size)
        return 100;
    if (before <= 0)
        return 0;
    if (before <= INT64_MAX / 100)
        return static_cast<int>(before * 100 / size);
    return static_cast<int>(std::min<int64_t>(before / (size / 100), 99));
}

static void textbox_print_position(WINDOW* win, int height, int width)
{
    int64_t end = textbox_tell(TEXTBOX_ERR_POSITION_SEEK);
    chtype attr = attributes[POSITION_INDICATOR_ATTR];
    wattrset(win, attr);
    wbkgdset(win, attr & A_COLOR);
    int percent = textbox_percent(end - textbox_bytes_read + textbox_page, textbox_file_size);
    mvwprintw(win, height - 3, width - TEXTBOX_PERCENT_LEFT, "(%3d%%)", percent);
}

// ---- The box ----------------------------------------------------------------------------

// Record why the file could not be shown; errno is the system's reason.
static int textbox_refuse(const char* reason)
{
    textbox_error_number = errno;
    textbox_error_text = reason;
    return TEXTBOX_ERROR;
}

// Everything a call took, given back on each way out.
struct TextboxHold {
    std::unique_ptr<char[]> buf;
    ~TextboxHold()
    {
        if (textbox_fd >= 0)
            close(textbox_fd);
        textbox_fd = -1;
        textbox_buf = nullptr;
    }
};

int dialog_textbox(const char* title, const char* file, int height, int width)
{
    textbox_error_text = "";
    textbox_error_number = 0;
    TextboxHold hold;

    textbox_fd = open(file, O_RDONLY | O_CLOEXEC);
    if (textbox_fd < 0)
        return textbox_refuse(TEXTBOX_ERR_OPEN);
    off_t size = lseek(textbox_fd, 0, SEEK_END);
    if (size < 0)
        return textbox_refuse(TEXTBOX_ERR_SIZE);
    textbox_file_size = size;
    if (lseek(textbox_fd, 0, SEEK_SET) < 0)
        return textbox_refuse(TEXTBOX_ERR_SEEK);
    hold.buf.reset(new (std::nothrow) char[TEXTBOX_BUF_SIZE + 1]);
    if (!hold.buf) {
        errno = ENOMEM;
        return textbox_refuse(TEXTBOX_ERR_MEMORY);
    }
    textbox_buf = hold.buf.get();
    textbox_bytes_read = 0;
    if (!textbox_fill())
        return textbox_refuse(TEXTBOX_ERR_READ);
    textbox_page = 0;

    // The text needs a row and a column inside the frame; without them there is
    // no box to draw.
    if (height < TEXTBOX_FRAME_ROWS + 1 || width < TEXTBOX_FRAME_COLS + 1)
        return DIALOG_ESCAPE;
    int y, x;
    WINDOW* dialog = dialog_open_box(height, width, &y, &x);
    if (dialog == nullptr)
        return DIALOG_ESCAPE;
    int text_h = height - TEXTBOX_FRAME_ROWS;
    int text_w = width - TEXTBOX_FRAME_COLS;
    WINDOW* text = derwin(dialog, text_h, text_w, 1, 1);
    if (text == nullptr) {
        delwin(dialog);
        return DIALOG_ESCAPE;
    }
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
    textbox_print_page(text, text_h, text_w);
    textbox_print_position(dialog, height, width);
    wmove(dialog, rest_y, rest_x);
    wrefresh(dialog);

    int result = DIALOG_ESCAPE;
    for (bool done = false; !done;) {
        int key = dialog_read_key(dialog);
        switch (key) {
        case 'E':
        case 'e':
        case 'X':
        case 'x':
        case 'Q':
        case 'q':
            result = DIALOG_FIRST;
            done = true;
            continue;
        case DIALOG_KEY_ESC:
        case DIALOG_KEY_ENTER:
            result = DIALOG_ESCAPE;
            done = true;
            continue;
        case 'g':
        case KEY_HOME:
            if (textbox_begin_reached)
                continue;
            textbox_begin_reached = true;
            if (textbox_tell(TEXTBOX_ERR_SEEK) > textbox_bytes_read) {
                textbox_seek(0, TEXTBOX_ERR_SEEK);
                textbox_fill_or_die(TEXTBOX_ERR_READ);
            }
            textbox_page = 0;
            textbox_print_page(text, text_h, text_w);
            textbox_print_position(dialog, height, width);
            break;
        case 'G':
        case KEY_END:
            textbox_end_reached = true;
            if (textbox_tell(TEXTBOX_ERR_SEEK) < textbox_file_size) {
                textbox_seek(std::max<int64_t>(textbox_file_size - TEXTBOX_BUF_SIZE, 0),
                             TEXTBOX_ERR_SEEK);
                textbox_fill_or_die(TEXTBOX_ERR_READ);
            }
            textbox_page = textbox_bytes_read;
            textbox_back_lines(text_h);
            textbox_print_page(text, text_h, text_w);
            textbox_print_position(dialog, height, width);
            break;
        case ' ':
        case KEY_NPAGE:
            if (textbox_end_reached)
                continue;
            textbox_begin_reached = false;
            textbox_print_page(text, text_h, text_w);
            textbox_print_position(dialog, height, width);
            break;
        case 'B':
        case 'b':
        case KEY_PPAGE:
            if (textbox_begin_reached)
                continue;
            textbox_back_lines(textbox_page_length + text_h);
            textbox_print_page(text, text_h, text_w);
            textbox_print_position(dialog, height, width);
            break;
        case 'J':
        case 'j':
        case KEY_DOWN:
            if (textbox_end_reached)
                continue;
            textbox_begin_reached = false;
            scrollok(text, TRUE);
            wscrl(text, 1);
            scrollok(text, FALSE);
            textbox_print_line(text, text_h - 1, text_w);
            wnoutrefresh(text);
            textbox_print_position(dialog, height, width);
            break;
        case 'H':
        case 'h':
        case KEY_LEFT:
        case '0':
            if (textbox_hscroll <= 0)
                continue;
            textbox_hscroll = key == '0' ? 0 : textbox_hscroll - 1;
            textbox_back_lines(textbox_page_length);
            textbox_print_page(text, text_h, text_w);
            break;
        case 'L':
        case 'l':
        case KEY_RIGHT:
            if (textbox_hscroll >= TEXTBOX_HSCROLL_MAX)
                continue;
            textbox_hscroll++;
            textbox_back_lines(textbox_page_length);
            textbox_print_page(text, text_h, text_w);
            break;
        default:
            continue;
        }
        wmove(dialog, rest_y, rest_x);
        wrefresh(dialog);
    }
    delwin(text);
    delwin(dialog);
    return result;
}
