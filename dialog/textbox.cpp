// Text viewer: a file shown through a window of at most TEXTBOX_BUF_SIZE bytes,
// so a file of any length is paged without being read whole or held in memory.
// Positions are 64-bit file offsets; the window is read with pread at the
// offset it is wanted for, so no seek is ever asked for the position.
//
// Lines are looked for with memchr and memrchr over whole windows. The starts
// of the lines met lately are remembered (a run of consecutive lines), so
// paging back over lines already seen, or redrawing a page scrolled sideways,
// jumps to them instead of reading their text again. Long stretches read as
// zeros (holes of a sparse file) hold no line feed and are stepped over.
#include "dialog/dialog.h"
#include "dialog/frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// One read fills the whole window, forward and backward alike: going back,
// the window ends where the bytes already looked at begin, so no byte is read
// twice for one search.
constexpr int TEXTBOX_BUF_SIZE = 8192;
// Longest line kept, in bytes; the rest of a longer line is skipped. The
// sideways scroll, in columns, stops at the same number.
constexpr int TEXTBOX_LINE_MAX = 2048;
constexpr int TEXTBOX_HSCROLL_MAX = TEXTBOX_LINE_MAX;
// Line starts remembered: two pages of a box up to 128 rows, at 8 bytes each.
constexpr int TEXTBOX_RUN_MAX = 256;
// A search asks the file system where its holes are only after this many
// bytes without a line feed: ordinary text never pays for the question.
constexpr int64_t TEXTBOX_HOLE_PROBE_AFTER = int64_t{8} * TEXTBOX_BUF_SIZE;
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
// and bytes that are no character of the locale would otherwise be expanded
// by curses into several columns (or end the text) and shift the rest of
// the line.
constexpr char TEXTBOX_UNPRINTABLE = '?';
constexpr unsigned char TEXTBOX_TAB = '\t';
// Tab stops every eighth column, as terminals and printers have them.
constexpr int TEXTBOX_TAB_STOP = 8;
constexpr unsigned char TEXTBOX_FIRST_NON_ASCII = 0x80;
constexpr unsigned char TEXTBOX_CR = '\r';
constexpr int64_t TEXTBOX_NONE = -1; // no such position

// ---- Module state of the one open viewer ------------------------------------------
// fd, file_size, the window, page and the run belong to the current call;
// hscroll, begin_reached, end_reached and page_length carry over from one
// opening to the next, so a viewer reopened in the same run keeps its
// sideways scroll.
static int textbox_fd = -1;
static int64_t textbox_file_size = 0;
static char* textbox_buf = nullptr;   // TEXTBOX_BUF_SIZE bytes and a zero byte
static int64_t textbox_buf_start = 0; // file offset of textbox_buf[0]
static int textbox_bytes_read = 0;    // bytes of the file the window holds
static int64_t textbox_page = 0;      // file offset of the next line to show
// The next line begins at textbox_page (after a line feed, or at the start of
// the file); false once a line ran into the end of the file.
static bool textbox_page_at_line_start = true;
static int textbox_page_length = 0;
static int textbox_hscroll = 0;
static bool textbox_begin_reached = true;
static bool textbox_end_reached = false;
static char textbox_line[TEXTBOX_LINE_MAX + 1];
static int textbox_line_length = 0; // a NUL of the file is text: no terminator counts

