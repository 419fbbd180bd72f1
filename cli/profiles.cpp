// The profile words that work on files alone: export CFG TEXT, import TEXT
// CFG, show FILE and diff FILE1 FILE2.

#include "cli/cli.h"
#include "cli/report.h"

#include <cstdio>

// export reads a configuration file only and writes its text form; import
// reads a text profile only and writes it as a configuration file. With the
// two names swapped neither overwrites the file it should have read.
static int profiles_convert(const std::string& from, const std::string& name, bool to_text, bool json) {
  const std::string to = cli_move_messages_off(name.c_str(), true);
  CliReport report(to_text ? "export" : "import", json);
  report.out["files"] = {from, name};
  report.out["written"] = false;
  if (!json) cli_banner();
  unsigned char image[PROFILE_SIZE];
  const ProfileInputKind wanted = to_text ? PROFILE_INPUT_CONFIGURATION : PROFILE_INPUT_TEXT;
  ProfileInputKind kind = wanted;  // stays so when the file cannot be read
  const bool read = cli_read_profile(report, from, image, &kind);
  if (kind != wanted) {
    ProfileTextError error;
    // A file that is not a text profile: its first line is what is wrong
    // with it, as the parser reports for any text without the signature.
    (void)profileFromText("", image, &error);
    report.message = to_text ? "Error: " + from + " is a text profile; export reads a configuration file"
                             : cli_text_error_message(from.c_str(), error);
    return cli_finish(report, 1);
  }
  if (!read) return cli_finish(report, 1);
  const ProfileFileStatus saved = to_text ? writeProfileText(to.c_str(), image) : writeProfileFile(to.c_str(), image);
  if (saved != PROFILE_OK) {
    report.message = saved == PROFILE_CANNOT_CREATE ? "file:" + name + " open failed"
                                                    : "file:" + name + " write failed, the profile was not saved";
    return cli_finish(report, 1);
  }
  report.out["written"] = true;
  report.message = to_text ? "Profile " + from + " written as text to " + name
                           : "Text profile " + from + " written as configuration file " + name;
  return cli_finish(report, 0);
}

// show prints no banner: what it prints is a text profile itself, and its
// message (a file it cannot read) goes to standard error.
static int profiles_show(const std::string& file, bool json) {
  CliReport report("show", json);
  report.messages_to_stderr = !json;
  report.out["file"] = file;
  report.out["text"] = nullptr;
  report.out["fields"] = nullptr;
  unsigned char image[PROFILE_SIZE];
  if (!cli_read_profile(report, file, image)) return cli_finish(report, 1);
  const std::string text = profileText(image);
  if (!json) printf("%s", text.c_str());
  report.out["text"] = text;
  report.out["fields"] = CliJson::array();
  for (int unit = 1; unit <= PROFILE_UNITS; ++unit) {
    report.out["fields"].push_back({{"field", profileUnitName(unit)}, {"line", profileUnitLine(image, unit)}});
  }
  return cli_finish(report, 0);
}

static int profiles_diff(const std::string& first, const std::string& second, bool json) {
  CliReport report("diff", json);
  report.out["files"] = {first, second};
  report.out["equal"] = nullptr;
  report.out["differences"] = nullptr;  // unknown until both files are read
  if (!json) cli_banner();
  unsigned char a[PROFILE_SIZE], b[PROFILE_SIZE];
  if (!cli_read_profile(report, first, a) || !cli_read_profile(report, second, b))
    return cli_finish(report, CLI_DIFF_TROUBLE);
  const std::vector<ProfileDifference> differences = profileDifferences(a, b);
  report.out["equal"] = differences.empty();
  report.out["differences"] = cli_differences_json(differences);
  cli_say_differences(report, differences, "<", ">");
  if (differences.empty()) {
    report.message = first + " and " + second + " hold the same profile";
    return cli_finish(report, CLI_DIFF_SAME);
  }
  report.message = first + " and " + second + " differ in " + cli_fields(differences.size());
  return cli_finish(report, CLI_DIFF_DIFFERENT);
}

int cli_export(const CliCommand& command) {
  return profiles_convert(command.filename, command.filename2, true, command.json);
}
int cli_import(const CliCommand& command) {
  return profiles_convert(command.filename, command.filename2, false, command.json);
}
int cli_show(const CliCommand& command) { return profiles_show(command.filename, command.json); }
int cli_diff(const CliCommand& command) { return profiles_diff(command.filename, command.filename2, command.json); }
