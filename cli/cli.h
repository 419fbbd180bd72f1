// The utility's actions. Each prints to standard output and returns the
// process exit status: 0 when it did what was asked, 1 when it failed (diff:
// 0 the same, 1 different, 2 trouble, as diff(1) has it). The banner comes
// first, except for show and with -json, whose output is the text profile or
// the JSON object alone; an upload, export or import to standard output
// itself, and show without -json, print their messages to standard error.
#pragma once

#include "link/link.h"

#include <string>

enum CliAction {
  ACTION_NONE,
  ACTION_QUERY,
  ACTION_RESET,
  ACTION_DOWNLOAD,
  ACTION_UPLOAD,
  ACTION_CODEUPDATE,
  ACTION_DEBUGREAD,
  // Profile words (cli/verify.cpp, cli/profiles.cpp)
  ACTION_VERIFY,
  ACTION_APPLY,
  ACTION_EXPORT,
  ACTION_IMPORT,
  ACTION_SHOW,
  ACTION_DIFF
};

// What the command line asks for once every word has been scanned.
struct CliCommand {
  CliAction action = ACTION_NONE;  // the last action word
  std::string filename;            // the first word after the last action word that takes files, when it had one
  std::string filename2;           // the second, for export, import and diff
  bool filename_missing = false;   // the last action word wanted more file names than words followed it
  bool json = false;               // -json: every action prints one JSON object and nothing else
  std::string version;             // -version X.Y.Z: codeupdate only when the keyboard runs another
  std::string backup;              // -backup FILE: apply keeps the profile it replaces in FILE
  // A command line that must end with status 1 before any action runs: the
  // message ("Error: ..."), and whether it was a -link that was refused
  // (link_refused_status tells which) or had no SPEC.
  std::string refusal;
  bool link_refused = false;
  bool link_spec_missing = false;
};

// An action word's handler: runs the action the command line asks for, every
// file name it takes there, and returns the exit status.
using CliHandler = int (*)(const CliCommand& command);

// The table of action words (cli/scan.cpp): all that the scan, the dispatch
// and the refusals need to know of a word.
struct CliActionWord {
  const char* word;
  CliAction action;
  int files;  // how many of the words after it it takes as file names (taken whatever they are)
  CliHandler run;
  // Which of its file names (1, 2; 0 none) may name standard output itself,
  // the stream then carrying the file's bytes; with `dash`, "-" names it too.
  int data_file = 0;
  bool dash = false;
  // The exit status when a message could not be written.
  int trouble = 1;
};
// The table's entry of an action; null for ACTION_NONE.
const CliActionWord* cli_action_entry(CliAction action);

// Chooses the link for a -link SPEC (link_select in the program); false with
// the reason in *why.
using CliLinkSelect = bool (*)(const char* spec, std::string* why);

// Scans argv[1..argc-1] left to right into *command; -v, -d and -retry are
// applied at once and each -link SPEC is handed to select_link. False when
// the program must end with status 1 (a -link without a SPEC or with a SPEC
// refused, a -version without a version X.Y.Z, a -backup without a file):
// command->refusal says why, and the first refusal stands. The rest of the
// words are scanned all the same, so that the action, -json and the link
// are known for the refusal's report.
bool cli_scan(int argc, char** argv, CliCommand* command, CliLinkSelect select_link);
// The action word of an action ("query", ...); null for ACTION_NONE.
const char* cli_action_name(CliAction action);

// The usage text (with the version), printed by usage(); the banner every
// action prints first.
std::string cli_usage_text();
void usage();
void cli_banner();
int cli_leading_number(const char* word);

// The keyboard taken over (disableMouse) while this lives, given back
// (enableMouse) at give_back() or when it ends, whichever comes first: an
// action gives it back where its outcome wants, and it is back on every way
// out.
struct CliKeyboardTaken {
  CliKeyboardTaken() { disableMouse(); }
  ~CliKeyboardTaken() { give_back(); }
  CliKeyboardTaken(const CliKeyboardTaken&) = delete;
  CliKeyboardTaken& operator=(const CliKeyboardTaken&) = delete;
  void give_back() {
    if (!taken) return;
    taken = false;
    enableMouse();
  }

 private:
  bool taken = true;
};

// A layout code as the query action prints it ("(U.S. Layout).") and by the
// name the JSON object gives it ("U.S.").
const char* cli_layout_text(int layout);
const char* cli_layout_name(int layout);

// Said before the outcome of a download that could not go by the
// keyboard's answer (TolvaSystem_downloadReadBack): what it holds decided.
constexpr const char* CLI_LATE_ANSWER = "The keyboard's answer was late: reading its profile back decided";

// The action words' handlers (CliHandler); with -json each prints one
// object and nothing else. The keyboard actions:
int cli_query(const CliCommand& command);
int cli_reset(const CliCommand& command);
int cli_debug_read(const CliCommand& command);
int cli_upload(const CliCommand& command);
int cli_download(const CliCommand& command);
int cli_codeupdate(const CliCommand& command);  // with -version
// The profile words: verify and apply compare a profile with the keyboard's
// (cli/verify.cpp; apply with -backup, where the profile that the download
// replaces is kept in the text form), export, import, show and diff work on
// files alone (cli/profiles.cpp).
int cli_verify(const CliCommand& command);
int cli_apply(const CliCommand& command);
int cli_export(const CliCommand& command);
int cli_import(const CliCommand& command);
int cli_show(const CliCommand& command);
int cli_diff(const CliCommand& command);

// The query action's and the transfer actions' message for a failed query
// (without its line end), or who holds the keyboard when another program
// keeps it from this one; "" for a result that has none.
std::string cli_query_message(int r, bool transfer);

// True when `filename` is this process's standard output itself (upload
// /dev/stdout, or the very file standard output was sent to; "-" too when
// `dash` is set).
bool cli_is_standard_output(const char* filename, bool dash = false);

// When a file goes to standard output, the messages (and the link's
// diagnostics) go to standard error instead, so that the stream carries the
// file's bytes and nothing else. Returns the name to write the file under:
// a descriptor name for the original standard output, else `filename`.
// With `dash`, "-" names standard output too (export and import).
std::string cli_move_messages_off(const char* filename, bool dash = false);
constexpr const char* CLI_STANDARD_OUTPUT_NAME = "-";

// diff's exit statuses, the convention of diff(1).
constexpr int CLI_DIFF_SAME = 0;
constexpr int CLI_DIFF_DIFFERENT = 1;
constexpr int CLI_DIFF_TROUBLE = 2;
