// The four commands that talk to the keyboard: query, download, upload and
// code update. Each takes the keyboard over only around its device commands
// and gives it back before any box that waits for a key: a technician whose
// console keyboard is the one taken over could answer no box at all.

#include "dialog/dialog.h"
#include "editor/editor.h"
#include "profile/edit.h"
#include "profile/input.h"
#include "protocol/protocol.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Messages are formatted into buffers sized for their longest text, so the
// count snprintf returns is not needed ((void) below says so).

// The box that asks for the firmware image's name.
constexpr int CODE_UPDATE_NAME_WIDTH = 50;
// The first byte of a firmware image: the two image kinds the keyboard takes.
constexpr unsigned char CODE_IMAGE_MARK_A = 0x02;
constexpr unsigned char CODE_IMAGE_MARK_B = 0xC2;

// Under the result of a download that could not go by the keyboard's
// answer to it: reading the profile back decided.
constexpr const char* KBD_LATE_ANSWER = "The keyboard's answer was late: reading its profile back decided.";

static const char* const LAYOUT_TEXTS[] = {
    "(unknown Layout). ", "(U.S. Layout). ",  "(EURO Layout: French,German,Spanish,Canadian French,UK). ",
    "(BRAZIL Layout). ",  "(JAPEN Layout). ",
};
constexpr int LAYOUT_TEXT_COUNT = int(sizeof LAYOUT_TEXTS / sizeof LAYOUT_TEXTS[0]);

static void keyboard_opening_notice() { dialog_msgbox("Message", "Querying ORV Compact VELDA Keyboard", 3, 50, 0); }

// The keyboard taken over for the guard's lifetime, which holds device
// commands and notices only. When it ends the keyboard is given back and what
// was typed at the terminal meanwhile is thrown away: a command takes seconds,
// and an Enter pressed while it ran must not close its result unseen.
struct KeyboardTakenOver {
  KeyboardTakenOver() { disableMouse(); }
  ~KeyboardTakenOver() {
    enableMouse();
    flushinp();
  }
  KeyboardTakenOver(const KeyboardTakenOver&) = delete;
  KeyboardTakenOver& operator=(const KeyboardTakenOver&) = delete;
};

void keyboard_report_query_failure(int r) {
  const std::string text = std::string(" ") + deviceResultText(r, true) + "\n";
  dialog_msgbox("Error", text.c_str(), 5, 65, 1);
}

// The opening notice, then the keyboard taken over for the query and, when
// the query recognised the keyboard, for `transfer` (device commands and
// notices only). A failed query is reported once the keyboard is back: false.
template <typename Transfer>
static bool keyboard_query_then(Transfer transfer) {
  keyboard_opening_notice();
  int r;
  {
    KeyboardTakenOver taken;
    r = TolvaSystem_queryDevice();
    if (r >= 0) transfer();
  }
  if (r < 0) keyboard_report_query_failure(r);
  return r >= 0;
}

void cmd_query() {
  keyboard_opening_notice();
  int r;
  {
    KeyboardTakenOver taken;
    r = TolvaSystem_queryDevice();
  }
  // The device ID is asked for whatever the query said.
  std::unique_ptr<unsigned char[]> id;
  {
    KeyboardTakenOver taken;
    id.reset(TolvaSystem_DeviceID());
  }
  if (r < 0) {
    const std::string text = std::string(deviceResultText(r, false)) + "\n";
    dialog_msgbox("Error", text.c_str(), 7, 50, 1);
    return;
  }
  const int layout = r & QUERY_LAYOUT_MASK;
  std::string line1 = "ORV Compact VELDA Keyboard Found ";
  line1 += LAYOUT_TEXTS[layout < LAYOUT_TEXT_COUNT ? layout : 0];
  const char* line2 = (r & QUERY_MSR_MASK) ? "  MSR Function Detect " : "   NO MSR Function.   ";
  char line3[160] = "";
  std::unique_ptr<unsigned char[]> v(TolvaSystem_firmwave_version());
  if (v) {
    (void)snprintf(line3, sizeof line3,
                   " Resident Firmware v%u.%u.%u Application Firmware v%u.%u.%u RWConfig v%u.%u.%u  ", v[0], v[1], v[2],
                   v[3], v[4], v[5], v[6], v[7], v[8]);
  }
  char line4[64] = "";
  if (id) (void)snprintf(line4, sizeof line4, "Keyboard Device ID : 0x%x 0x%x", unsigned(id[0]), unsigned(id[1]));
  char text[512];
  (void)snprintf(text, sizeof text, "%s\n%s\n%s\n%s", line1.c_str(), line2, line3, line4);
  dialog_msgbox("Message", text, 7, 70, 1);
}

