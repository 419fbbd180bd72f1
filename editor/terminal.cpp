// Whether the terminal can carry the editor's full screen, asked of the
// terminal database before curses starts. Kept apart: the database's header
// defines every capability name as a macro.

#include "editor/editor.h"

#include <cstdio>
#include <cstdlib>
#include <term.h>
#include <unistd.h>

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
  const char* move = tigetstr("cup");
  const bool addressable = move != nullptr && move != reinterpret_cast<char*>(-1);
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
