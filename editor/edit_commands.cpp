// The commands that work on the image in memory and on configuration files:
// program (P), erase (E), save (S), load (L), group (G), de-group (D), and
// the help text (H).

#include "dialog/dialog.h"
#include "editor/editor.h"
#include "link/link.h"
#include "profile/edit.h"
#include "profile/keynames.h"
#include "profile/textfile.h"

#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Messages are formatted into buffers sized for their longest text, so the
// count snprintf returns is not needed ((void) below says so).

// The key-to-key delay is one byte of milliseconds.
constexpr long DELAY_MAX = 255;
// The key capture box the program command opens.
constexpr int CAPTURE_HEIGHT = 10;
constexpr int CAPTURE_WIDTH = 70;
// The box that reports a text profile's bad line: room for the longest
// message on three rows.
constexpr int TEXT_ERROR_HEIGHT = 8;
constexpr int TEXT_ERROR_WIDTH = 70;
// The help viewer.
constexpr int HELP_HEIGHT = 20;
constexpr int HELP_WIDTH = 70;
// The file name boxes of save and load.
constexpr int FILE_NAME_WIDTH = 40;

// The text typed into an input box holds as much as the box lets the user
// type: unsigned char typed[DIALOG_INPUT_MAX + 1].
static char* edit_text(unsigned char* typed) { return reinterpret_cast<char*>(typed); }

// A field number from the typed text: 1..39, or -1 after the message.
static int edit_field_number(unsigned char* typed) {
  const long n = parseNumber(edit_text(typed));
  if (n < 1 || n > PROFILE_FIELDS) {
    dialog_msgbox("Error", "Illegal number or input", 6, 30, 1);
    return -1;
  }
  return int(n);
}

// Asks for a field number; -1 when cancelled or refused.
static int edit_ask_field(const char* title) {
  unsigned char typed[DIALOG_INPUT_MAX + 1] = {};
  if (dialog_inputbox(title, "Please input the field number", 7, 40, true, nullptr, typed) != 0) return -1;
  return edit_field_number(typed);
}

static void edit_program_delay() {
  unsigned char typed[DIALOG_INPUT_MAX + 1] = {};
  if (dialog_inputbox("Program Field", "Please input the key to key delay 0-255", 7, 50, true, nullptr, typed) != 0)
    return;
  if (IllegalNumber(edit_text(typed))) {
    dialog_msgbox("Error", "Illegal number", 6, 30, 1);
    return;
  }
  const long value = parseNumber(edit_text(typed));
  if (value > DELAY_MAX) {
    dialog_msgbox("Error", "Illegal value : Acceptable range 0-255", 6, 50, 1);
    return;
  }
  profile[PROFILE_DELAY_POS] = static_cast<unsigned char>(value);
  char text[STATUS_MAX + 1];
  (void)snprintf(text, sizeof text, "Save key to key Delay to %u ms", unsigned(value));
  status = text;
  // The delay is part of the image like any key: quitting must offer to save it.
  changed = true;
}

void cmd_program() {
  const int n = edit_ask_field("Program Field");
  if (n < 0) return;
  if (n == PROFILE_DELAY_FIELD) return edit_program_delay();
  char prompt[96];
  if (n <= PROFILE_PF_KEYS && groupFlag(n) != PROFILE_GROUP_NONE) {
    (void)snprintf(prompt, sizeof prompt, "Program Double Key PF_%u and PF_%u", unsigned(n), unsigned(partnerOf(n)));
  } else {
    (void)snprintf(prompt, sizeof prompt, "Program field %s", field[n]);
  }
  // The keyboard stays taken over from one key to the next while the box is
  // open (and reopened after a deletion): a link that takes it over by
  // rebinding a kernel driver would otherwise re-probe it for every key.
  link_hold_keys(true);
  while (dialog_kbinputbox("Input Dailog", prompt, n, CAPTURE_HEIGHT, CAPTURE_WIDTH) == 0) {}
  link_hold_keys(false);
}

void cmd_erase() {
  const int n = edit_ask_field("Erase Field");
  if (n < 0) return;
  const std::string question = std::string("Are you sure to erase ") + field[n];
  if (dialog_yesno("Erase Dialog", question.c_str(), 6, 40) != 0) return;
  clearField(n);
  changed = true;
}

// A text profile's name by the custom of text files.
static const char TEXT_PROFILE_SUFFIX[] = ".txt";

static bool edit_has_text_suffix(const std::string& name) {
  const size_t n = sizeof TEXT_PROFILE_SUFFIX - 1;
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != TEXT_PROFILE_SUFFIX[i]) return false;
  return true;
}

static bool edit_saves_text(const char* name) {
  struct stat st {};
  if (stat(name, &st) == 0) return isProfileTextFile(name);
  if (!filename.empty() && (recordedName(name) == filename || name == filename)) return filename_text;
  return edit_has_text_suffix(name);
}

