// Pager of the text viewer. Positions are 64-bit file offsets; the window is
// read with pread at the offset it is wanted for, so no seek is ever asked
// for the position.
//
// Lines are looked for with memchr and memrchr over whole windows. The starts
// of the lines met lately are remembered (a run of consecutive lines), so
// paging back over lines already seen, or redrawing a page scrolled sideways,
// jumps to them instead of reading their text again. Long stretches read as
// zeros (holes of a sparse file) hold no line feed and are stepped over.
#include "dialog/pager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Line starts remembered: two pages of a box up to 128 rows, at 8 bytes each.
constexpr int PAGER_RUN_MAX = 256;
// A search asks the file system where its holes are only after this many
// bytes without a line feed: ordinary text never pays for the question.
constexpr int64_t PAGER_HOLE_PROBE_AFTER = int64_t{8} * PAGER_BUF_SIZE;
// Exit status of a program ended by a file that failed while paged.
constexpr int PAGER_EXIT_STATUS = -1;
constexpr unsigned char PAGER_CR = '\r';
constexpr int64_t PAGER_NONE = -1;  // no such position

// ---- Failures -------------------------------------------------------------------------
// Messages, without the line feeds that frame them on standard error.
static const char PAGER_ERR_OPEN[] = "Can't open input file in dialog_textbox().";
static const char PAGER_ERR_NOT_FILE[] = "Not a regular file.";
static const char PAGER_ERR_SIZE[] = "Error getting file size in dialog_textbox().";
static const char PAGER_ERR_MEMORY[] = "Can't allocate memory in dialog_textbox().";
static const char PAGER_ERR_READ[] = "Error reading file in dialog_textbox().";
static const char PAGER_ERR_BACK_READ[] = "Error reading file in back_lines().";
static const char PAGER_ERR_LINE_READ[] = "Error reading file in get_line().";

// ---- Module state: the one file being paged ------------------------------------------
struct Pager {
  int fd = -1;
  int64_t file_size = 0;
  std::unique_ptr<char[]> buf;  // the window: PAGER_BUF_SIZE bytes and a zero byte
  int64_t buf_start = 0;        // file offset of buf[0]
  int bytes_read = 0;           // bytes of the file the window holds
  int64_t page = 0;             // file offset of the next line to hand over
  // The next line begins at `page` (after a line feed, or at the start of
  // the file); false once a line ran into the end of the file, and at the
  // end pager_to_end goes to.
  bool page_at_line_start = true;
  char line[PAGER_LINE_MAX + 1] = {};
  // The run: starts of consecutive lines, oldest first, in a ring. Between
  // two neighbours lies exactly one line feed, the byte before the later
  // one. How the newest line ends is in run_tail (its line feed, or the end
  // of the file with run_tail_eof), or PAGER_NONE while unknown.
  int64_t run[PAGER_RUN_MAX] = {};
  int run_first = 0;
  int run_count = 0;
  int64_t run_tail = PAGER_NONE;
  bool run_tail_eof = false;
  void (*before_exit)() = nullptr;  // the caller's, before a failure ends the program
};

static Pager pager;

// A file that fails while it is paged leaves nothing sensible to show: the
// program ends with the message.
[[noreturn]] static void pager_fail(const char* message) {
  if (pager.before_exit != nullptr) pager.before_exit();
  (void)std::fprintf(stderr, "\n%s\n", message);  // the exit follows whatever it gives
  std::exit(PAGER_EXIT_STATUS);
}

// ---- File access ------------------------------------------------------------------------
static int64_t pager_buf_end() { return pager.buf_start + pager.bytes_read; }

// The window := up to `length` bytes of the file from `start`; the count read,
// or -1. Its end is known from the count, not from a zero byte: a NUL in the
// file is text like any other byte.
static int pager_load(int64_t start, int length) {
  ssize_t n;
  do n = pread(pager.fd, pager.buf.get(), static_cast<size_t>(length), static_cast<off_t>(start));
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  pager.buf_start = start;
  pager.bytes_read = static_cast<int>(n);
  pager.buf[n] = '\0';
  return pager.bytes_read;
}

static int pager_load_or_die(int64_t start, int length, const char* failure) {
  int n = pager_load(start, length);
  if (n < 0) pager_fail(failure);
  return n;
}

