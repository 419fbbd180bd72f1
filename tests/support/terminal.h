// Terminal harness for screen tests: runs a program in a private tmux server
// at a fixed size and TERM, sends it keys and reads its screen back.
//
// Contract in brief:
//  - One terminal at a time per test process: term_start() starts a new
//    private server (its socket in a private folder under /tmp, no user
//    configuration, no status line, the pane kept after the program ends),
//    term_stop() kills it and removes the folder. A test that forgets
//    term_stop() gets it at the next term_start() and at exit. Test processes
//    never share a server, so tests may run in parallel.
//  - Keys go in as the program's terminal would send them; the screen comes
//    back as text rows (term_screen) or as cells with colours and attributes
//    (term_cells). Line-drawing characters read back as the letters that
//    encode them on the terminal (l k m j q x t u for the corners, lines and tees).
//  - Waits sleep between polls and are bounded by their timeout: a test never
//    spins and never hangs on a program that does not answer.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// One character cell of the screen. Colours are 0..255, or -1 for the
// terminal's default.
struct TermCell {
  std::string ch;  // the character (UTF-8), " " for an empty cell
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
  bool line_drawing = false;  // ch is the letter of a line-drawing character
};

// The colour terminal of the tests: what tmux emulates natively. It has no
// background-colour erase, so a program writes every coloured blank as a
// character and each cell reads back with its colours (cells cleared by erase
// with a colour are not reported by tmux's capture).
inline const std::string TERM_COLOUR = "screen";
// A monochrome terminal with line drawing, bold and reverse but no dim.
inline const std::string TERM_MONO = "vt100";

struct TermCursor {
  int row;
  int col;
};

// Start `command` in a fresh terminal of cols x rows with TERM=term (and no
// LINES or COLUMNS to override the size). The command is a program and its
// arguments as shell words (term_quote each); wrap anything else in "sh -c".
// False when tmux could not start it.
bool term_start(const std::string& command, int cols = 80, int rows = 25, const std::string& term = TERM_COLOUR);

// An interactive bash with job control in `dir`, as a user's: no user
// configuration, the prompt TERM_SHELL_PROMPT, LC_ALL=C. Programs are
// started by typing their command lines (term_type), and Ctrl-Z, fg and bg
// act on them as jobs. False when it did not come up.
inline const std::string TERM_SHELL_PROMPT = "$ ";
bool term_start_shell(const std::string& dir, int cols = 80, int rows = 25, const std::string& term = TERM_COLOUR);

// Keys by tmux name, one after the other: "Enter", "Escape", "Tab", "BSpace",
// "Up", "Down", "Left", "Right", "Home", "End", "NPage", "PPage", "C-h", "a".
void term_keys(std::initializer_list<std::string> keys);
void term_keys(const std::vector<std::string>& keys);
// Text typed literally, every byte one key.
void term_type(const std::string& text);

// The screen now: one string per row, each padded to the terminal's width.
std::vector<std::string> term_screen();
// The screen now, cell by cell with colours and attributes.
std::vector<std::vector<TermCell>> term_cells();
// The screen as one text for failure messages.
std::string term_dump();

// Where the terminal's cursor stands.
TermCursor term_cursor();

// The modes a full-screen program sets in the terminal and must reset when
// it ends, as the terminal keeps them (after the program's end too).
struct TermModes {
  bool alternate_screen;         // the program's own screen is shown (smcup)
  bool keypad_application;       // the keypad sends application sequences (smkx)
  bool cursor_keys_application;  // so do the cursor keys
};
TermModes term_modes();

// Until `text` shows anywhere on the screen; false at the timeout.
bool term_wait_for(const std::string& text, int timeout_ms = 5000);
// Until the screen has not changed for quiet_ms; false at the timeout.
bool term_settle(int quiet_ms = 80, int timeout_ms = 5000);

// Until the program has answered: it has taken the keys sent since the last
// answer and waits for the next key with its screen drawn (or it has ended);
// false at the timeout. What the program does is read from /proc (every
// process of the pane blocked in a read, a wait for a child or a wait with no
// time limit); where that cannot be seen, or the program waits with a time
// limit (curses telling Escape from a key sequence), it comes to term_settle:
// the screen unchanged for quiet_ms.
bool term_answered(int timeout_ms = 5000, int quiet_ms = 80);

// Until the program has ended; its exit status then, 128 + the signal number
// when a signal ended it, or -1 when it is still running at the timeout.
int term_wait_exit(int timeout_ms = 5000);

// Give the terminal a new size, as a user resizing its window does: the
// program gets SIGWINCH. False when tmux refused.
bool term_resize(int cols, int rows);

// Kill the private server and everything in it.
void term_stop();

// Shell-quote one word for term_start's command line.
std::string term_quote(const std::string& word);
