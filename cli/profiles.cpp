// The profile words that work on files alone: export CFG TEXT, import TEXT
// CFG, show FILE and diff FILE1 FILE2; and the dispatch of every profile word.

#include "cli/cli.h"
#include "cli/report.h"

#include <cstdio>

// diff's exit statuses, the convention of diff(1).
constexpr int DIFF_SAME = 0;
constexpr int DIFF_DIFFERENT = 1;
constexpr int DIFF_TROUBLE = 2;

// The message of a file that could not be written (the upload action's words).
static std::string profiles_write_message(ProfileFileStatus saved, const std::string& file) {
  if (saved == PROFILE_CANNOT_CREATE) return "file:" + file + " open failed";
  return "file:" + file + " write failed, the profile was not saved";
}

// export reads a configuration file only, import a text profile only: with
// the two names swapped neither overwrites the file it should have read.
static int profiles_export(const std::string& cfg, const std::string& text) {
  cli_banner();
  CliReport report("export", false);
  unsigned char image[PROFILE_SIZE];
  ProfileInputKind kind = PROFILE_INPUT_CONFIGURATION;  // stays so when the file cannot be read
  const bool read = cli_read_profile(report, cfg, image, &kind);
  if (kind == PROFILE_INPUT_TEXT) {
    report.message = "Error: " + cfg + " is a text profile; export reads a configuration file";
    return cli_finish(report, 1);
  }
  if (!read) return cli_finish(report, 1);
  const ProfileFileStatus saved = writeProfileText(text.c_str(), image);
  report.message = saved == PROFILE_OK ? "Profile " + cfg + " written as text to " + text
                                       : profiles_write_message(saved, text);
  return cli_finish(report, saved == PROFILE_OK ? 0 : 1);
}

static int profiles_import(const std::string& text, const std::string& cfg) {
  cli_banner();
  CliReport report("import", false);
  unsigned char image[PROFILE_SIZE];
  ProfileInputKind kind = PROFILE_INPUT_TEXT;  // stays so when the file cannot be read
  const bool read = cli_read_profile(report, text, image, &kind);
  if (kind == PROFILE_INPUT_CONFIGURATION) {
    // Not a text profile: its first line is what is wrong with it, as the
    // parser reports for any text without the signature.
    ProfileTextError error;
    (void)profileFromText("", image, &error);
    report.message = cli_text_error_message(text.c_str(), error);
    return cli_finish(report, 1);
  }
  if (!read) return cli_finish(report, 1);
  const ProfileFileStatus saved = writeProfileFile(cfg.c_str(), image);
  report.message = saved == PROFILE_OK ? "Text profile " + text + " written as configuration file " + cfg
                                       : profiles_write_message(saved, cfg);
  return cli_finish(report, saved == PROFILE_OK ? 0 : 1);
}

// show prints no banner: what it prints is a text profile itself.
static int profiles_show(const std::string& file, bool json) {
  CliReport report("show", json);
  report.out["file"] = file;
  report.out["text"] = nullptr;
  report.out["fields"] = CliJson::array();
  unsigned char image[PROFILE_SIZE];
  if (!cli_read_profile(report, file, image)) return cli_finish(report, 1);
  const std::string text = profileText(image);
  if (!json) printf("%s", text.c_str());
  report.out["text"] = text;
  for (int unit = 1; unit <= PROFILE_UNITS; ++unit) {
    report.out["fields"].push_back({{"field", profileUnitName(unit)}, {"line", profileUnitLine(image, unit)}});
  }
  return cli_finish(report, 0);
}

static int profiles_diff(const std::string& first, const std::string& second, bool json) {
  CliReport report("diff", json);
  report.out["files"] = {first, second};
  report.out["equal"] = nullptr;
  report.out["differences"] = CliJson::array();
  if (!json) cli_banner();
  unsigned char a[PROFILE_SIZE], b[PROFILE_SIZE];
  if (!cli_read_profile(report, first, a) || !cli_read_profile(report, second, b)) return cli_finish(report, DIFF_TROUBLE);
  const std::vector<ProfileDifference> differences = profileDifferences(a, b);
  report.out["equal"] = differences.empty();
  report.out["differences"] = cli_differences_json(differences);
  cli_say_differences(report, differences, "<", ">");
  if (differences.empty()) {
    report.message = first + " and " + second + " hold the same profile";
    return cli_finish(report, DIFF_SAME);
  }
  report.message = first + " and " + second + " differ in " + cli_fields(differences.size());
  return cli_finish(report, DIFF_DIFFERENT);
}

int cli_profile_action(const CliCommand& command) {
  if (command.filename_missing) {
    // No file is read or written under a name that no argument gave.
    usage();
    return 1;
  }
  const std::string& file = command.filename;
  switch (command.action) {
    case ACTION_VERIFY: return cli_verify(file, command.json);
    case ACTION_APPLY: return cli_apply(file, command.json);
    case ACTION_EXPORT: return profiles_export(file, command.filename2);
    case ACTION_IMPORT: return profiles_import(file, command.filename2);
    case ACTION_SHOW: return profiles_show(file, command.json);
    case ACTION_DIFF: return profiles_diff(file, command.filename2, command.json);
    default: return 1;
  }
}