// Make the window hold the byte at pos, reading forward as the file is read
// line by line: past the size found at the start nothing is read any more. False
// at the end of the file (or of what a file cut short while paged still holds).
static bool pager_window_at(int64_t pos, const char* failure) {
  if (pos >= pager.buf_start && pos < pager_buf_end()) return true;
  if (pos >= pager.file_size) return false;
  // Windows read at whole multiples of their size: a read then covers the
  // fewest pages of the file, and a long search reads each page once.
  int64_t start = pos - pos % PAGER_BUF_SIZE;
  return pager_load_or_die(start, PAGER_BUF_SIZE, failure) > pos - start;
}

// Holes: ranges a sparse file has never written, read as zeros. A question the
// file system cannot answer (or a file without holes) counts as data, which is
// only read: the answer can cost time, never a line feed.
static bool pager_all_hole(int64_t from, int64_t to) {
  off_t data = lseek(pager.fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) return errno == ENXIO;  // no data at or after `from`
  return data >= to;
}

static bool pager_all_data(int64_t from, int64_t to) {
  off_t hole = lseek(pager.fd, static_cast<off_t>(from), SEEK_HOLE);
  return hole < 0 || hole >= to;
}

// Lowest y in [0, to] with holds(y, to), where holds(to, to) is true and holds
// stays true from its lowest y up: strides doubling down from `to`, then halving.
static int64_t pager_lowest(int64_t to, bool (*holds)(int64_t, int64_t)) {
  int64_t good = to;
  int64_t bad = -1;
  for (int64_t step = PAGER_BUF_SIZE;; step *= 2) {
    int64_t y = std::max<int64_t>(to - step, 0);
    if (!holds(y, to)) {
      bad = y;
      break;
    }
    good = y;
    if (y == 0) return 0;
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
static int64_t pager_scan_forward(int64_t pos, bool* eof) {
  int64_t scanned = 0;
  int64_t data_to = PAGER_NONE;  // [pos, data_to) is known to be data
  for (;;) {
    if (pos >= pager.buf_start && pos < pager_buf_end()) {
      const char* from = pager.buf.get() + (pos - pager.buf_start);
      size_t n = static_cast<size_t>(pager_buf_end() - pos);
      const void* lf = std::memchr(from, '\n', n);
      if (lf != nullptr) {
        *eof = false;
        return pos + (static_cast<const char*>(lf) - from);
      }
      pos += static_cast<int64_t>(n);
      scanned += static_cast<int64_t>(n);
    }
    *eof = true;
    if (pos >= pager.file_size) return pos;
    if (scanned >= PAGER_HOLE_PROBE_AFTER && pos >= data_to) {
      if (pager_all_hole(pos, pager.file_size)) {
        // Zeros to the end: the line ends with the file, as far as the
        // file still reaches.
        struct stat st {};
        int64_t now = fstat(pager.fd, &st) == 0 ? st.st_size : pager.file_size;
        return std::max(pos, std::min(now, pager.file_size));
      }
      off_t data = lseek(pager.fd, static_cast<off_t>(pos), SEEK_DATA);
      if (data > pos) pos = data;
      off_t hole = lseek(pager.fd, static_cast<off_t>(pos), SEEK_HOLE);
      data_to = hole > pos ? hole : INT64_MAX;
    }
    if (!pager_window_at(pos, PAGER_ERR_LINE_READ)) return pos;
  }
}

// The last line feed before `to`, or PAGER_NONE when the file holds none
// there. The window moves back a whole window at a time and ends where the
// bytes already searched begin.
static int64_t pager_scan_back(int64_t to) {
  int64_t scanned = 0;
  int64_t data_from = INT64_MAX;  // [data_from, to) is known to be data
  while (to > 0) {
    if (!(to > pager.buf_start && to <= pager_buf_end())) {
      if (scanned >= PAGER_HOLE_PROBE_AFTER && to - 1 < data_from) {
        if (pager_all_hole(to - 1, to)) {
          to = pager_lowest(to, pager_all_hole);
          if (to == 0) break;
        }
        data_from = pager_lowest(to, pager_all_data);
      }
      int64_t start = (to - 1) - (to - 1) % PAGER_BUF_SIZE;
      int n = pager_load_or_die(start, static_cast<int>(to - start), PAGER_ERR_BACK_READ);
      // A file cut short while paged holds less: what it still holds counts.
      to = start + n;
    }
    size_t n = static_cast<size_t>(to - pager.buf_start);
    const void* lf = memrchr(pager.buf.get(), '\n', n);
    if (lf != nullptr) return pager.buf_start + (static_cast<const char*>(lf) - pager.buf.get());
    scanned += static_cast<int64_t>(n);
    to = pager.buf_start;
  }
  return PAGER_NONE;
}

// ---- The run of known line starts -------------------------------------------------------
static int64_t& pager_run_at(int i) { return pager.run[(pager.run_first + i) % PAGER_RUN_MAX]; }

static void pager_run_reset(int64_t start) {
  pager.run_first = 0;
  pager.run_count = 1;
  pager.run[0] = start;
  pager.run_tail = PAGER_NONE;
}

// Index of the last start at or before pos, or -1 when pos lies before the run.
static int pager_run_floor(int64_t pos) {
  int lo = 0;
  int hi = pager.run_count;  // the answer lies in [lo - 1, hi - 1]
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (pager_run_at(mid) <= pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

// Where line i of the run ends (its line feed or the end of the file, with
// *eof), or PAGER_NONE while unknown.
static int64_t pager_run_end(int i, bool* eof) {
  *eof = false;
  if (i + 1 < pager.run_count) return pager_run_at(i + 1) - 1;
  *eof = pager.run_tail_eof;
  return pager.run_tail;
}

// The next line after the newest, begun at `start` behind the newest's line feed.
static void pager_run_push_back(int64_t start) {
  if (pager.run_count == PAGER_RUN_MAX) {
    pager.run_first = (pager.run_first + 1) % PAGER_RUN_MAX;
    pager.run_count--;
  }
  pager_run_at(pager.run_count++) = start;
  pager.run_tail = PAGER_NONE;
}

// The line before the oldest, begun at `start`.
static void pager_run_push_front(int64_t start) {
  if (pager.run_count == PAGER_RUN_MAX) {
    pager.run_tail = pager_run_at(--pager.run_count) - 1;
    pager.run_tail_eof = false;
  }
  pager.run_first = (pager.run_first + PAGER_RUN_MAX - 1) % PAGER_RUN_MAX;
  pager.run_count++;
  pager_run_at(0) = start;
}

// The last line feed before `to`: from the run when it holds the line that
// goes on at `to`, else searched in the file. `to` is a line feed or the end
// of the file (to_eof); what a search finds joins the run.
static int64_t pager_lf_before(int64_t to, bool to_eof) {
  int i = pager_run_floor(to);
  if (i >= 0) {
    bool eof;
    int64_t end = pager_run_end(i, &eof);
    if (end != PAGER_NONE && to <= end) {
      int64_t start = pager_run_at(i);
      return start > 0 ? start - 1 : PAGER_NONE;
    }
  }
  int64_t lf = pager_scan_back(to);
  int64_t start = lf == PAGER_NONE ? 0 : lf + 1;
  if (pager.run_count > 0 && to == pager_run_at(0) - 1) {
    pager_run_push_front(start);
  } else {
    pager_run_reset(start);
    pager.run_tail = to;
    pager.run_tail_eof = to_eof;
  }
  return lf;
}

// ---- Lines ----------------------------------------------------------------------------
// The line that begins at `start` into pager.line (its first PAGER_LINE_MAX
// bytes); its end, a line feed or the end of the file (with *eof), into
// *end. known_end, when not PAGER_NONE, is where the run says it ends: only
// the kept part is read then.
static int pager_take_line(int64_t start, int64_t known_end, bool known_eof, int64_t* end, bool* eof) {
  int kept = 0;
  int64_t pos = start;
  *eof = false;
  for (;;) {
    if (known_end != PAGER_NONE && (pos >= known_end || kept == PAGER_LINE_MAX)) {
      *end = known_end;
      *eof = known_eof;
      return kept;
    }
    if (kept == PAGER_LINE_MAX) {
      // The line goes on past what is kept: only its end is wanted.
      *end = pager_scan_forward(pos, eof);
      return kept;
    }
    if (!pager_window_at(pos, PAGER_ERR_LINE_READ)) {
      *end = pos;
      *eof = true;
      return kept;
    }
    const char* from = pager.buf.get() + (pos - pager.buf_start);
    int64_t want = std::min<int64_t>(pager_buf_end() - pos, PAGER_LINE_MAX - kept);
    if (known_end != PAGER_NONE) want = std::min(want, known_end - pos);
    const void* lf = known_end == PAGER_NONE ? std::memchr(from, '\n', static_cast<size_t>(want)) : nullptr;
    int64_t take = lf != nullptr ? static_cast<const char*>(lf) - from : want;
    std::memcpy(pager.line + kept, from, static_cast<size_t>(take));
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
static void pager_run_learn(int64_t start, int i, bool differs, int64_t end, bool eof) {
  // A file cut short while paged ends before the end remembered: the run
  // starts again from this line.
  if (i < 0 || differs) {
    pager_run_reset(start);
    i = 0;
  }
  if (i != pager.run_count - 1) return;
  pager.run_tail = end;
  pager.run_tail_eof = eof;
  if (!eof) pager_run_push_back(end + 1);
}

PagerLine pager_next_line() {
  const int64_t start = pager.page;
  const bool at_start = pager.page_at_line_start;
  int i = at_start ? pager_run_floor(start) : -1;
  if (i >= 0 && pager_run_at(i) != start) i = -1;
  bool known_eof = false;
  const int64_t known_end = i >= 0 ? pager_run_end(i, &known_eof) : PAGER_NONE;

  int64_t end;
  bool eof;
  int kept = pager_take_line(start, known_end, known_eof, &end, &eof);
  // A line written on DOS ends in carriage return and line feed; the return
  // belongs to the line's end, not to its text.
  if (!eof && end - start <= PAGER_LINE_MAX && kept > 0 && static_cast<unsigned char>(pager.line[kept - 1]) == PAGER_CR)
    kept--;
  pager.line[kept] = '\0';

  if (at_start) pager_run_learn(start, i, known_end != PAGER_NONE && (end != known_end || eof != known_eof), end, eof);
  pager.page = eof ? end : end + 1;
  pager.page_at_line_start = !eof;
  return {pager.line, kept, eof};
}

bool pager_back_lines(int n) {
  // After a line that ran into the end of the file there is no line feed to
  // step back over first.
  bool to_eof = !pager.page_at_line_start;
  int64_t to = pager.page;
  if (!to_eof) {
    // Step back over the line feed that ended the last line handed over.
    if (pager.page == 0) return true;
    to = pager.page - 1;
  }
  for (int k = 0; k < n; k++) {
    int64_t lf = pager_lf_before(to, to_eof);
    if (lf == PAGER_NONE) {
      pager.page = 0;
      pager.page_at_line_start = true;
      return true;
    }
    to = lf;
    to_eof = false;
  }
  pager.page = to + 1;
  pager.page_at_line_start = true;
  return false;
}

void pager_to_start() {
  if (pager.buf_start != 0) pager_load_or_die(0, PAGER_BUF_SIZE, PAGER_ERR_READ);
  pager.page = 0;
  pager.page_at_line_start = true;
}

void pager_to_end() {
  if (pager_buf_end() < pager.file_size)
    pager_load_or_die(std::max<int64_t>(pager.file_size - PAGER_BUF_SIZE, 0), PAGER_BUF_SIZE, PAGER_ERR_READ);
  pager.page = pager_buf_end();
  pager.page_at_line_start = false;
}

// Share of the file before `before`, in whole percent. Exact for any file up
// to 92 PB, where before * 100 would leave 64 bits; beyond, within one percent.
int pager_percent() {
  const int64_t before = pager.page;
  const int64_t size = pager.file_size;
  if (size <= 0 || before >= size) return 100;
  if (before <= 0) return 0;
  if (before <= INT64_MAX / 100) return static_cast<int>(before * 100 / size);
  return static_cast<int>(std::min<int64_t>(before / (size / 100), 99));
}

// ---- Opening and closing ----------------------------------------------------------------
const char* pager_open(const char* file, void (*before_exit)()) {
  pager_close();
  pager.before_exit = before_exit;
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Only a regular
  // file has an end to page to; a FIFO, a terminal or a device could keep the
  // viewer waiting or reading for ever, and is refused before a byte is
  // read. A folder goes on to the read, which refuses it with the system's
  // reason.
  pager.fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (pager.fd < 0) return PAGER_ERR_OPEN;
  struct stat st {};
  if (fstat(pager.fd, &st) != 0) return PAGER_ERR_OPEN;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = 0;
    return PAGER_ERR_NOT_FILE;
  }
  off_t size = lseek(pager.fd, 0, SEEK_END);
  if (size < 0) return PAGER_ERR_SIZE;
  pager.file_size = size;
  pager.buf.reset(new (std::nothrow) char[PAGER_BUF_SIZE + 1]);
  if (!pager.buf) {
    errno = ENOMEM;
    return PAGER_ERR_MEMORY;
  }
  if (pager_load(0, PAGER_BUF_SIZE) < 0) return PAGER_ERR_READ;
  return nullptr;
}

void pager_close() {
  if (pager.fd >= 0) close(pager.fd);
  pager = {};
}
