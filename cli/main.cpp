// CVELDAUT: the command-line utility. One action per run, all output on
// standard output, the outcome in the exit status (0 done, 1 failed).

#include "cli/cli.h"
#include "cli/report.h"
#include "generated/version.h"
#include "link/link.h"
#include "profile/output.h"
#include "protocol/protocol.h"
#include "wire/ps2.h"

#include <cstdio>
#include <string>

static const char* const version = TOOLS_VERSION;

static std::string cli_usage_text() {
  return std::string("\nORV Compact VELDA Keyboard Configuration Utility Usage(") + version + "):\n" +
         "Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n"
         "\t[-v] Verbose Mode\n"
         "\t[-d] Debug Mode\n"
         "\tAction: {upload/download/query/codeupdate/debugRead}\n"
         "\t[filename] : upload or download filename \n";
}

void usage() { printf("%s", cli_usage_text().c_str()); }

void cli_banner() { printf("\nORV Compact VELDA Keyboard Configuration Utility(v %s):\n", version); }

static int cli_reset(bool json) {
  CliReport report("reset", json, true);
  if (!json) cli_banner();
  send_cmd(KBD_CMD_RESET, 0, 0);
  reset_keyboard();
  const bool busy = !link_keyboard_holder().empty();
  if (busy) report.message = cli_query_message(DEVICE_NO_LINK, false);
  return cli_finish(report, busy ? 1 : 0);
}

// A command line refused before any action ran: its message, with -json the
// object, whose link is the -link that was refused when that was the cause.
static int cli_refused(const CliCommand& command) {
  CliReport report(cli_action_name(command.action), command.json);
  report.message = command.refusal;
  if (command.json) {
    LinkStatus link = link_refused_status();
    if (command.link_spec_missing) {
      link = LinkStatus{};
      link.spec_known = false;
      link.available = 0;
      link.cause = LINK_CAUSE_OPTION;
      link.reason = "-link needs a link name (sim, port, ...)";
    }
    report.out["link"] = command.link_refused ? cli_link_json(link) : cli_link_json(link_status());
  }
  return cli_finish(report, 1);
}

// Whether the action writes a file to standard output itself: the profile of
// upload, the file export or import makes ("-" too for those two).
static bool cli_data_on_standard_output(const CliCommand& command) {
  if (command.filename_missing) return false;
  switch (command.action) {
    case ACTION_UPLOAD: return cli_is_standard_output(command.filename.c_str());
    case ACTION_EXPORT:
    case ACTION_IMPORT: return cli_is_standard_output(command.filename2.c_str(), true);
    default: return false;
  }
}

static int cli_run(const CliCommand& command) {
  const std::string& filename = command.filename;
  if (command.filename_missing) {
    // No file is opened or created under a name that no argument gave.
    if (!command.json) {
      usage();
      return 1;
    }
    CliReport report(cli_action_name(command.action), true, true);
    const bool two = command.action == ACTION_EXPORT || command.action == ACTION_IMPORT || command.action == ACTION_DIFF;
    report.message = std::string("Error: ") + cli_action_name(command.action) +
                     (two ? " needs two file names" : " needs a file name");
    return cli_finish(report, 1);
  }
  switch (command.action) {
    case ACTION_NONE: {
      if (!command.json) {
        usage();
        return 0;
      }
      CliReport report(nullptr, true);
      report.message = "No action word: nothing was done";
      report.out["usage"] = cli_usage_text();
      return cli_finish(report, 0);
    }
    case ACTION_RESET:
      return cli_reset(command.json);
    case ACTION_QUERY:
      return command.json ? cli_query_json() : cli_query();
    case ACTION_DEBUGREAD:
      return cli_debugRead(command.json);
    case ACTION_DOWNLOAD:
      return cli_download(filename.c_str(), command.json);
    case ACTION_UPLOAD:
      return cli_upload(filename.c_str(), command.json);
    case ACTION_CODEUPDATE:
      return cli_codeupdate(filename.c_str(), command);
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
  const bool scanned = cli_scan(argc, argv, &command, link_select);
  // With -json the object alone goes to standard output; the link's -v and
  // -d lines, and every other line, to standard error.
  if (command.json) {
    cli_json_begin(scanned && cli_data_on_standard_output(command));
  }
  int status = scanned ? cli_run(command) : cli_refused(command);
  // A message that could not be written is a failure the caller must see:
  // the action has been carried out to its end and the keyboard given back
  // all the same. It is trouble, never an answer: diff says so with 2, as
  // diff(1) does, not with the 1 of "they differ".
  const int trouble = command.action == ACTION_DIFF ? CLI_DIFF_TROUBLE : 1;
  if (fflush(stdout) != 0 || ferror(stdout)) status = trouble;
  FILE* object = cli_json_stream();
  if (object != stdout && (fflush(object) != 0 || ferror(object))) status = trouble;
  return status;
}
