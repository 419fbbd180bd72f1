// Whether the terminal can carry the editor's full screen, asked of the
// terminal database before curses starts, and what puts the terminal back
// when a signal ends the editor. Kept apart: the database's header defines
// every capability name as a macro.

#include "editor/editor.h"

#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

// A string capability of the terminal description in use; null where the
// description lacks it (tigetstr's -1 names no string capability at all).
static const char* terminal_string(const char* name) {
  const char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// Curses itself would end the program with a terse message of its own on an
// unknown type, and draw nothing at all where the cursor cannot be moved.
bool terminalUsable() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    (void)fprintf(stderr, "CVELDACF needs a terminal, and its standard %s is not one.\n",
                  isatty(STDIN_FILENO) ? "output" : "input");
    return false;
  }
  const char* term = getenv("TERM");
  if (term == nullptr || *term == '\0') {
    (void)fprintf(stderr, "CVELDACF needs to know the terminal's type, and TERM is not set.\n");
    return false;
  }
  int found = 0;
  if (setupterm(term, STDOUT_FILENO, &found) != OK) {
    (void)fprintf(stderr, "CVELDACF cannot drive the terminal type \"%s\" (TERM): %s.\n", term,
                  found < 0 ? "no terminal database was found" : "the terminal database does not know it");
    return false;
  }
  const bool addressable = terminal_string("cup") != nullptr;
  (void)del_curterm(cur_term);
  if (!addressable) {
    (void)fprintf(stderr,
                  "CVELDACF needs a terminal that can move the cursor, and TERM=%s cannot; set TERM to the "
                  "terminal's own type (linux, xterm, ...).\n",
                  term);
    return false;
  }
  return true;
}

// ---- Leaving the screen from a signal handler ------------------------------------------
// curses leaves the screen with endwin, which walks its own structures and
// output buffer: in a signal handler those may be half changed by the code
// the signal cut short. So the settings and the strings are copied at the
// start, and the handler only hands them to tcsetattr and write.

// The terminal's settings as the editor found them, for standard input and
// output (one terminal, as a rule; each gets its own back).
static const int TERMINAL_FDS[] = {STDIN_FILENO, STDOUT_FILENO};
constexpr int TERMINAL_FD_COUNT = static_cast<int>(std::size(TERMINAL_FDS));
static termios terminal_modes[TERMINAL_FD_COUNT];
static bool terminal_modes_kept[TERMINAL_FD_COUNT];

// The strings that undo what curses set up: colours, attributes and the
// line-drawing set off, then (the move to the bottom line between) the cursor
// visible, the keypad's application mode off, the alternate screen left. The
// move comes before the alternate screen is left, as with endwin; on a
// terminal that has none (the Linux console) it puts the shell's next line
// below the boxes.
static const char* const TERMINAL_LEAVE_FIRST[] = {"op", "sgr0", "rmacs"};
static const char* const TERMINAL_LEAVE_LAST[] = {"cnorm", "rmkx", "rmcup"};
static std::string terminal_leave_first;
static std::string terminal_leave_last;
static std::string terminal_move;  // the cursor address capability, unfilled

// Room for the whole sequence: a terminal's strings are a few dozen bytes.
constexpr std::size_t TERMINAL_LEAVE_MAX = 1024;
// What the handler writes; changed only while every signal is blocked, so a
// handler finds the old sequence or the new one, whole.
static char terminal_leave[TERMINAL_LEAVE_MAX];
static volatile sig_atomic_t terminal_leave_len = 0;
// Set while curses holds the screen (the strings are then written).
static volatile sig_atomic_t terminal_in_curses = 0;

// A capability's string as kept for the handler; "" when there is none.
static std::string terminal_capability(const char* name) {
  const char* value = terminal_string(name);
  return value != nullptr ? value : "";
}

template <std::size_t N>
static std::string terminal_capabilities(const char* const (&names)[N]) {
  std::string text;
  for (const char* name : names) text += terminal_capability(name);
  return text;
}

void terminalNoteRows(int rows) {
  std::string leave = terminal_leave_first;
  if (!terminal_move.empty() && rows > 0) {
    const char* address = tiparm(terminal_move.c_str(), rows - 1, 0);
    if (address != nullptr) leave += address;
  }
  leave += terminal_leave_last;
  // Too long (a description no real terminal has): the settings alone.
  const std::size_t len = leave.size() <= sizeof terminal_leave ? leave.size() : 0;
  sigset_t all, old;
  sigfillset(&all);
  (void)sigprocmask(SIG_BLOCK, &all, &old);
  (void)leave.copy(terminal_leave, len);
  terminal_leave_len = static_cast<sig_atomic_t>(len);
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

void terminalKeepModes() {
  for (int i = 0; i < TERMINAL_FD_COUNT; ++i)
    terminal_modes_kept[i] = tcgetattr(TERMINAL_FDS[i], &terminal_modes[i]) == 0;
  // The description terminalUsable has found; curses reads it again.
  int found = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &found) == OK) {
    terminal_leave_first = terminal_capabilities(TERMINAL_LEAVE_FIRST);
    terminal_leave_last = terminal_capabilities(TERMINAL_LEAVE_LAST);
    terminal_move = terminal_capability("cup");
    winsize ws{};
    terminalNoteRows(ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0);
    (void)del_curterm(cur_term);
  }
  terminal_in_curses = 1;
}

void terminalLeft() { terminal_in_curses = 0; }

void terminalEntered() { terminal_in_curses = 1; }

void terminalStopKey(bool on) {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  if (on) {
    modes.c_lflag |= ISIG;
  } else {
    modes.c_lflag &= ~tcflag_t{ISIG};
  }
  // With ISIG the terminal would turn these two into signals as well.
  modes.c_cc[VINTR] = _POSIX_VDISABLE;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  // What curses puts back when it takes the screen again after a stop.
  (void)def_prog_mode();
}

void terminalRestoreFromSignal() {
  const int saved_errno = errno;
  // The settings first: tcsetattr (TCSANOW) never waits, while the write
  // below can, on a terminal whose output is held.
  for (int i = 0; i < TERMINAL_FD_COUNT; ++i)
    if (terminal_modes_kept[i]) (void)tcsetattr(TERMINAL_FDS[i], TCSANOW, &terminal_modes[i]);
  if (terminal_in_curses) {
    const sig_atomic_t len = terminal_leave_len;
    for (sig_atomic_t done = 0; done < len;) {
      const ssize_t n = write(STDOUT_FILENO, terminal_leave + done, static_cast<std::size_t>(len - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the terminal is gone
      done += static_cast<sig_atomic_t>(n);
    }
  }
  errno = saved_errno;
}
