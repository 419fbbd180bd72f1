// CVELDACF, the interactive profile editor: its globals, its screens and its
// commands.
//
// Contract in brief:
//  - One profile image (profile/edit.h) is edited in memory; the globals below
//    say where it came from and whether it holds unsaved changes.
//  - The main screen is drawn afresh from those globals before every key the
//    command loop reads; everything else the user sees is a dialog box drawn
//    over it, which vanishes at the next redraw.
//  - Every command returns to the command loop; every failure is shown in a
//    message box. Files a command opens are closed, arrays it receives are
//    released and the keyboard it takes over is given back before any box
//    waits for a key (and so before it returns).
//  - The screen needs 80 x 25: on a smaller terminal the boxes wait for that
//    size behind a notice, then the main screen is repainted (screen_repaint).
//  - Nothing here includes link/link.h: the link's firmware record VERSION and
//    the editor's own version text live in different translation units.
#pragma once

#include "profile/image.h"

#include <curses.h>
#include <cstdio>
#include <optional>
#include <string>

// ---- Editor globals ----------------------------------------------------------------
extern bool changed;          // modified since the last load or save
extern bool Uploaded;         // the image came from the keyboard (never cleared)
extern std::string filename;  // last file loaded or saved, whole; "" for none
extern bool filename_text;    // that file is a text profile
extern std::string status;    // the status line's text (at most STATUS_MAX)
// The log stream ("log" in the current directory), handed to getPositionCode.
// Null when "log" could not be created; the editor runs on without it. (Not
// called `logf`: that name is the C library's single-precision logarithm.)
extern FILE* edit_logf;
extern WINDOW* main_w;  // the 25 x 80 main screen, from the first draw to the exit

constexpr int STATUS_MAX = 70;  // the longest status text

// ---- Screen layout -----------------------------------------------------------------------
constexpr int SCREEN_ROWS = 25;  // the editor needs a console of 80 x 25
constexpr int SCREEN_COLS = 80;

// ---- Main screen -------------------------------------------------------------------------
void draw_main();   // rows 0 to 20: main box, title, the 39 fields
void draw_comm();   // rows 21 to 24: command box, status line, command line
void AllRefresh();  // draw_main() then draw_comm(); shown at the next key read
// AllRefresh, shown at once: the screen after the terminal changed size.
void screen_repaint();
// The whole of `w` blank in the normal colours, shown at once: the screen the
// code update's boxes stand on, and the one the editor leaves behind.
void screen_blank(WINDOW* w);
const char* editorVersion();  // the program's version text, as the title shows it

// ---- Key capture box ------------------------------------------------------------------------
// Programs field `fieldid` (1..38) from keys pressed on the keyboard itself,
// editing the image in place. 1: closed with Esc (or the link could not be
// had, after telling the user); 0: a keystroke was deleted and the box closed,
// to be opened again; -1: illegal field, after a message box.
int dialog_kbinputbox(const char* title, const char* prompt, int fieldid, int height, int width);
void kbinputbox_print_comment(WINDOW* dialog, int height, int width);

// ---- Commands -----------------------------------------------------------------------------
void cmd_query();       // Q
void cmd_download();    // W
void cmd_upload();      // R
void cmd_codeupdate();  // C
void cmd_program();     // P
void cmd_erase();       // E
void cmd_save();        // S
void cmd_load();        // L
void cmd_group();       // G
void cmd_degroup();     // D
void cmd_help();        // H

// ---- Shared helpers -------------------------------------------------------------------------
// The prompt of every box that asks for a profile's file name: save, load and
// the save offered on leaving.
inline constexpr char FILE_NAME_PROMPT[] = "Please input the filename";
// The message box (5 x 65, waits) for a keyboard that could not be had, `r`
// the device command's negative result: the failed query of download, upload
// and code update, and the link lost under the key capture box.
void keyboard_report_query_failure(int r);
// Saves the profile under `name` in the kind of file found there, so that a
// text profile is never replaced by a configuration file unasked: the text
// form over a text profile, a configuration file over any other file; for
// a name with no file yet, the kind of the file last loaded or saved under
// it, else the text form for a name ending ".txt". Then tells the outcome in
// a message box ("Save profile Completed", "File open Error" or "Save
// profile failed"). PROFILE_OK and filename_text set for the kind written,
// or the failure; the caller records the name and clears `changed`.
ProfileFileStatus saveProfileReported(const char* name);
// Asks for a file name in an input box of 7 rows by `width` that offers the
// current directory with "/" appended (nothing when the directory cannot be
// read or would leave no room to type). The name typed, or nothing when the
// box was left without it.
std::optional<std::string> askFileName(const char* title, const char* prompt, int width);
// `name` made absolute (kept whole, with the platform's "/" separators).
std::string recordedName(const char* name);
// The help text to show: "help.txt" in the current directory, else beside the
// program (a build tree), else in the data folder of the tree the program is
// installed in (<bin>/../share/velda), else in the data folder named at build
// time; "help.txt" when none exists.
std::string helpFilePath();
// True when standard input and output are a terminal whose type (TERM) the
// terminal database knows and that can move the cursor; otherwise false,
// after a message on standard error that says what is missing.
bool terminalUsable();
// Leaving the screen from a signal handler, which may use neither curses nor
// the terminal database. terminalKeepModes(), called just before curses
// starts, keeps the terminal's settings and the database's strings that
// leave the full screen: colours and attributes off, the cursor to the bottom
// line and visible, the keypad's application mode off, the alternate screen
// left. terminalNoteRows renews the move after a change of size;
// terminalLeft(), after end_dialog, says curses no longer holds the screen.
// terminalRestoreFromSignal() puts the settings back with tcsetattr and,
// while curses holds the screen, writes the strings with write(2): it is
// async-signal-safe.
void terminalKeepModes();
void terminalNoteRows(int rows);
void terminalLeft();
void terminalRestoreFromSignal();
// After a stop: curses holds the screen again from its next refresh.
void terminalEntered();
// The terminal's stop key (Ctrl-Z, or whatever "stty susp" names) stops the
// editor while on; off, it is a key like any other (the capture box, where
// the terminal is the emulated keyboard's). Ctrl-C and Ctrl-\ are keys
// either way. Kept as curses' program mode, for its return after a stop.
void terminalStopKey(bool on);
// The code update's progress display, installed once at start-up.
void installCodeUpdateProgress();
