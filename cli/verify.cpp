// The words that compare a profile with the keyboard's: verify FILE (is it
// there?) and apply FILE (make it be there, sending nothing when it is).
//
// A download's acknowledgement says only that the keyboard took the bytes;
// what it holds is known by reading it back. verify and apply therefore judge
// by an upload compared byte for byte, never by the acknowledgement alone.

#include "cli/cli.h"
#include "cli/report.h"
#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <memory>

static bool verify_same(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, PROFILE_SIZE) == 0; }

// "1 field differs" / "N fields differ".
static std::string verify_differ(std::size_t n) { return cli_fields(n) + (n == 1 ? " differs" : " differ"); }

// The profile the keyboard holds, read back, against the file's image.
struct VerifyReading {
  std::unique_ptr<unsigned char[]> held;       // null: it could not be read
  std::vector<ProfileDifference> differences;  // the units that differ
  bool equal = false;                          // all 1280 bytes are the image's
};

// Compares the profile read back (`held`, new[]; null when it could not be
// read) with the image, and lists the differences in the object under `key`.
static VerifyReading verify_compare(CliReport& report, unsigned char* held, const unsigned char* image,
                                    const char* key) {
  VerifyReading reading;
  reading.held.reset(held);
  if (!held) return reading;
  reading.differences = profileDifferences(held, image);
  report.out[key] = cli_differences_json(reading.differences);
  reading.equal = verify_same(held, image);
  return reading;
}

// The keyboard's side of verify and apply, inside one take-over: the query,
// the upload, and for apply the download and the second upload.
static int verify_on_keyboard(CliReport& report, const std::string& file, unsigned char* image, bool apply,
                              const std::string& backup) {
  CliKeyboardTaken keyboard;
  const int r = TolvaSystem_queryDevice();
  if (r < 0) {
    cli_note_query(report, r, true);
    return 1;
  }
  cli_say(report, "ORV Compact VELDA Keyboard Keyboard Found");
  if (report.json) report.out["keyboard"] = cli_identification(r, true);

  const VerifyReading before = verify_compare(report, TolvaSystem_uploadProfile(), image, "differences");
  if (!before.held) {
    report.message = "upload from ORV Compact VELDA Keyboard Profile Abort : upload Failed";
    return 1;
  }
  if (!apply || before.equal) report.out["equal"] = before.equal;
  if (apply && before.equal) report.out["remaining"] = CliJson::array();
  if (before.equal) {
    report.message = apply ? "The keyboard already holds " + file + ": nothing was sent" : "The keyboard holds " + file;
    return 0;
  }
  cli_say_differences(report, before.differences, "keyboard", "file");
  if (!apply) {
    report.message = "The keyboard does not hold " + file + ": " + verify_differ(before.differences.size());
    return 1;
  }

  // The profile about to be replaced is kept first; without its copy nothing
  // is replaced.
  if (!backup.empty()) {
    if (writeProfileText(backup.c_str(), before.held.get()) != PROFILE_OK) {
      report.message = "The keyboard's profile could not be kept in " + backup + ": nothing was sent";
      return 1;
    }
    report.out["backup"] = backup;
    cli_say(report, "The keyboard's profile was kept in " + backup);
  }

  // What the keyboard holds afterwards decides, whatever it answered: a
  // refused download may still have been stored, an acknowledged one may
  // not have been kept. A download that could not go by the keyboard's
  // answer has read the profile back already.
  const int sent = TolvaSystem_downloadProfile(image);
  unsigned char* read_back = nullptr;  // stays null unless the download was judged by it
  const bool late = TolvaSystem_downloadReadBack(&read_back);
  if (late) {
    cli_say(report, CLI_LATE_ANSWER);
  } else {
    delay(KEYBOARD_STORE_MS);
    read_back = TolvaSystem_uploadProfile();
  }
  const VerifyReading after = verify_compare(report, read_back, image, "remaining");
  if (!after.held) {
    report.out["changed"] = nullptr;
    report.message = "The keyboard's profile could not be read back after the download";
    return 1;
  }
  report.out["equal"] = after.equal;
  report.out["changed"] = !verify_same(after.held.get(), before.held.get());
  if (after.equal) {
    // It answered with a refusal and holds the file all the same.
    if (sent != 0 && !late)
      cli_say(report, "The keyboard answered the download with a refusal, but its profile read back holds the file");
    report.message = "The keyboard now holds " + file + ": " + cli_fields(before.differences.size()) + " changed";
    return 0;
  }
  if (sent != 0 && !late) {
    report.message = "The keyboard refused " + file + ": download failed";
    return 1;
  }
  cli_say(report, "After the download:");
  cli_say_differences(report, after.differences, "keyboard", "file");
  report.message =
      "The keyboard does not hold " + file + " after the download: " + verify_differ(after.differences.size());
  return 1;
}

static int verify_action(const CliCommand& command, bool apply) {
  const std::string& file = command.filename;
  const bool json = command.json;
  CliReport report(apply ? "apply" : "verify", json, true);
  report.out["file"] = file;
  report.out["keyboard"] = nullptr;
  if (apply) {
    report.out["changed"] = false;
    report.out["backup"] = nullptr;
  }
  // Unknown until the keyboard's profile has been read and compared.
  report.out["equal"] = nullptr;
  report.out["differences"] = nullptr;
  if (apply) report.out["remaining"] = nullptr;
  if (!json) cli_banner();

  unsigned char image[PROFILE_SIZE];
  // The file is checked before the keyboard is looked at, as download does.
  if (!cli_read_profile(report, file, image)) return cli_finish(report, 1);
  const int status = verify_on_keyboard(report, file, image, apply, command.backup);
  closeDevice();
  return cli_finish(report, status);
}

int cli_verify(const CliCommand& command) { return verify_action(command, false); }
int cli_apply(const CliCommand& command) { return verify_action(command, true); }
