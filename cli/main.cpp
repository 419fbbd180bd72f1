// CVELDAUT: the command-line utility. One action per run, all output on
// standard output, the outcome in the exit status (0 done, 1 failed).

#include "cli/cli.h"
#include "cli/report.h"
#include "link/link.h"
#include "profile/output.h"

#include <cstdio>
#include <string>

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

// Whether the action writes a file to standard output itself (the profile
// of an upload, the file export or import makes).
static bool cli_data_on_standard_output(const CliCommand& command) {
  const CliActionWord* a = cli_action_entry(command.action);
  if (command.filename_missing || !a || a->data_file == 0) return false;
  return cli_is_standard_output((a->data_file == 1 ? command.filename : command.filename2).c_str(), a->dash);
}

static int cli_run(const CliCommand& command) {
  const CliActionWord* a = cli_action_entry(command.action);
  if (!a) {
    if (!command.json) {
      usage();
      return 0;
    }
    CliReport report(nullptr, true);
    report.message = "No action word: nothing was done";
    report.out["usage"] = cli_usage_text();
    return cli_finish(report, 0);
  }
  if (command.filename_missing) {
    // No file is opened or created under a name that no argument gave.
    if (!command.json) {
      usage();
      return 1;
    }
    CliReport report(a->word, true, true);
    report.message =
        std::string("Error: ") + a->word + (a->files == 2 ? " needs two file names" : " needs a file name");
    return cli_finish(report, 1);
  }
  return a->run(command);
}

int main(int argc, char** argv) {
  // What is printed is written at once: a message stays in a log file or a
  // pipe when a signal ends the program a moment later.
  (void)setvbuf(stdout, nullptr, _IONBF, 0);  // fails only for a stream already used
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
  // all the same.
  const CliActionWord* action = cli_action_entry(command.action);
  const int trouble = action ? action->trouble : 1;
  if (fflush(stdout) != 0 || ferror(stdout)) status = trouble;
  FILE* object = cli_json_stream();
  if (object != stdout && (fflush(object) != 0 || ferror(object))) status = trouble;
  return status;
}