void cmd_download() {
  if (!Uploaded && dialog_yesno("Download Alert", "Keyboard configuration file will be overwritten !", 7, 60) != 0)
    return;
  int res = DEVICE_REFUSED;
  bool read_back = false;
  if (!keyboard_query_then([&] {
        profile[PROFILE_LRC_POS] = profileLRC(profile);
        dialog_msgbox("Message", "Download Configuration File to ORV Compact VELDA Keyboard", 3, 65, 0);
        res = TolvaSystem_downloadProfile(profile);
        read_back = TolvaSystem_downloadReadBack();
        delay(KEYBOARD_STORE_MS);
      }))
    return;
  // A download judged by reading the profile back says so under its result.
  std::string text =
      res != 0 ? "ORV Compact VELDA Keyboard Abort : download Failed" : "Configuration file download completed.";
  if (read_back) text += std::string("\n") + KBD_LATE_ANSWER;
  dialog_msgbox(res != 0 ? "Error" : "Message", text.c_str(), 5, 65, 1);
}

void cmd_upload() {
  if (changed && dialog_yesno("Upload Alert", " Current configuration file will be overwritten ! ", 7, 60) != 0) return;
  std::unique_ptr<unsigned char[]> img;
  if (!keyboard_query_then([&] {
        dialog_msgbox("Message", "Upload Configuration from ORV Compact VELDA keyboard", 3, 65, 0);
        img.reset(TolvaSystem_uploadProfile());
        // Only what the keyboard took needs the time to store it.
        if (img) delay(KEYBOARD_STORE_MS);
      }))
    return;
  if (!img) {
    dialog_msgbox("Error", "Upload from ORV Compact VELDA Keyboard Configuration File Abort : upload Failed", 5, 65, 1);
    return;
  }
  // Taken as it comes: the keyboard computed its LRC itself.
  memcpy(profile, img.get(), PROFILE_SIZE);
  Uploaded = true;
  dialog_msgbox("Message", "Configuration file upload completed.", 5, 50, 1);
}

// ---- Code update progress: a blank full screen with a box in its middle ---------

static WINDOW* update_w = nullptr;

static void keyboard_progress_start() {
  if (!update_w) update_w = newwin(SCREEN_ROWS, SCREEN_COLS, 0, 0);
  if (update_w) screen_blank(update_w);
}

static void keyboard_progress_report(unsigned int percent) {
  char text[64];
  (void)snprintf(text, sizeof text, "CodeUpdate Progress :%u %%", percent);
  dialog_msgbox("Message", text, 3, 50, 0);
  if (update_w) wrefresh(update_w);
}

static const CodeUpdateProgress EDITOR_PROGRESS = {.start = keyboard_progress_start,
                                                   .report = keyboard_progress_report};

void installCodeUpdateProgress() { setCodeUpdateProgress(&EDITOR_PROGRESS); }

void cmd_codeupdate() {
  const std::optional<std::string> name =
      askFileName("Input CodeUpdate file", "Please input the CodeUpdate filename", CODE_UPDATE_NAME_WIDTH);
  if (!name) return;
  // Read whole before anything else, as every input is: a FIFO or a pipe is
  // waited for a bounded time, a folder or a device is not read at all.
  std::vector<unsigned char> buf;
  if (readInputBytes(name->c_str(), CODE_UPDATE_MAX_BYTES + 1, &buf) != INPUT_OK) {
    dialog_msgbox("Error", "File open error", 5, 30, 1);
    return;
  }
  if (buf.size() > CODE_UPDATE_MAX_BYTES) {
    dialog_msgbox("Error", "CodeUpdate file is too big", 5, 50, 1);
    return;
  }
  const size_t count = buf.size();
  if (count == 0 || (buf[0] != CODE_IMAGE_MARK_A && buf[0] != CODE_IMAGE_MARK_B)) {
    dialog_msgbox("Error", " Illegal CodeUpdate Format ", 5, 50, 1);
    return;
  }

  // The boxes that follow and the progress display stand on a blank screen.
  screen_blank(main_w);

  int res = DEVICE_REFUSED;
  if (!keyboard_query_then([&] {
        char estimate[64];
        (void)snprintf(estimate, sizeof estimate, "Estimated %ld sec download time .",
                       long(count) / CODE_UPDATE_BYTES_PER_SECOND);
        dialog_msgbox("Message", estimate, 3, 60, 0);
        res = TolvaSystem_codeUpdate(buf.data(), int(count));
        if (update_w) {
          delwin(update_w);
          update_w = nullptr;
        }
        delay(KEYBOARD_STORE_MS);
      }))
    return;
  if (res == 0) {
    dialog_msgbox("Message", "CodeUpdate completed", 5, 50, 1);
  } else {
    dialog_msgbox("Error", "CodeUpdate failed", 5, 50, 1);
  }
}
