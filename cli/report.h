// How the actions report: text lines, or with -json one JSON object at the
// end and nothing else (the query without -json prints its lines itself).
// Internal to the utility.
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
//  - A report of an action that uses the link carries the "link" object:
//    which link, whether it could be had, and why not.
//  - With -json the object alone goes to standard output: cli_json_begin
//    points standard output at standard error for everything else the
//    program prints (the link's -v and -d lines among it).
#pragma once

#include "link/link.h"
#include "profile/textfile.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Keys stay in the order they were first set: action, status, message first.
using CliJson = nlohmann::ordered_json;

struct CliReport {
  // `action` null for a command line without an action word.
  CliReport(const char* action, bool json_output, bool uses_link = false);
  bool json = false;
  bool uses_link = false;
  bool no_answer = false;  // the link works, but no keyboard answered the query
  CliJson out;             // the object printed with -json
  std::string message;     // the outcome line ("" none: null in the object)
  // Text lines go to standard error: standard output carries data (show).
  bool messages_to_stderr = false;
};

void cli_say(const CliReport& report, const std::string& line);
// Text printed as it stands (no line end added), in text mode only.
void cli_put(const CliReport& report, const std::string& text);
int cli_finish(CliReport& report, int status);

// The "link" object of a link's status.
CliJson cli_link_json(const LinkStatus& status, bool no_answer = false);
// The query's result into the report: the message of a failed query (the
// transfer actions' wording when `transfer`), and whether it failed because
// no keyboard answered on a link that works.
void cli_note_query(CliReport& report, int r, bool transfer);

// With -json: the object goes to standard output and every other line to
// standard error; when standard output is to carry data (the profile of an
// upload to /dev/stdout), the object goes to standard error with the
// messages. cli_json_stream is where the object goes (standard output when
// cli_json_begin was not called or could not move it).
void cli_json_begin(bool data_on_stdout);
FILE* cli_json_stream();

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
// What a successful query (result r) says about the keyboard, with its
// device ID when `with_device_id` (read inside the caller's take-over), and
// the firmware versions alone (null when the keyboard did not report them).
CliJson cli_identification(int r, bool with_device_id);
CliJson cli_firmware_json();

// "1 field" / "N fields".
std::string cli_fields(std::size_t n);
