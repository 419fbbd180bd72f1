// Text lines or one JSON object (see cli/report.h).

#include "cli/report.h"

#include "cli/cli.h"

#include <cstdio>

CliReport::CliReport(const char* action, bool json_output) : json(json_output) {
  out["action"] = action;
  out["status"] = nullptr;
  out["message"] = nullptr;
}

void cli_say(const CliReport& report, const std::string& line) {
  if (!report.json) (void)fprintf(report.messages_to_stderr ? stderr : stdout, "%s\n", line.c_str());
}

int cli_finish(CliReport& report, int status) {
  if (!report.json) {
    if (!report.message.empty()) cli_say(report, report.message);
    return status;
  }
  report.out["status"] = status;
  report.out["message"] = report.message.empty() ? CliJson(nullptr) : CliJson(report.message);
  // File names come from the command line as bytes; any that are not UTF-8
  // are shown with the replacement character rather than ending the program.
  printf("%s\n", report.out.dump(2, ' ', false, CliJson::error_handler_t::replace).c_str());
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

bool cli_read_profile(CliReport& report, const std::string& file, unsigned char* image, ProfileInputKind* kind) {
  ProfileTextError error;
  const ProfileFileStatus status = readProfileInput(file.c_str(), image, &error, kind);
  if (status == PROFILE_OK) return true;
  report.message = cli_read_message(status, file, error);
  return false;
}

CliJson cli_differences_json(const std::vector<ProfileDifference>& differences) {
  CliJson list = CliJson::array();
  for (const ProfileDifference& d : differences) {
    list.push_back({{"field", d.field}, {"before", d.before}, {"after", d.after}});
  }
  return list;
}

void cli_say_differences(const CliReport& report, const std::vector<ProfileDifference>& differences,
                         const std::string& before_label, const std::string& after_label) {
  const std::size_t width = std::max(before_label.size(), after_label.size());
  const std::string before = before_label + std::string(width - before_label.size(), ' ') + " ";
  const std::string after = after_label + std::string(width - after_label.size(), ' ') + " ";
  for (const ProfileDifference& d : differences) {
    cli_say(report, before + d.before);
    cli_say(report, after + d.after);
  }
}

std::string cli_fields(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }
