// How the profile words report: text lines as the other actions print them,
// or with -json one JSON object at the end and nothing else. Internal to the
// utility.
//
// Contract in brief:
//  - A CliReport is made with its action's name; the action then sets every
//    key of its object at once, so that each key is there whatever the
//    outcome (null when not known).
//  - cli_say prints a line in text mode only; cli_finish prints the outcome
//    line (the message) in text mode, or the object with its "status" and
//    "message" with -json, and returns the status.
//  - Reading a profile of either kind leaves the message a failure prints in
//    the report (the download action's wording for configuration files).
#pragma once

#include "profile/textfile.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Keys stay in the order they were first set: action, status, message first.
using CliJson = nlohmann::ordered_json;

struct CliReport {
  CliReport(const char* action, bool json_output);
  bool json = false;
  CliJson out;          // the object printed with -json
  std::string message;  // the outcome line ("" none: null in the object)
  // Text lines go to standard error: standard output carries data (show).
  bool messages_to_stderr = false;
};

void cli_say(const CliReport& report, const std::string& line);
int cli_finish(CliReport& report, int status);

// The message for a profile of either kind that could not be read: the
// download action's wording for a configuration file, where the text form
// went wrong for a text profile ("" for PROFILE_OK).
std::string cli_read_message(ProfileFileStatus status, const std::string& file, const ProfileTextError& error);
// "Error: FILE line L, column C: what was expected" for a text profile that
// does not parse.
std::string cli_text_error_message(const char* filename, const ProfileTextError& error);

// Reads FILE (either kind) into image; false with report.message set.
// *kind tells which kind it was whenever the file could be read.
bool cli_read_profile(CliReport& report, const std::string& file, unsigned char* image,
                      ProfileInputKind* kind = nullptr);

// The differences as the object lists them, and as text: two lines each,
// "LABEL1 line" and "LABEL2 line", the labels padded to one width.
CliJson cli_differences_json(const std::vector<ProfileDifference>& differences);
void cli_say_differences(const CliReport& report, const std::vector<ProfileDifference>& differences,
                         const std::string& before_label, const std::string& after_label);
// "1 field" / "N fields".
std::string cli_fields(std::size_t n);
