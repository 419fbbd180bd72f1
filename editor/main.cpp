// CVELDACF: start-up, the single-key command loop and the way out.
//
// A command letter makes its command pending and announces it on the status
// line; Enter runs the pending command, again and again. H and X act at once.

#include "dialog/dialog.h"
#include "editor/editor.h"
#include "link/link.h"
#include "profile/edit.h"
#include "profile/output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Messages to standard error and the close of the empty log have nothing
// left to do on failure ((void) below says so).

bool changed = false;
bool Uploaded = false;
std::string filename;
bool filename_text = false;
std::string status;
FILE* edit_logf = nullptr;
WINDOW* main_w = nullptr;

// Enter as the terminal delivers it: line feed in curses' nl mode, a carriage
// return where that mode is off, and the keypad's own Enter key.
constexpr int KEY_LINE_FEED = 10;
constexpr int KEY_RETURN = 13;
// Ctrl-C and Ctrl-\ reach the editor as keys (the terminal sends no signal
// for them, terminalStopKey): asked to end, the editor asks as X does.
constexpr int KEY_CTRL_C = 0x03;
constexpr int KEY_CTRL_BACKSLASH = 0x1C;

enum PendingCommand {
  PENDING_NONE,
  PENDING_PROGRAM,
  PENDING_ERASE,
  PENDING_SAVE,
  PENDING_LOAD,
  PENDING_GROUP,
  PENDING_DEGROUP,
  PENDING_QUERY,
  PENDING_DOWNLOAD,
  PENDING_UPLOAD,
  PENDING_CODEUPDATE
};

struct CommandLetter {
  char letter;  // upper case; either case selects it
  PendingCommand command;
  const char* status_text;
  void (*run)();
  bool talks_to_keyboard;  // keys typed meanwhile are flushed afterwards
};

static const CommandLetter COMMANDS[] = {
    {'P', PENDING_PROGRAM, "Program key settings -- Press Enter to input field number", cmd_program, false},
    {'E', PENDING_ERASE, "Erase key settings", cmd_erase, false},
    {'S', PENDING_SAVE, "Save Configuration File -- Press Enter to input configuration filename", cmd_save, false},
    {'L', PENDING_LOAD, "Load Configuration File -- Press Enter to input configuration filename", cmd_load, false},
    {'G', PENDING_GROUP, "Group keys -- Press Enter to input field number", cmd_group, false},
    {'D', PENDING_DEGROUP, "De-group keys -- Press Enter to input field number", cmd_degroup, false},
    {'Q', PENDING_QUERY, "Query Keyboard -- Press Enter to start ", cmd_query, true},
    {'W', PENDING_DOWNLOAD, "Download configuration file to keyboard -- Press Enter to start ", cmd_download, true},
    {'R', PENDING_UPLOAD, "Upload configuration file from keyboard -- Press Enter to start ", cmd_upload, true},
    {'C', PENDING_CODEUPDATE, "CodeUpdate -- Press Enter to update filename ", cmd_codeupdate, true},
};

static const CommandLetter* main_find_letter(int key) {
  if (key < 0 || key > 0x7F) return nullptr;
  for (const CommandLetter& c : COMMANDS) {
    if (c.letter == key || c.letter - 'A' + 'a' == key) return &c;
  }
  return nullptr;
}

static const CommandLetter* main_find_command(PendingCommand command) {
  for (const CommandLetter& c : COMMANDS) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

// "log" in the current directory, created empty. It is never followed
// through a symbolic link (the editor may run as root in a shared folder) and
// never waits on a FIFO; without it the editor runs on.
static FILE* main_open_log() {
  const int fd = open("log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

// On every signal that ends the editor the link has given the keyboard back
// first; this then removes the temporary file of a save cut short and puts
// the terminal back as it was. It runs in the signal handler, with unlink,
// tcsetattr and write alone. The file goes first: an unlink never waits,
// while a write to a terminal whose output is held can, and a process killed
// outright there would leave the file behind.
static void main_on_signal() {
  outputRemoveTemporary();
  terminalRestoreFromSignal();
}

static void main_end_screen() {
  end_dialog();
  terminalLeft();
}

// After a change of the terminal's size: the main screen again, and the
// bottom line a signal leaves the cursor on.
static void main_repaint() {
  terminalNoteRows(LINES);
  screen_repaint();
}

// ---- Stopped and continued ---------------------------------------------------------
// Ctrl-Z (or a SIGTSTP from elsewhere) is taken in the signal handler as a
// request, and acted on at the next wait for a key, where the keyboard is
// the system's: curses leaves the screen as it does at the exit, the editor
// stops, and when it is continued (fg) everything is drawn anew with the box
// that was open. A stop that came while a keyboard command ran waits for the
// link to give the keyboard back (link_set_stop_hooks), and then for the
// command's result box. A stop that came another way (SIGSTOP, the stops of
// a background job) leaves a screen that the shell has written over: when the
// editor is continued it is drawn anew as well.
static volatile sig_atomic_t main_stop_signal = 0;  // the stop asked for; 0: none
static volatile sig_atomic_t main_screen_lost = 0;  // continued since the last draw

static void main_stop_asked(int sig) { main_stop_signal = sig; }
static void main_continued() { main_screen_lost = 1; }

// Acts on a stop asked for and on a continue. True when the terminal was
// left meanwhile: the caller draws the whole screen anew.
static bool main_take_stops() {
  if (!main_stop_signal && !main_screen_lost) return false;
  const int sig = main_stop_signal;
  main_stop_signal = 0;
  // Also after a continue alone: the terminal's modes may be the shell's now,
  // and the next refresh after endwin sets up all of curses' again.
  endwin();
  terminalLeft();
  if (sig != 0) link_stop_process(sig);
  main_screen_lost = 0;  // this continue is the one just taken
  terminalEntered();
  return true;
}

// The exit dialog. True when the user confirmed leaving.
static bool main_exit_dialog() {
  if (changed && dialog_yesno("Quit Dialog", "Save changes to configuration file ?", 6, 50) == 0) {
    unsigned char typed[DIALOG_INPUT_MAX + 1] = {};
    if (dialog_inputbox("Save Profile", FILE_NAME_PROMPT, 7, 40, false, nullptr, typed) != 0) return false;
    const char* name = reinterpret_cast<const char*>(typed);
    // A file that cannot be created keeps the editor running; any other
    // failure still asks whether to quit.
    const ProfileFileStatus saved = saveProfileReported(name);
    if (saved == PROFILE_CANNOT_CREATE) return false;
    if (saved == PROFILE_OK) {
      changed = false;
      filename = name;  // as typed: this save records no absolute name
    }
  }
  return dialog_yesno("Quit Dialog", " Do you want to quit ?", 6, 40) == 0;
}

static void main_leave() {
  closeDevice();
  if (main_w) {
    // What a console without an alternate screen keeps after the editor.
    screen_blank(main_w);
    delwin(main_w);
    main_w = nullptr;
  }
  wmove(stdscr, 0, 0);
  wclrtobot(stdscr);
  main_end_screen();
  if (edit_logf) {
    (void)fclose(edit_logf);
    edit_logf = nullptr;
  }
}

static std::string main_usage_line() { return "Usage: CVELDACF [-link SPEC]   (SPEC: " + link_spec_forms() + ")\n"; }

static void main_usage() { (void)fputs(main_usage_line().c_str(), stderr); }

static void main_help() {
  (void)fputs(main_usage_line().c_str(), stdout);
  (void)printf(
      "       CVELDACF --help | --version\n"
      "Full-screen editor of an ORV Compact VELDA keyboard's profile, in a terminal of at\n"
      "least %dx%d. Without -link it uses the real link that can work on this PC.\n"
      "NO_COLOR set (not empty) selects the monochrome scheme. See CVELDACF(1).\n",
      SCREEN_COLS, SCREEN_ROWS);
}

enum ParseResult { PARSE_RUN, PARSE_DONE, PARSE_FAILED };

// The arguments: -link SPEC, or --help or --version alone (answered here,
// without a terminal). PARSE_FAILED after a message.
static ParseResult main_parse_arguments(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    main_help();
    return PARSE_DONE;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    (void)printf("CVELDACF %s\n", editorVersion());
    return PARSE_DONE;
  }
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "--version") == 0) {
      (void)fprintf(stderr, "CVELDACF: %s stands alone: give it as the only argument\n", argv[i]);
      main_usage();
      return PARSE_FAILED;
    }
    if (strcmp(argv[i], "-link") != 0) {
      (void)fprintf(stderr, "CVELDACF: unknown argument \"%s\"\n", argv[i]);
      main_usage();
      return PARSE_FAILED;
    }
    if (i + 1 >= argc) {
      (void)fprintf(stderr, "CVELDACF: -link needs a link name (sim, port, ...)\n");
      return PARSE_FAILED;
    }
    std::string why;
    if (!link_select(argv[++i], &why)) {
      (void)fprintf(stderr, "CVELDACF: %s\n", why.c_str());
      return PARSE_FAILED;
    }
  }
  return PARSE_RUN;
}

