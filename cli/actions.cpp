// The utility's keyboard actions: query, debugRead, upload, download and
// codeupdate. Each prints the banner first and returns the exit status.

#include "cli/cli.h"
#include "profile/image.h"
#include "profile/textfile.h"
#include "protocol/protocol.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

// The code-update file: the length travels in two bytes.
constexpr int CODE_FILE_MAX_BYTES = 65535;
// The keyboard takes about 220 bytes a second during a code update.
constexpr long CODE_UPDATE_BYTES_PER_SECOND = 220;

static const char* cli_layout_text(int layout) {
  switch (layout) {
    case 1: return "(U.S. Layout).";
    case 2: return "(EURO Layout: French,German,Spanish,Canadian French,UK).";
    case 3: return "(BRAZIL Layout).";
    case 4: return "(JAPEN Layout).";
    default: return "(unknown Layout)";
  }
}

const char* cli_query_message(int r, bool transfer) {
  if (r == -3) return "Message : Couldn't Found ORV Compact VELDA Keyboard";
  if (r != -1 && r != -2) return "";
  // The actions that move data name the keyboard in their I/O-error wording.
  return transfer
             ? "Message : ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"
             : "Message : Keyboard I/O Error , please check your driver(Win32) or permission(Linux)";
}

static void cli_print_line(const char* text) {
  if (text[0] != '\0') printf("%s\n", text);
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
  printf("%s", cli_layout_text(r & 0x0F));
  printf((r & 0xF0) ? "\nMSR Function Detect ." : "\nNo MSR Function .");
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
  return 0;
}

int cli_upload(const char* filename) {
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
  // Written beside the old file and moved into place: a failed write leaves
  // the file that was there.
  const ProfileFileStatus saved = writeProfileFile(filename, image.get());
  if (saved == PROFILE_CANNOT_CREATE) {
    printf("file:%s open failed\n", filename);
    return 1;
  }
  if (saved != PROFILE_OK) {
    printf("file:%s write failed, the profile was not saved\n", filename);
    return 1;
  }
  printf("ORV Compact VELDA Keyboard profile upload complete .\n");
  closeDevice();
  return 0;
}

// Closes a file that was only read: nothing can be lost on closing it.
struct CliFileCloser {
  void operator()(FILE* f) const { (void)fclose(f); }
};
using CliFile = std::unique_ptr<FILE, CliFileCloser>;

// Reads a code-update file; false (with the message printed) when it cannot
// be read or is longer than the keyboard can take.
static bool cli_read_code_file(const char* filename, unsigned char* buffer, int* count) {
  CliFile file(fopen(filename, "rb"));
  struct stat st {};
  if (file && fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) file.reset();
  if (!file) {
    printf("file:%s open failed\n", filename);
    return false;
  }
  *count = 0;
  for (int c; (c = fgetc(file.get())) != EOF;) {
    if (*count == CODE_FILE_MAX_BYTES) {
      printf(" code update file:%s too big\n", filename);
      return false;
    }
    buffer[(*count)++] = static_cast<unsigned char>(c);
  }
  if (ferror(file.get()) != 0) {
    printf("file:%s open failed\n", filename);
    return false;
  }
  return true;
}

int cli_codeupdate(const char* filename) {
  cli_banner();
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(r);
  printf("ORV Compact VELDA Keyboard Keyboard Found\n");
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[CODE_FILE_MAX_BYTES]);
  int count = 0;
  if (!cli_read_code_file(filename, buffer.get(), &count)) {
    enableMouse();
    closeDevice();
    return 1;
  }
  printf("Estimate time:%ld sec , send %ld byte \n ", count / CODE_UPDATE_BYTES_PER_SECOND, static_cast<long>(count));
  const int result = TolvaSystem_codeUpdate(buffer.get(), count);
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
  switch (readProfileInput(filename, image, &text_error)) {
    case PROFILE_OK:
      break;
    case PROFILE_TOO_SHORT:
      printf("Error: Incorrect Profile size or format\n");
      enableMouse();
      closeDevice();
      return 1;
    case PROFILE_BAD_LRC:
      printf("Error: Incorrect Profile LRC \n");
      enableMouse();
      closeDevice();
      return 1;
    case PROFILE_BAD_TEXT:
      printf("%s\n", cli_text_error_message(filename, text_error).c_str());
      return 1;
    default:
      printf("file:%s open failed\n", filename);
      return 1;
  }
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  if (r < 0) return cli_query_failed(r);
  printf("ORV Compact VELDA Keyboard Found\n");
  const int result = TolvaSystem_downloadProfile(image);
  enableMouse();
  closeDevice();
  if (result == 0) {
    printf("download keyboard profile completely\n");
    return 0;
  }
  printf("download failed \n");
  return 1;
}
