// CVELDAUT: the command-line utility. One action per run, all output on
// standard output, the outcome in the exit status (0 done, 1 failed).

#include "cli/cli.h"
#include "link/link.h"
#include "profile/output.h"

#include <cstdio>
#include <string>

static const char* const version = "1.1.33";

// Byte the reset action sends: the standard PS/2 keyboard reset.
constexpr unsigned char KBD_CMD_RESET = 0xFF;

void usage() {
  printf("\nORV Compact VELDA Keyboard Configuration Utility Usage(%s):\n", version);
  printf("Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n");
  printf("\t[-v] Verbose Mode\n");
  printf("\t[-d] Debug Mode\n");
  printf("\tAction: {upload/download/query/codeupdate/debugRead}\n");
  printf("\t[filename] : upload or download filename \n");
}

void cli_banner() { printf("\nORV Compact VELDA Keyboard Configuration Utility(v %s):\n", version); }

static int cli_reset() {
  cli_banner();
  send_cmd(KBD_CMD_RESET, 0, 0);
  reset_keyboard();
  return cli_keyboard_busy() ? 1 : 0;
}

static int cli_run(const CliCommand& command) {
  const std::string& filename = command.filename;
  if (command.filename_missing) {
    // No file is opened or created under a name that no argument gave.
    usage();
    return 1;
  }
  switch (command.action) {
    case ACTION_NONE:
      usage();
      return 0;
    case ACTION_RESET:
      return cli_reset();
    case ACTION_QUERY:
      return command.json ? cli_query_json() : cli_query();
    case ACTION_DEBUGREAD:
      return cli_debugRead();
    case ACTION_DOWNLOAD:
      return cli_download(filename.c_str());
    case ACTION_UPLOAD:
      return cli_upload(filename.c_str());
    case ACTION_CODEUPDATE:
      return cli_codeupdate(filename.c_str());
    case ACTION_VERIFY:
    case ACTION_APPLY:
    case ACTION_EXPORT:
    case ACTION_IMPORT:
    case ACTION_SHOW:
    case ACTION_DIFF:
      return cli_profile_action(command);
  }
  return 1;
}

int main(int argc, char** argv) {
  // What is printed is written at once: a message stays in a log file or a
  // pipe when a signal ends the program a moment later.
  (void)setvbuf(stdout, nullptr, _IONBF, 0); // fails only for a stream already used
  // From the first write on, a closed pipe or a full disk makes the write
  // fail (instead of ending the program in the middle of a transfer).
  link_arm_guards();
  // A save cut short by a signal leaves no temporary file beside its target.
  link_set_signal_cleanup(outputRemoveTemporary);
  CliCommand command;
  if (!cli_scan(argc, argv, &command, link_select)) return 1;
  int status = cli_run(command);
  // A message that could not be written is a failure the caller must see:
  // the action has been carried out to its end and the keyboard given back
  // all the same. It is trouble, never an answer: diff says so with 2, as
  // diff(1) does, not with the 1 of "they differ".
  if (fflush(stdout) != 0 || ferror(stdout)) status = command.action == ACTION_DIFF ? CLI_DIFF_TROUBLE : 1;
  return status;
}