// The run: starts of consecutive lines, oldest first, in a ring. Between two
// neighbours lies exactly one line feed, the byte before the later one. How
// the newest line ends is in run_tail (its line feed, or the end of the file
// with run_tail_eof), or TEXTBOX_NONE while unknown.
static int64_t textbox_run[TEXTBOX_RUN_MAX];
static int textbox_run_first = 0;
static int textbox_run_count = 0;
static int64_t textbox_run_tail = TEXTBOX_NONE;
static bool textbox_run_tail_eof = false;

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
static const char TEXTBOX_ERR_NOT_FILE[] = "Not a regular file.";
static const char TEXTBOX_ERR_SIZE[] = "Error getting file size in dialog_textbox().";
static const char TEXTBOX_ERR_MEMORY[] = "Can't allocate memory in dialog_textbox().";
static const char TEXTBOX_ERR_READ[] = "Error reading file in dialog_textbox().";
static const char TEXTBOX_ERR_BACK_READ[] = "Error reading file in back_lines().";
static const char TEXTBOX_ERR_BACK_STATE[] = "Internal error in back_lines().";
static const char TEXTBOX_ERR_LINE_READ[] = "Error reading file in get_line().";

// A file that fails while it is shown leaves nothing sensible to show: the
// program ends with the message, as it always has for these.
[[noreturn]] static void textbox_fatal(const char* message)
{
    endwin();
    (void)std::fprintf(stderr, "\n%s\n", message); // the exit follows whatever it gives
    std::exit(TEXTBOX_EXIT_STATUS);
}

// ---- File access ------------------------------------------------------------------------
static int64_t textbox_buf_end()
{
    return textbox_buf_start + textbox_bytes_read;
}

// The window := up to `length` bytes of the file from `start`; the count read,
// or -1. Its end is known from the count, not from a zero byte: a NUL in the
// file is text like any other byte.
static int textbox_load(int64_t start, int length)
{
    ssize_t n;
    do
        n = pread(textbox_fd, textbox_buf, static_cast<size_t>(length), static_cast<off_t>(start));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    textbox_buf_start = start;
    textbox_bytes_read = static_cast<int>(n);
    textbox_buf[n] = '\0';
    return textbox_bytes_read;
}

static int textbox_load_or_die(int64_t start, int length, const char* failure)
{
    int n = textbox_load(start, length);
    if (n < 0)
        textbox_fatal(failure);
    return n;
}

// Make the window hold the byte at pos, reading forward as the file is read
// line by line: past the size found at the start nothing is read any more. False
// at the end of the file (or of what a file cut short while shown still holds).
static bool textbox_window_at(int64_t pos, const char* failure)
{
    if (pos >= textbox_buf_start && pos < textbox_buf_end())
        return true;
    if (pos >= textbox_file_size)
        return false;
    // Windows read at whole multiples of their size: a read then covers the
    // fewest pages of the file, and a long search reads each page once.
    int64_t start = pos - pos % TEXTBOX_BUF_SIZE;
    return textbox_load_or_die(start, TEXTBOX_BUF_SIZE, failure) > pos - start;
}