static int main_too_small(int cols, int rows) {
  (void)fprintf(stderr, "CVELDACF needs a terminal of at least %dx%d; this one is %dx%d.\n", SCREEN_COLS, SCREEN_ROWS,
                cols, rows);
  return 1;
}

static bool main_is_enter(int key) { return key == KEY_LINE_FEED || key == KEY_RETURN || key == KEY_ENTER; }

// Before any box waits for a key: a keyboard still taken over is given back,
// or no key could come. The keyboard commands give it back themselves before
// their boxes; this holds for every box whatever its caller. Then a stop
// asked for meanwhile is acted on.
static bool main_before_key_wait() {
  if (link_taken_over()) enableMouse();
  return main_take_stops();
}

int main(int argc, char** argv) {
  // The locale tells curses the terminal's character set: in a UTF-8 locale
  // the box lines go out as Unicode where the terminal wants them so (a Linux
  // console in UTF-8 mode ignores the alternate character set), elsewhere as
  // that set.
  (void)setlocale(LC_ALL, "");
  switch (main_parse_arguments(argc, argv)) {
    case PARSE_RUN: break;
    case PARSE_DONE: return 0;
    case PARSE_FAILED: return 1;
  }
  if (!terminalUsable()) return 1;
  link_arm_guards();
  link_set_signal_cleanup(main_on_signal);
  // Before curses starts, which would take the stops over otherwise.
  link_set_stop_hooks(main_stop_asked, main_continued);

  // Told before curses takes the screen, so that the message stays visible.
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row < SCREEN_ROWS || ws.ws_col < SCREEN_COLS))
    return main_too_small(ws.ws_col, ws.ws_row);
  // The convention of NO_COLOR: set and not empty, it asks for no colours.
  const char* no_color = getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') use_colors = false;
  // Before curses: the settings it changes, kept as they are now.
  terminalKeepModes();
  init_dialog();
  // Every key reaches the editor, Ctrl-S and Ctrl-Q included (no flow control
  // that would freeze the screen); then Ctrl-Z is given back its stop.
  // Ctrl-C and Ctrl-\ stay keys: a stray Ctrl-C must not end the editor and
  // throw away an unsaved profile.
  raw();
  terminalStopKey(true);
  if (LINES < SCREEN_ROWS || COLS < SCREEN_COLS) {
    const int rows = LINES, cols = COLS;
    main_end_screen();
    return main_too_small(cols, rows);
  }
  dialog_set_screen_size(SCREEN_ROWS, SCREEN_COLS, main_repaint);
  dialog_set_key_wait_hook(main_before_key_wait);
  PendingCommand pending = PENDING_NONE;
  edit_logf = main_open_log();
  setStartupProfile();
  installCodeUpdateProgress();

  for (;;) {
    AllRefresh();
    if (!main_w) break;
    if (main_take_stops()) {
      dialog_screen_changed();
      continue;
    }
    const int key = wgetch(main_w);
    if (key == ERR) {
      if (dialog_terminal_gone()) break;
      continue;
    }
    if (key == KEY_RESIZE) {
      dialog_screen_changed();
      continue;
    }
    if (key == 'X' || key == 'x' || key == KEY_CTRL_C || key == KEY_CTRL_BACKSLASH) {
      if (main_exit_dialog()) break;
    } else if (key == 'H' || key == 'h') {
      cmd_help();
    } else if (const CommandLetter* chosen = main_find_letter(key)) {
      status = chosen->status_text;
      pending = chosen->command;
    } else if (main_is_enter(key)) {
      if (const CommandLetter* command = main_find_command(pending)) {
        // The keyboard another program held at an earlier command may be
        // free by now.
        link_open_again_if_busy();
        command->run();
        // Keys typed while the keyboard was taken over are dropped before
        // the result box (KeyboardTakenOver); these are the ones typed on
        // that box after its answer: an Enter pressed twice there does not
        // run the command once more.
        if (command->talks_to_keyboard) flushinp();
      }
    } else {
      status = "Illegal Command";
      pending = PENDING_NONE;
    }
  }
  main_leave();
  return 0;
}
