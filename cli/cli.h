// The utility's actions. Each prints to standard output (the banner first)
// and returns the process exit status: 0 when it did what was asked, 1 when
// it failed.
#pragma once

#include <string>

enum CliAction { ACTION_NONE, ACTION_QUERY, ACTION_RESET, ACTION_DOWNLOAD, ACTION_UPLOAD, ACTION_CODEUPDATE, ACTION_DEBUGREAD };

// What the command line asks for once every word has been scanned.
struct CliCommand {
  CliAction action = ACTION_NONE; // the last action word
  std::string filename;           // the word after the last download/upload/codeupdate that had one
  bool filename_missing = false;  // the last action word wanted a file and was the last word
};

// Chooses the link for a -link SPEC (link_select in the program); false with
// the reason in *why.
using CliLinkSelect = bool (*)(const char* spec, std::string* why);

// Scans argv[1..argc-1] left to right into *command; -v, -d and -retry are
// applied at once and each -link SPEC is handed to select_link. False when
// the program must end with status 1 (a -link without a SPEC, or a SPEC
// refused); the message has been printed then.
bool cli_scan(int argc, char** argv, CliCommand* command, CliLinkSelect select_link);

void usage();
void cli_banner();
int cli_leading_number(const char* word);

// Prints who holds the keyboard when another program kept it from this one
// (link_keyboard_holder); false when none did.
bool cli_keyboard_busy();

int cli_query();
int cli_debugRead();
int cli_upload(const char* filename);
int cli_download(const char* filename);
int cli_codeupdate(const char* filename);
