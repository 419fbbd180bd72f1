// The utility's keyboard actions: query, debugRead, upload, download and
// codeupdate. Each prints the banner first and returns the exit status.

#include "cli/cli.h"
#include "cli/report.h"
#include "profile/image.h"
#include "profile/input.h"
#include "profile/textfile.h"
#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The code-update file: the length travels in two bytes.
constexpr int CODE_FILE_MAX_BYTES = 65535;
// The keyboard takes about 220 bytes a second during a code update.
constexpr long CODE_UPDATE_BYTES_PER_SECOND = 220;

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
  if (r == -3) return "Message : Couldn't Found ORV Compact VELDA Keyboard";
  if (r != -1 && r != -2) return "";
  // The link could not be had because another program holds the keyboard.
  const std::string holder = link_keyboard_holder();
  if (!holder.empty()) return cli_busy_message(holder);
  // The actions that move data name the keyboard in their I/O-error wording.
  return transfer
             ? "Message : ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"
             : "Message : Keyboard I/O Error , please check your driver(Win32) or permission(Linux)";
}

static void cli_print_line(const std::string& text) {
  if (!text.empty()) printf("%s\n", text.c_str());
}

bool cli_keyboard_busy() {
  const std::string holder = link_keyboard_holder();
  if (holder.empty()) return false;
  cli_print_line(cli_busy_message(holder));
  return true;
}

// The failed query of the actions that move data; gives the keyboard back.
static int cli_query_failed(int r) {
  cli_print_line(cli_query_message(r, true));
  enableMouse();
  closeDevice();
  return 1;
}

int cli_query() {
  cli_banner();
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  enableMouse();
  if (r < 0) {
    cli_print_line(cli_query_message(r, false));
    closeDevice();
    return 1;
  }
  printf("ORV Compact VELDA Keyboard Keyboard Found ");
  printf("%s", cli_layout_text(r & CLI_LAYOUT_MASK));
  printf((r & CLI_MSR_MASK) ? "\nMSR Function Detect ." : "\nNo MSR Function .");
  if (unsigned char* v = TolvaSystem_firmwave_version()) {
    printf("\nResident Firmware v%u.%u.%u\tApplication Firmware v%u.%u.%u\tRWConfig v%u.%u.%u\n", v[0], v[1], v[2],
           v[3], v[4], v[5], v[6], v[7], v[8]);
    delete[] v;
  }
  disableMouse();
  unsigned char* id = TolvaSystem_DeviceID();
  enableMouse();
  if (id) printf("\nKeyboard Device ID : 0x%x 0x%x", id[0], id[1]);
  delete[] id;
  printf("\n");
  closeDevice();
  return 0;
}

int cli_debugRead() {
  cli_banner();
  setVerbose(true);
  setDebug(true);
  disableMouse();
  TolvaSystem_debugRead();
  enableMouse();
  closeDevice();
  return cli_keyboard_busy() ? 1 : 0;
}

// True when `filename` is this process's standard output itself (upload
// /dev/stdout, or the very file standard output was sent to; "-" too when
// `dash` is set).
static bool cli_is_standard_output(const char* filename, bool dash) {
  if (dash && std::strcmp(filename, CLI_STANDARD_OUTPUT_NAME) == 0) return true;
  struct stat out {}, named {};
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
static void cli_report_write_failure(const char* filename, const OutputReport& report) {
  printf("file:%s write failed (%s: %s), %s\n", filename, report.step ? report.step : "write",
         strerror(report.error), report.old_intact ? "the file was left as it was" : "the file may be incomplete");
}

int cli_upload(const char* filename) {
  const std::string target = cli_move_messages_off(filename);
  cli_banner();
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(r);
  printf("ORV Compact VELDA Keyboard Keyboard Found\n");
  std::unique_ptr<unsigned char[]> image(TolvaSystem_uploadProfile());
  enableMouse();
  if (!image) {
    printf("upload from ORV Compact VELDA Keyboard Profile Abort : upload Failed\n");
    return 1;
  }
  OutputReport report;
  const ProfileFileStatus saved = writeProfileFile(target.c_str(), image.get(), &report);
  if (saved == PROFILE_CANNOT_CREATE) {
    printf("file:%s open failed\n", filename);
    return 1;
  }
  if (saved != PROFILE_OK) {
    cli_report_write_failure(filename, report);
    return 1;
  }
  printf("ORV Compact VELDA Keyboard profile upload complete .\n");
  closeDevice();
  return 0;
}

int cli_codeupdate(const char* filename) {
  cli_banner();
  // The whole file is read before the keyboard is taken over, so that
  // nothing waits on a slow pipe while the PC has no keyboard. Its verdict
  // is told where it always was, once the keyboard has been found.
  std::vector<unsigned char> firmware;
  const InputStatus input = readInputFile(filename, std::size_t(CODE_FILE_MAX_BYTES) + 1, &firmware);
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(r);
  printf("ORV Compact VELDA Keyboard Keyboard Found\n");
  if (input != INPUT_OK || firmware.size() > std::size_t(CODE_FILE_MAX_BYTES)) {
    if (input != INPUT_OK) {
      printf("file:%s open failed\n", filename);
    } else {
      printf(" code update file:%s too big\n", filename);
    }
    enableMouse();
    closeDevice();
    return 1;
  }
  const long count = long(firmware.size());
  printf("Estimate time:%ld sec , send %ld byte \n ", count / CODE_UPDATE_BYTES_PER_SECOND, count);
  // An empty file is sent too (length 0); the command wants a buffer all the same.
  unsigned char none = 0;
  const int result = TolvaSystem_codeUpdate(firmware.empty() ? &none : firmware.data(), int(count));
  enableMouse();
  closeDevice();
  if (result == 0) {
    printf("code update completely\n");
    return 0;
  }
  printf("code update FAIL\n");
  return 1;
}

int cli_download(const char* filename) {
  cli_banner();
  unsigned char image[PROFILE_SIZE];
  ProfileTextError text_error;
  const ProfileFileStatus read = readProfileInput(filename, image, &text_error);
  if (read != PROFILE_OK) {
    printf("%s\n", cli_read_message(read, filename, text_error).c_str());
    // A configuration file of the wrong size or LRC ends the run as a failed
    // transfer does, with the keyboard given back and the link closed,
    // though nothing was taken over yet.
    if (read == PROFILE_TOO_SHORT || read == PROFILE_BAD_LRC) {
      enableMouse();
      closeDevice();
    }
    return 1;
  }
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(r);
  printf("ORV Compact VELDA Keyboard Found\n");
  const int result = TolvaSystem_downloadProfile(image);
  const bool read_back = TolvaSystem_downloadReadBack();
  enableMouse();
  closeDevice();
  if (read_back) printf("%s\n", CLI_LATE_ANSWER);
  if (result == 0) {
    printf("download keyboard profile completely\n");
    return 0;
  }
  printf("download failed \n");
  return 1;
}