// Holes: ranges a sparse file has never written, read as zeros. A question the
// file system cannot answer (or a file without holes) counts as data, which is
// only read: the answer can cost time, never a line feed.
static bool textbox_all_hole(int64_t from, int64_t to)
{
    off_t data = lseek(textbox_fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO; // no data at or after `from`
    return data >= to;
}

static bool textbox_all_data(int64_t from, int64_t to)
{
    off_t hole = lseek(textbox_fd, static_cast<off_t>(from), SEEK_HOLE);
    return hole < 0 || hole >= to;
}

// Lowest y in [0, to] with holds(y, to), where holds(to, to) is true and holds
// stays true from its lowest y up: strides doubling down from `to`, then halving.
static int64_t textbox_lowest(int64_t to, bool (*holds)(int64_t, int64_t))
{
    int64_t good = to;
    int64_t bad = -1;
    for (int64_t step = TEXTBOX_BUF_SIZE;; step *= 2) {
        int64_t y = std::max<int64_t>(to - step, 0);
        if (!holds(y, to)) {
            bad = y;
            break;
        }
        good = y;
        if (y == 0)
            return 0;
    }
    while (good - bad > 1) {
        int64_t mid = bad + (good - bad) / 2;
        if (holds(mid, to))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

// The end of the line that goes on at pos: the offset of its line feed, or of
// the end of the file (with *eof). Only looked for; nothing is kept.
static int64_t textbox_scan_forward(int64_t pos, bool* eof)
{
    int64_t scanned = 0;
    int64_t data_to = TEXTBOX_NONE; // [pos, data_to) is known to be data
    for (;;) {
        if (pos >= textbox_buf_start && pos < textbox_buf_end()) {
            const char* from = textbox_buf + (pos - textbox_buf_start);
            size_t n = static_cast<size_t>(textbox_buf_end() - pos);
            const void* lf = std::memchr(from, '\n', n);
            if (lf != nullptr) {
                *eof = false;
                return pos + (static_cast<const char*>(lf) - from);
            }
            pos += static_cast<int64_t>(n);
            scanned += static_cast<int64_t>(n);
        }
        *eof = true;
        if (pos >= textbox_file_size)
            return pos;
        if (scanned >= TEXTBOX_HOLE_PROBE_AFTER && pos >= data_to) {
            if (textbox_all_hole(pos, textbox_file_size)) {
                // Zeros to the end: the line ends with the file, as far as the
                // file still reaches.
                struct stat st {};
                int64_t now = fstat(textbox_fd, &st) == 0 ? st.st_size : textbox_file_size;
                return std::max(pos, std::min(now, textbox_file_size));
            }
            off_t data = lseek(textbox_fd, static_cast<off_t>(pos), SEEK_DATA);
            if (data > pos)
                pos = data;
            off_t hole = lseek(textbox_fd, static_cast<off_t>(pos), SEEK_HOLE);
            data_to = hole > pos ? hole : INT64_MAX;
        }
        if (!textbox_window_at(pos, TEXTBOX_ERR_LINE_READ))
            return pos;
    }
}

// The last line feed before `to`, or TEXTBOX_NONE when the file holds none
// there. The window moves back a whole window at a time and ends where the
// bytes already searched begin.
static int64_t textbox_scan_back(int64_t to)
{
    int64_t scanned = 0;
    int64_t data_from = INT64_MAX; // [data_from, to) is known to be data
    while (to > 0) {
        if (!(to > textbox_buf_start && to <= textbox_buf_end())) {
            if (scanned >= TEXTBOX_HOLE_PROBE_AFTER && to - 1 < data_from) {
                if (textbox_all_hole(to - 1, to)) {
                    to = textbox_lowest(to, textbox_all_hole);
                    if (to == 0)
                        break;
                }
                data_from = textbox_lowest(to, textbox_all_data);
            }
            int64_t start = (to - 1) - (to - 1) % TEXTBOX_BUF_SIZE;
            int n = textbox_load_or_die(start, static_cast<int>(to - start), TEXTBOX_ERR_BACK_READ);
            // A file cut short while shown holds less: what it still holds counts.
            to = start + n;
        }
        size_t n = static_cast<size_t>(to - textbox_buf_start);
        const void* lf = memrchr(textbox_buf, '\n', n);
        if (lf != nullptr)
            return textbox_buf_start + (static_cast<const char*>(lf) - textbox_buf);
        scanned += static_cast<int64_t>(n);
        to = textbox_buf_start;
    }
    return TEXTBOX_NONE;
}

// ---- The run of known line starts -------------------------------------------------------
static int64_t& textbox_run_at(int i)
{
    return textbox_run[(textbox_run_first + i) % TEXTBOX_RUN_MAX];
}

static void textbox_run_reset(int64_t start)
{
    textbox_run_first = 0;
    textbox_run_count = 1;
    textbox_run[0] = start;
    textbox_run_tail = TEXTBOX_NONE;
}

// Index of the last start at or before pos, or -1 when pos lies before the run.
static int textbox_run_floor(int64_t pos)
{
    int lo = 0;
    int hi = textbox_run_count; // the answer lies in [lo - 1, hi - 1]
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (textbox_run_at(mid) <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

// Where line i of the run ends (its line feed or the end of the file, with
// *eof), or TEXTBOX_NONE while unknown.
static int64_t textbox_run_end(int i, bool* eof)
{
    *eof = false;
    if (i + 1 < textbox_run_count)
        return textbox_run_at(i + 1) - 1;
    *eof = textbox_run_tail_eof;
    return textbox_run_tail;
}

// The next line after the newest, begun at `start` behind the newest's line feed.
static void textbox_run_push_back(int64_t start)
{
    if (textbox_run_count == TEXTBOX_RUN_MAX) {
        textbox_run_first = (textbox_run_first + 1) % TEXTBOX_RUN_MAX;
        textbox_run_count--;
    }
    textbox_run_at(textbox_run_count++) = start;
    textbox_run_tail = TEXTBOX_NONE;
}

// The line before the oldest, begun at `start`.
static void textbox_run_push_front(int64_t start)
{
    if (textbox_run_count == TEXTBOX_RUN_MAX) {
        textbox_run_tail = textbox_run_at(--textbox_run_count) - 1;
        textbox_run_tail_eof = false;
    }
    textbox_run_first = (textbox_run_first + TEXTBOX_RUN_MAX - 1) % TEXTBOX_RUN_MAX;
    textbox_run_count++;
    textbox_run_at(0) = start;
}

// The last line feed before `to`: from the run when it holds the line that
// goes on at `to`, else searched in the file. `to` is a line feed or the end
// of the file (to_eof); what a search finds joins the run.
static int64_t textbox_lf_before(int64_t to, bool to_eof)
{
    int i = textbox_run_floor(to);
    if (i >= 0) {
        bool eof;
        int64_t end = textbox_run_end(i, &eof);
        if (end != TEXTBOX_NONE && to <= end) {
            int64_t start = textbox_run_at(i);
            return start > 0 ? start - 1 : TEXTBOX_NONE;
        }
    }
    int64_t lf = textbox_scan_back(to);
    int64_t start = lf == TEXTBOX_NONE ? 0 : lf + 1;
    if (textbox_run_count > 0 && to == textbox_run_at(0) - 1) {
        textbox_run_push_front(start);
    } else {
        textbox_run_reset(start);
        textbox_run_tail = to;
        textbox_run_tail_eof = to_eof;
    }
    return lf;
}

// ---- Lines ----------------------------------------------------------------------------
// The line that begins at `start` into textbox_line (its first
// TEXTBOX_LINE_MAX bytes); its end, a line feed or the end of the file (with
// *eof), into *end. known_end, when not TEXTBOX_NONE, is where the run says it
// ends: only the kept part is read then.
static int textbox_take_line(int64_t start, int64_t known_end, bool known_eof, int64_t* end, bool* eof)
{
    int kept = 0;
    int64_t pos = start;
    *eof = false;
    for (;;) {
        if (known_end != TEXTBOX_NONE && (pos >= known_end || kept == TEXTBOX_LINE_MAX)) {
            *end = known_end;
            *eof = known_eof;
            return kept;
        }
        if (kept == TEXTBOX_LINE_MAX) {
            // The line goes on past what is kept: only its end is wanted.
            *end = textbox_scan_forward(pos, eof);
            return kept;
        }
        if (!textbox_window_at(pos, TEXTBOX_ERR_LINE_READ)) {
            *end = pos;
            *eof = true;
            return kept;
        }
        const char* from = textbox_buf + (pos - textbox_buf_start);
        int64_t want = std::min<int64_t>(textbox_buf_end() - pos, TEXTBOX_LINE_MAX - kept);
        if (known_end != TEXTBOX_NONE)
            want = std::min(want, known_end - pos);
        const void* lf = known_end == TEXTBOX_NONE ? std::memchr(from, '\n', static_cast<size_t>(want)) : nullptr;
        int64_t take = lf != nullptr ? static_cast<const char*>(lf) - from : want;
        std::memcpy(textbox_line + kept, from, static_cast<size_t>(take));
        kept += static_cast<int>(take);
        pos += take;
        if (lf != nullptr) {
            *end = pos;
            return kept;
        }
    }
}

// The line at `start` (index i of the run, or -1) was found to end at `end`:
// the run learns its end and the next line's start.
static void textbox_run_learn(int64_t start, int i, bool differs, int64_t end, bool eof)
{
    // A file cut short while shown ends before the end remembered: the run
    // starts again from this line.
    if (i < 0 || differs) {
        textbox_run_reset(start);
        i = 0;
    }
    if (i != textbox_run_count - 1)
        return;
    textbox_run_tail = end;
    textbox_run_tail_eof = eof;
    if (!eof)
        textbox_run_push_back(end + 1);
}

// The next line from textbox_page into textbox_line; textbox_page moves past it.
static void textbox_get_line()
{
    const int64_t start = textbox_page;
    const bool at_start = textbox_page_at_line_start;
    int i = at_start ? textbox_run_floor(start) : -1;
    if (i >= 0 && textbox_run_at(i) != start)
        i = -1;
    bool known_eof = false;
    const int64_t known_end = i >= 0 ? textbox_run_end(i, &known_eof) : TEXTBOX_NONE;

    int64_t end;
    bool eof;
    int kept = textbox_take_line(start, known_end, known_eof, &end, &eof);
    // A line written on DOS ends in carriage return and line feed; the return
    // belongs to the line's end, not to its text.
    if (!eof && end - start <= TEXTBOX_LINE_MAX && kept > 0 &&
        static_cast<unsigned char>(textbox_line[kept - 1]) == TEXTBOX_CR)
        kept--;
    textbox_line[kept] = '\0';
    textbox_line_length = kept;

    if (at_start)
        textbox_run_learn(start, i, known_end != TEXTBOX_NONE && (end != known_end || eof != known_eof), end, eof);
    textbox_end_reached = eof;
    textbox_page = eof ? end : end + 1;
    textbox_page_at_line_start = !eof;
}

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
static TextboxGlyph textbox_glyph(const char* text, int left, int column)
{
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c == TEXTBOX_TAB)
        return {1, TEXTBOX_TAB_STOP - column % TEXTBOX_TAB_STOP, TextboxGlyphKind::blank};
    if (c >= ' ' && c <= '~')
        return {1, 1, TextboxGlyphKind::text};
    if (c >= TEXTBOX_FIRST_NON_ASCII && MB_CUR_MAX > 1) {
        std::mbstate_t state{};
        wchar_t wc = 0;
        const size_t n = std::mbrtowc(&wc, text, static_cast<size_t>(left), &state);
        if (n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2) && n > 0 && std::iswprint(wc)) {
            const int w = wcwidth(wc);
            if (w >= 0)
                return {static_cast<int>(n), w, TextboxGlyphKind::text};
        }
    }
    return {1, 1, TextboxGlyphKind::unprintable};
}

static void textbox_print_line(WINDOW* win, int row, int width)
{
    textbox_get_line();
    // The columns shown: from the sideways scroll on, as many as fit.
    const int first = textbox_hscroll;
    const int end = first + std::max(width - TEXTBOX_LINE_MARGIN, 0);
    wmove(win, row, 0);
    waddch(win, ' ');
    bool last_shown = false; // the character before was drawn whole
    for (int i = 0, column = 0; i < textbox_line_length && column < end;) {
        const TextboxGlyph g = textbox_glyph(textbox_line + i, textbox_line_length - i, column);
        const int to = column + g.columns;
        if (g.columns == 0) {
            // A combining mark goes on the character before it.
            if (last_shown)
                waddnstr(win, textbox_line + i, g.bytes);
        } else if (column >= first && to <= end) {
            if (g.kind == TextboxGlyphKind::text)
                waddnstr(win, textbox_line + i, g.bytes);
            else
                for (int k = column; k < to; k++)
                    waddch(win, g.kind == TextboxGlyphKind::blank ? ' ' : static_cast<chtype>(TEXTBOX_UNPRINTABLE));
            last_shown = true;
        } else {
            // Cut by an edge of the box: its columns inside it are blank.
            for (int k = std::max(column, first); k < std::min(to, end); k++)
                waddch(win, ' ');
            last_shown = false;
        }
        column = to;
        i += g.bytes;
    }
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

// textbox_page back to the start of the nth line before it.
static void textbox_back_lines(int n)
{
    textbox_begin_reached = false;
    int64_t to = textbox_page;
    if (!textbox_end_reached) {
        // Step back over the line feed that ended the last line shown.
        if (textbox_page == 0) {
            textbox_begin_reached = true;
            return;
        }
        if (!textbox_page_at_line_start)
            textbox_fatal(TEXTBOX_ERR_BACK_STATE);
        to = textbox_page - 1;
    }
    bool to_eof = textbox_end_reached;
    for (int k = 0; k < n; k++) {
        int64_t lf = textbox_lf_before(to, to_eof);
        if (lf == TEXTBOX_NONE) {
            textbox_begin_reached = true;
            textbox_page = 0;
            textbox_page_at_line_start = true;
            return;
        }
        to = lf;
        to_eof = false;
    }
    textbox_page = to + 1;
    textbox_page_at_line_start = true;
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
    chtype attr = attributes[POSITION_INDICATOR_ATTR];
    wattrset(win, attr);
    wbkgdset(win, attr & A_COLOR);
    int percent = textbox_percent(textbox_page, textbox_file_size);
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

    // O_NONBLOCK: opening a FIFO must not wait for a writer. Only a regular
    // file has an end to page to; a FIFO, a terminal or a device could keep the
    // box waiting or reading for ever, and is refused before a byte is read. A
    // folder goes on to the read, which refuses it with the system's reason.
    textbox_fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (textbox_fd < 0)
        return textbox_refuse(TEXTBOX_ERR_OPEN);
    struct stat st {};
    if (fstat(textbox_fd, &st) != 0)
        return textbox_refuse(TEXTBOX_ERR_OPEN);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = 0;
        return textbox_refuse(TEXTBOX_ERR_NOT_FILE);
    }
    off_t size = lseek(textbox_fd, 0, SEEK_END);
    if (size < 0)
        return textbox_refuse(TEXTBOX_ERR_SIZE);
    textbox_file_size = size;
    hold.buf.reset(new (std::nothrow) char[TEXTBOX_BUF_SIZE + 1]);
    if (!hold.buf) {
        errno = ENOMEM;
        return textbox_refuse(TEXTBOX_ERR_MEMORY);
    }
    textbox_buf = hold.buf.get();
    if (textbox_load(0, TEXTBOX_BUF_SIZE) < 0)
        return textbox_refuse(TEXTBOX_ERR_READ);
    textbox_page = 0;
    textbox_page_at_line_start = true;
    textbox_run_count = 0;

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
            if (textbox_buf_start != 0)
                textbox_load_or_die(0, TEXTBOX_BUF_SIZE, TEXTBOX_ERR_READ);
            textbox_page = 0;
            textbox_page_at_line_start = true;
            textbox_print_page(text, text_h, text_w);
            textbox_print_position(dialog, height, width);
            break;
        case 'G':
        case KEY_END:
            textbox_end_reached = true;
            if (textbox_buf_end() < textbox_file_size)
                textbox_load_or_die(std::max<int64_t>(textbox_file_size - TEXTBOX_BUF_SIZE, 0),
                                    TEXTBOX_BUF_SIZE, TEXTBOX_ERR_READ);
            textbox_page = textbox_buf_end();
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