// The profile under `name`, in the kind of file edit_saves_text chooses.
static ProfileFileStatus edit_save_as(const char* name) {
  const bool text = edit_saves_text(name);
  profile[PROFILE_LRC_POS] = profileLRC(profile);
  const ProfileFileStatus saved = text ? writeProfileText(name, profile) : writeProfileFile(name, profile);
  if (saved == PROFILE_OK) filename_text = text;
  return saved;
}

ProfileFileStatus saveProfileReported(const char* name) {
  const ProfileFileStatus saved = edit_save_as(name);
  if (saved == PROFILE_OK)
    dialog_msgbox("Message", "Save profile Completed", 6, 30, 1);
  else
    dialog_msgbox("Error", saved == PROFILE_CANNOT_CREATE ? "File open Error" : "Save profile failed", 6, 30, 1);
  return saved;
}

void cmd_save() {
  const std::optional<std::string> name = askFileName("Save Configuration File", FILE_NAME_PROMPT, FILE_NAME_WIDTH);
  if (!name || saveProfileReported(name->c_str()) != PROFILE_OK) return;
  changed = false;
  filename = recordedName(name->c_str());
}

void cmd_load() {
  if (changed && dialog_yesno("Load Configuration File Warning",
                              "Current profile modified, do you want to give up current profile ? ", 7, 60) != 0)
    return;
  const std::optional<std::string> name = askFileName("Load Configuration File", FILE_NAME_PROMPT, FILE_NAME_WIDTH);
  if (!name) return;
  // A text profile is loaded as well as a configuration file.
  ProfileTextError text_error;
  ProfileInputKind kind = PROFILE_INPUT_CONFIGURATION;
  switch (readAnyProfile(name->c_str(), profile, &text_error, &kind)) {
    case PROFILE_OK:
      filename = recordedName(name->c_str());
      filename_text = kind == PROFILE_INPUT_TEXT;
      changed = false;
      dialog_msgbox("Message", "Load file completed", 6, 30, 1);
      break;
    case PROFILE_TOO_SHORT: dialog_msgbox("Error", "File I/O Error", 6, 30, 1); break;
    case PROFILE_BAD_LRC: dialog_msgbox("Error", "Illegal Configuration File LRC", 6, 30, 1); break;
    case PROFILE_BAD_TEXT:
      dialog_msgbox("Error", ("Illegal text profile, " + profileTextErrorText(text_error)).c_str(), TEXT_ERROR_HEIGHT,
                    TEXT_ERROR_WIDTH, 1);
      break;
    default: dialog_msgbox("Error", "File open error", 6, 30, 1); break;
  }
}

// Asks for a pair of PF keys; false when cancelled or refused.
static bool edit_ask_pair(const char* title, int* a, int* b) {
  unsigned char typed[DIALOG_INPUT_MAX + 1] = {};
  if (dialog_inputbox(title, "Please input the PF Key, like 1 17", 7, 40, true, nullptr, typed) != 0) return false;
  if (doubleKeyPair(edit_text(typed), a, b) != 0) {
    dialog_msgbox("Error", "Illegal input or PF KEY Pair", 6, 30, 1);
    return false;
  }
  return true;
}

// Group and de-group: the same dialogue around their change of the flags.
struct PairCommand {
  const char* title;
  int (*apply)(int a, int b);  // 0 done, else refused
  const char* refused;
  const char* done;  // before "PF_a and PF_b"
};

static const PairCommand GROUP_COMMAND = {"Enable Key Grouping", groupKeys, "PF Key Grouping by another PF Key",
                                          "Key Grouping"};
static const PairCommand DEGROUP_COMMAND = {"Disable Key Grouping", ungroupKeys, "No PF Key Grouping Active",
                                            "Disable Key Grouping"};

static void edit_pair_command(const PairCommand& command) {
  int a = 0, b = 0;
  if (!edit_ask_pair(command.title, &a, &b)) return;
  if (command.apply(a, b) != 0) {
    dialog_msgbox("Error", command.refused, 6, 40, 1);
    return;
  }
  changed = true;
  char text[64];
  (void)snprintf(text, sizeof text, "%s PF_%u and PF_%u", command.done, unsigned(a), unsigned(b));
  dialog_msgbox("Message", text, 6, 40, 1);
}

void cmd_group() { edit_pair_command(GROUP_COMMAND); }

void cmd_degroup() { edit_pair_command(DEGROUP_COMMAND); }

void cmd_help() {
  const std::string path = helpFilePath();
  if (dialog_textbox("Display Help Dialog of instruction - this Dialog", path.c_str(), HELP_HEIGHT, HELP_WIDTH) !=
      TEXTBOX_ERROR)
    return;
  // Without its help text the editor goes on: the image being edited is
  // worth more than the help.
  // The viewer's own reasons end in a full stop; the system's text gets one.
  const int err = dialog_textbox_errno();
  std::string text = "Cannot show " + path + ": ";
  text += err ? std::string(strerror(err)) + "." : dialog_textbox_error();
  dialog_msgbox("Error", text.c_str(), 7, 60, 1);
}
