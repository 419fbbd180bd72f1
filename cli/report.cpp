// Text lines or one JSON object (see cli/report.h).

#include "cli/report.h"

#include "cli/cli.h"
#include "protocol/protocol.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// Where the JSON object goes once cli_json_begin has run.
static FILE* json_stream = nullptr;

// Keeps a copy of standard output for the object and then points descriptor 1 at standard error,
// so that a plain printf anywhere lands there. json_stream is set only once every step has worked;
// after a failure it stays null and cli_json_stream falls back to standard output.
void cli_json_begin(bool data_on_stdout) {
  if (data_on_stdout) {
    json_stream = stderr;
    return;
  }
  (void)fflush(stdout);
  // The copy gets descriptor 3 or higher, so it never takes the place of a standard stream that
  // happens to be closed.
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return;  // the object and the diagnostics share standard output then
  FILE* stream = fdopen(fd, "w");
  // The stream is made before dup2 touches descriptor 1, so a failure of either leaves standard
  // output where it was.
  if (!stream || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // fclose closes the descriptor along with the stream; close is for the case where no stream
    // took it over.
    if (stream) {
      (void)fclose(stream);
    } else {
      (void)close(fd);
    }
    return;
  }
  // Written at once, as standard output is.
  (void)setvbuf(stream, nullptr, _IONBF, 0);
  json_stream = stream;
}

FILE* cli_json_stream() { return json_stream ? json_stream : stdout; }

CliReport::CliReport(const char* action, bool json_output, bool link) : json(json_output), uses_link(link) {
  // The common keys start as null, so the object has them however early the action ends;
  // cli_finish fills in the rest.
  out["action"] = action ? CliJson(action) : CliJson(nullptr);
  out["status"] = nullptr;
  out["message"] = nullptr;
  if (uses_link) out["link"] = nullptr;
}

void cli_say(const CliReport& report, const std::string& line) {
  if (!report.json) (void)fprintf(report.messages_to_stderr ? stderr : stdout, "%s\n", line.c_str());
}

// Adds no line end, and unlike cli_say pays no heed to messages_to_stderr.
void cli_put(const CliReport& report, const std::string& text) {
  if (!report.json) printf("%s", text.c_str());
}

CliJson cli_link_json(const LinkStatus& status, bool no_answer) {
  CliJson link;
  link["name"] = status.name.empty() ? CliJson(nullptr) : CliJson(status.name);
  link["spec"] = status.spec_known ? CliJson(status.spec) : CliJson(nullptr);
  // Three states: negative is unknown (null), 1 is true, anything else false.
  link["available"] = status.available < 0 ? CliJson(nullptr) : CliJson(status.available == 1);
  LinkCause cause = status.cause;
  std::string reason = status.reason;
  // A silent keyboard becomes the cause only when the link itself was available; otherwise the
  // link's own cause and reason stand.
  if (no_answer && status.available == 1) {
    cause = LINK_CAUSE_NO_ANSWER;
    reason = "the link works, but no ORV Compact VELDA keyboard answered the query";
  }
  const char* name = link_cause_name(cause);
  link["cause"] = name ? CliJson(name) : CliJson(nullptr);
  link["reason"] = reason.empty() ? CliJson(nullptr) : CliJson(reason);
  return link;
}

void cli_note_query(CliReport& report, int r, bool transfer) {
  report.message = cli_query_message(r, transfer);
  report.no_answer = r == DEVICE_NOT_RECOGNISED;
}

// Call it once per report, as the last step: each call with -json prints a whole object. The
// status comes back unchanged, so an action can return the call itself.
int cli_finish(CliReport& report, int status) {
  if (!report.json) {
    if (!report.message.empty()) cli_say(report, report.message);
    return status;
  }
  report.out["status"] = status;
  report.out["message"] = report.message.empty() ? CliJson(nullptr) : CliJson(report.message);
  // The link is read here, at the end of the action. Without uses_link, an entry the caller set
  // stays.
  if (report.uses_link) report.out["link"] = cli_link_json(link_status(), report.no_answer);
  // File names come from the command line as bytes; any that are not UTF-8
  // are shown with the replacement character rather than ending the program.
  (void)fprintf(cli_json_stream(), "%s\n", report.out.dump(2, ' ', false, CliJson::error_handler_t::replace).c_str());
  return status;
}

std::string cli_text_error_message(const char* filename, const ProfileTextError& error) {
  return std::string("Error: ") + filename + (error.line > 0 ? " " : ": ") + profileTextErrorText(error);
}

std::string cli_read_message(ProfileFileStatus status, const std::string& file, const ProfileTextError& error) {
  switch (status) {
    case PROFILE_OK: return "";
    case PROFILE_TOO_SHORT: return "Error: Incorrect Profile size or format";
    case PROFILE_BAD_LRC: return "Error: Incorrect Profile LRC ";
    case PROFILE_BAD_TEXT: return cli_text_error_message(file.c_str(), error);
    default: return "file:" + file + " open failed";
  }
}

// On false the message is already set, and the caller has only to finish the report.
bool cli_read_profile(CliReport& report, const std::string& file, unsigned char* image, ProfileInputKind* kind) {
  ProfileTextError error;
  const ProfileFileStatus status = readAnyProfile(file.c_str(), image, &error, kind);
  if (status == PROFILE_OK) return true;
  report.message = cli_read_message(status, file, error);
  return false;
}

CliJson cli_differences_json(const std::vector<ProfileDifference>& differences) {
  // Made an array explicitly, so that no differences gives [] and not null, which diff uses for
  // unknown.
  CliJson list = CliJson::array();
  for (const ProfileDifference& d : differences) {
    list.push_back({{"field", d.field}, {"before", d.before}, {"after", d.after}});
  }
  return list;
}

void cli_say_differences(const CliReport& report, const std::vector<ProfileDifference>& differences,
                         const std::string& before_label, const std::string& after_label) {
  // The shorter label is padded so that both values start in the same column: labels of 4 and 8
  // characters both take 9 with the space.
  const std::size_t width = std::max(before_label.size(), after_label.size());
  const std::string before = before_label + std::string(width - before_label.size(), ' ') + " ";
  const std::string after = after_label + std::string(width - after_label.size(), ' ') + " ";
  for (const ProfileDifference& d : differences) {
    cli_say(report, before + d.before);
    cli_say(report, after + d.after);
  }
}

std::string cli_fields(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }
