// The utility's keyboard actions: query, reset, debugRead, upload, download
// and codeupdate. Each prints the banner first and returns the exit status.

#include "cli/cli.h"
#include "cli/report.h"
#include "profile/image.h"
#include "profile/input.h"
#include "profile/textfile.h"
#include "protocol/protocol.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The layout codes the keyboard reports, 1 to 4; any other is unknown.
struct CliLayout {
  const char* text;  // as the query action prints it
  const char* name;  // in the JSON object
};
static const CliLayout CLI_LAYOUTS[] = {
    {"(unknown Layout)", "unknown"},
    {"(U.S. Layout).", "U.S."},
    {"(EURO Layout: French,German,Spanish,Canadian French,UK).", "European"},
    {"(BRAZIL Layout).", "Brazilian"},
    {"(JAPEN Layout).", "Japanese"},
};

static const CliLayout& cli_layout(int layout) {
  return layout >= 1 && layout < int(std::size(CLI_LAYOUTS)) ? CLI_LAYOUTS[layout] : CLI_LAYOUTS[0];
}

const char* cli_layout_text(int layout) { return cli_layout(layout).text; }
const char* cli_layout_name(int layout) { return cli_layout(layout).name; }

// Who keeps the keyboard from this program, as the message names it.
static std::string cli_busy_message(const std::string& holder) {
  return "Message : ORV Compact VELDA Keyboard is in use by " + holder;
}

std::string cli_query_message(int r, bool transfer) {
  const std::string text = std::string("Message : ") + deviceResultText(r, transfer);
  if (r == DEVICE_NOT_RECOGNISED) return text;
  if (r != DEVICE_REFUSED && r != DEVICE_NO_LINK) return "";
  // The link could not be had because another program holds the keyboard.
  const std::string holder = link_keyboard_holder();
  return holder.empty() ? text : cli_busy_message(holder);
}

static void cli_print_line(const std::string& text) {
  if (!text.empty()) printf("%s\n", text.c_str());
}

static std::string cli_version_text(const unsigned char* v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

CliJson cli_firmware_json() {
  std::unique_ptr<unsigned char[]> v{TolvaSystem_firmwave_version()};
  if (!v) return nullptr;
  return {{"resident", cli_version_text(&v[VERSION_RESIDENT_AT])},
          {"application", cli_version_text(&v[VERSION_APPLICATION_AT])},
          {"rwconfig", cli_version_text(&v[VERSION_RWCONFIG_AT])}};
}

CliJson cli_identification(int r, bool with_device_id) {
  CliJson id;
  id["layout"] = r & QUERY_LAYOUT_MASK;
  id["layout_name"] = cli_layout_name(r & QUERY_LAYOUT_MASK);
  // Unknown when the keyboard's answer carried no MSR report.
  id["msr"] = TolvaSystem_msrReported() ? CliJson((r & QUERY_MSR_MASK) != 0) : CliJson(nullptr);
  id["firmware"] = cli_firmware_json();
  id["device_id"] = nullptr;
  if (!with_device_id) return id;
  if (std::unique_ptr<unsigned char[]> d{TolvaSystem_DeviceID()}) {
    char text[16];
    (void)snprintf(text, sizeof text, "0x%x 0x%x", d[0], d[1]);  // as the query action prints it
    id["device_id"] = text;
  }
  return id;
}

// The end of an action that took the keyboard over: the keyboard given back
// (when it is not back already), the use of the link ended, the outcome
// reported.
static int cli_end(CliKeyboardTaken& keyboard, CliReport& report, int status) {
  keyboard.give_back();
  closeDevice();
  return cli_finish(report, status);
}

// The failed query of the actions that move data.
static int cli_query_failed(CliKeyboardTaken& keyboard, CliReport& report, int r) {
  cli_note_query(report, r, true);
  return cli_end(keyboard, report, 1);
}

// The query as text: the keyboard is taken over for the query, and again
// for the device ID.
static int cli_query_text() {
  cli_banner();
  int r = 0;
  {
    CliKeyboardTaken keyboard;
    r = TolvaSystem_queryDevice();
  }
  if (r < 0) {
    cli_print_line(cli_query_message(r, false));
    closeDevice();
    return 1;
  }
  printf("ORV Compact VELDA Keyboard Keyboard Found ");
  printf("%s", cli_layout_text(r & QUERY_LAYOUT_MASK));
  printf((r & QUERY_MSR_MASK) ? "\nMSR Function Detect ." : "\nNo MSR Function .");
  if (unsigned char* v = TolvaSystem_firmwave_version()) {
    printf("\nResident Firmware v%u.%u.%u\tApplication Firmware v%u.%u.%u\tRWConfig v%u.%u.%u\n", v[0], v[1], v[2],
           v[3], v[4], v[5], v[6], v[7], v[8]);
    delete[] v;
  }
  std::unique_ptr<unsigned char[]> id;
  {
    CliKeyboardTaken keyboard;
    id.reset(TolvaSystem_DeviceID());
  }
  if (id) printf("\nKeyboard Device ID : 0x%x 0x%x", id[0], id[1]);
  printf("\n");
  closeDevice();
  return 0;
}

// The query with -json: the query and the device ID in one take-over.
static int cli_query_json() {
  CliReport report("query", true, true);
  report.out["keyboard"] = nullptr;
  int r = 0;
  {
    CliKeyboardTaken keyboard;
    r = TolvaSystem_queryDevice();
    if (r >= 0) report.out["keyboard"] = cli_identification(r, true);
  }
  if (r < 0) cli_note_query(report, r, false);
  closeDevice();
  return cli_finish(report, r < 0 ? 1 : 0);
}

int cli_query(const CliCommand& command) { return command.json ? cli_query_json() : cli_query_text(); }

// Another program held the keyboard, so what was sent never reached it:
// the report says so. The reset and debugRead look at no answer to know it.
static bool cli_note_busy(CliReport& report) {
  const std::string holder = link_keyboard_holder();
  if (holder.empty()) return false;
  report.message = cli_busy_message(holder);
  return true;
}

// The keyboard is not taken over for the reset, and no answer is looked at.
int cli_reset(const CliCommand& command) {
  CliReport report("reset", command.json, true);
  if (!command.json) cli_banner();
  send_cmd(KBD_CMD_RESET, 0, 0);
  reset_keyboard();
  return cli_finish(report, cli_note_busy(report) ? 1 : 0);
}

int cli_debug_read(const CliCommand& command) {
  CliReport report("debugRead", command.json, true);
  if (!command.json) cli_banner();
  setVerbose(true);
  setDebug(true);
  {
    CliKeyboardTaken keyboard;
    TolvaSystem_debugRead();
  }
  closeDevice();
  return cli_finish(report, cli_note_busy(report) ? 1 : 0);
}

bool cli_is_standard_output(const char* filename, bool dash) {
  if (dash && std::strcmp(filename, CLI_STANDARD_OUTPUT_NAME) == 0) return true;
  struct stat out {
  }, named{};
  return fstat(STDOUT_FILENO, &out) == 0 && stat(filename, &named) == 0 && out.st_dev == named.st_dev &&
         out.st_ino == named.st_ino;
}

std::string cli_move_messages_off(const char* filename, bool dash) {
  if (!cli_is_standard_output(filename, dash)) return filename;
  (void)fflush(stdout);
  const int data_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (data_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (data_fd >= 0) (void)close(data_fd);
    return filename;
  }
  return "/dev/fd/" + std::to_string(data_fd);
}

// A failed write after the file could be opened: which step failed, and
// whether the file that was there survived it.
static std::string cli_write_failure(const char* filename, const OutputReport& report) {
  return std::string("file:") + filename + " write failed (" + (report.step ? report.step : "write") + ": " +
         strerror(report.error) + "), " +
         (report.old_intact ? "the file was left as it was" : "the file may be incomplete");
}

int cli_upload(const CliCommand& command) {
  const char* filename = command.filename.c_str();
  CliReport report("upload", command.json, true);
  report.out["file"] = filename;
  report.out["keyboard"] = nullptr;
  report.out["written"] = false;
  const std::string target = cli_move_messages_off(filename);
  if (!command.json) cli_banner();
  CliKeyboardTaken keyboard;
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(keyboard, report, r);
  cli_say(report, "ORV Compact VELDA Keyboard Keyboard Found");
  if (command.json) report.out["keyboard"] = cli_identification(r, false);
  std::unique_ptr<unsigned char[]> image(TolvaSystem_uploadProfile());
  // The keyboard is back before the file is written; the use of the link
  // ends (closeDevice) only once the file has been written.
  keyboard.give_back();
  if (!image) {
    report.message = "upload from ORV Compact VELDA Keyboard Profile Abort : upload Failed";
    return cli_end(keyboard, report, 1);
  }
  OutputReport written;
  const ProfileFileStatus saved = writeProfileFile(target.c_str(), image.get(), &written);
  if (saved == PROFILE_CANNOT_CREATE) {
    report.message = std::string("file:") + filename + " open failed";
    return cli_end(keyboard, report, 1);
  }
  if (saved != PROFILE_OK) {
    report.message = cli_write_failure(filename, written);
    return cli_end(keyboard, report, 1);
  }
  report.out["written"] = true;
  report.message = "ORV Compact VELDA Keyboard profile upload complete .";
  return cli_end(keyboard, report, 0);
}

// The application firmware version the keyboard reported last ("" none).
static std::string cli_application_version() {
  std::unique_ptr<unsigned char[]> v{TolvaSystem_firmwave_version()};
  return v ? cli_version_text(&v[VERSION_APPLICATION_AT]) : std::string();
}

// After the update, inside the take-over: which firmware the keyboard runs
// now. VERSION keeps the numbers of earlier answers where an answer carries
// none, so it is cleared first: what is left is what this query reported.
static int cli_query_after_update(CliReport& report) {
  delay(KEYBOARD_STORE_MS);
  memset(VERSION, 0, sizeof VERSION);
  const int r = TolvaSystem_queryDevice();
  report.out["after"] = r >= 0 ? cli_firmware_json() : CliJson(nullptr);
  return r;
}

int cli_codeupdate(const CliCommand& command) {
  const char* filename = command.filename.c_str();
  const bool json = command.json;
  const std::string& wanted = command.version;
  CliReport report("codeupdate", json, true);
  report.out["file"] = filename;
  report.out["version"] = wanted.empty() ? CliJson(nullptr) : CliJson(wanted);
  report.out["bytes"] = nullptr;
  report.out["estimate_seconds"] = nullptr;
  report.out["keyboard"] = nullptr;
  report.out["before"] = nullptr;
  report.out["after"] = nullptr;
  report.out["changed"] = false;
  if (!json) cli_banner();
  // The whole file is read before the keyboard is taken over, so that
  // nothing waits on a slow pipe while the PC has no keyboard. What is wrong
  // with it is told only once the keyboard has been found: a keyboard that
  // does not answer is reported first, whatever the file.
  std::vector<unsigned char> firmware;
  const InputStatus input = readInputBytes(filename, std::size_t(CODE_UPDATE_MAX_BYTES) + 1, &firmware);
  CliKeyboardTaken keyboard;
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(keyboard, report, r);
  cli_say(report, "ORV Compact VELDA Keyboard Keyboard Found");
  report.out["keyboard"] = cli_identification(r, false);
  report.out["before"] = report.out["keyboard"]["firmware"];
  const std::string before = cli_application_version();
  if (input != INPUT_OK || firmware.size() > std::size_t(CODE_UPDATE_MAX_BYTES)) {
    report.message = input != INPUT_OK ? std::string("file:") + filename + " open failed"
                                       : std::string(" code update file:") + filename + " too big";
    return cli_end(keyboard, report, 1);
  }
  const long count = long(firmware.size());
  report.out["bytes"] = count;
  report.out["estimate_seconds"] = count / CODE_UPDATE_BYTES_PER_SECOND;
  // -version: the keyboard is updated only when it runs another application
  // firmware; one that does not say which it runs cannot be checked.
  if (!wanted.empty() && (before.empty() || before == wanted)) {
    report.message = before.empty()
                         ? "The keyboard does not report its firmware version: -version " + wanted +
                               " cannot be checked, nothing was sent"
                         : "The keyboard runs application firmware v" + wanted + " already: nothing was sent";
    return cli_end(keyboard, report, before.empty() ? 1 : 0);
  }
  char estimate[96];
  (void)snprintf(estimate, sizeof estimate, "Estimate time:%ld sec , send %ld byte \n ",
                 count / CODE_UPDATE_BYTES_PER_SECOND, count);
  cli_put(report, estimate);
  // An empty file is sent too (length 0); the command wants a buffer all the same.
  unsigned char none = 0;
  report.out["changed"] = true;
  const int result = TolvaSystem_codeUpdate(firmware.empty() ? &none : firmware.data(), int(count));
  if (result != 0) {
    report.message = "code update FAIL";
    return cli_end(keyboard, report, 1);
  }
  report.message = "code update completely";
  // Without -version and -json the keyboard's acknowledgement is the whole
  // outcome; otherwise the keyboard is asked which firmware it runs now.
  if (wanted.empty() && !json) return cli_end(keyboard, report, 0);
  if (!wanted.empty()) cli_say(report, report.message);
  const int after_query = cli_query_after_update(report);
  keyboard.give_back();
  closeDevice();
  if (wanted.empty()) return cli_finish(report, 0);
  const std::string after = after_query >= 0 ? cli_application_version() : std::string();
  if (after == wanted) {
    report.message = "The keyboard runs application firmware v" + wanted + " now";
    return cli_finish(report, 0);
  }
  report.message = after.empty()
                       ? "The keyboard took the update, but did not say which firmware it runs now"
                       : "The keyboard took the update, but runs application firmware v" + after + ", not v" + wanted;
  return cli_finish(report, 1);
}

int cli_download(const CliCommand& command) {
  const char* filename = command.filename.c_str();
  const bool json = command.json;
  CliReport report("download", json, true);
  report.out["file"] = filename;
  report.out["keyboard"] = nullptr;
  report.out["changed"] = false;
  report.out["read_back"] = false;
  if (!json) cli_banner();
  unsigned char image[PROFILE_SIZE];
  ProfileTextError text_error;
  const ProfileFileStatus read = readAnyProfile(filename, image, &text_error);
  if (read != PROFILE_OK) {
    report.message = cli_read_message(read, filename, text_error);
    // A configuration file of the wrong size or LRC ends the run as a failed
    // transfer does, with the keyboard given back and the link closed,
    // though nothing was taken over yet.
    if (read == PROFILE_TOO_SHORT || read == PROFILE_BAD_LRC) {
      enableMouse();
      closeDevice();
    }
    return cli_finish(report, 1);
  }
  CliKeyboardTaken keyboard;
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(keyboard, report, r);
  cli_say(report, "ORV Compact VELDA Keyboard Found");
  if (json) report.out["keyboard"] = cli_identification(r, false);
  report.out["changed"] = true;
  const int result = TolvaSystem_downloadProfile(image);
  const bool read_back = TolvaSystem_downloadReadBack();
  keyboard.give_back();
  closeDevice();
  // A download the keyboard's answer could not decide was decided by
  // reading its profile back; the object says so as the line does.
  report.out["read_back"] = read_back;
  if (read_back) cli_say(report, CLI_LATE_ANSWER);
  report.message = result == 0 ? "download keyboard profile completely" : "download failed ";
  return cli_finish(report, result == 0 ? 0 : 1);
}
