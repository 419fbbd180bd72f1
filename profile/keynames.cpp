// Key names and the text form of a field (see profile/keynames.h).
#include "profile/keynames.h"

#include <cstring>
#include <string>

#include "profile/edit.h"

// The text form is built in a buffer of this size. A full field of 32 codes
// with the longest name (9 characters, plus a blank and "^") needs 352.
constexpr int KEYNAMES_TEXT_SIZE = 512;
constexpr int KEYNAMES_LONGEST_NAME = 9;  // "BackSpace", "CapsLock" is 8
static_assert(KEYNAMES_TEXT_SIZE > PROFILE_SLOT_SIZE * (KEYNAMES_LONGEST_NAME + 2),
              "a full field of the longest names must fit the text");

// Names by position code. Shift, Ctrl and Alt each name two physical keys.
const char PCODE2ASCII[128][16] = {
    "",     "`",     "1",    "2",     "3",      "4",     "5",        "6",          // 0-7
    "7",    "8",     "9",    "0",     "-",      "+",     "",         "BackSpace",  // 8-15
    "TAB",  "Q",     "W",    "E",     "R",      "T",     "Y",        "U",          // 16-23
    "I",    "O",     "P",    "[",     "]",      "",      "CapsLock", "A",          // 24-31
    "S",    "D",     "F",    "G",     "H",      "J",     "K",        "L",          // 32-39
    ";",    "'",     "\\",   "Enter", "Shift",  "",      "Z",        "X",          // 40-47
    "C",    "V",     "B",    "N",     "M",      ",",     ".",        "/",          // 48-55
    "",     "Shift", "Ctrl", "",      "Alt",    "Space", "Alt",      "",           // 56-63
    "Ctrl", "",      "",     "",      "",       "",      "",         "",           // 64-71
    "",     "",      "",     "",      "Delete", "",      "",         "",           // 72-79
    "",     "",      "",     "",      "",       "",      "",         "",           // 80-87
    "",     "",      "",     "",      "",       "",      "",         "",           // 88-95
    "",     "",      "",     "",      "",       "",      "",         "",           // 96-103
    "Del",  "",      "",     "",      "",       "",      "",         "",           // 104-111
    "F1",   "F2",    "F3",   "F4",    "F5",     "F6",    "F7",       "F8",         // 112-119
    "F9",   "F10",   "F11",  "F12",   "",       "",      "",         "",           // 120-127
};

// Labels by field number, as the editor's prompts show them.
// clang-format off
const char field[40][32] = {
    "",
    "PF1", "PF2", "PF3", "PF4", "PF5", "PF6", "PF7", "PF8",
    "PF9", "PF10", "PF11", "PF12", "PF13", "PF14", "PF15", "PF16",
    "PF17", "PF18", "PF19", "PF20", "PF21", "PF22", "PF23", "PF24",
    "PF25", "PF26", "PF27", "PF28", "PF29", "PF30", "PF31", "PF32",
    "MSR Track 1 Head ", "MSR Track 1 Tail", "MSR Track 2 Head", "MSR Track 2 Tail",
    "MSR Track 3 Head", "MSR Track 3 Tail", "Sending Delay",
};

// Names by field number, as the main screen shows them behind "(k)".
static const char FIELD_NAMES[PROFILE_FIELDS + 1][20] = {
    "",
    "PF1", "PF2", "PF3", "PF4", "PF5", "PF6", "PF7", "PF8",
    "PF9", "PF10", "PF11", "PF12", "PF13", "PF14", "PF15", "PF16",
    "PF17", "PF18", "PF19", "PF20", "PF21", "PF22", "PF23", "PF24",
    "PF25", "PF26", "PF27", "PF28", "PF29", "PF30", "PF31", "PF32",
    "MSR T1 Head", "MSR T1 Tail", "MSR T2 Head", "MSR T2 Tail",
    "MSR T3 Head", "MSR T3 Tail", "Key to Key Delay",
};
// clang-format on

const char* fieldName(int k) { return k >= 1 && k <= PROFILE_FIELDS ? FIELD_NAMES[k] : ""; }

char* getDisplayString(int k_index, int width) {
  if (k_index < 1 || k_index > PROFILE_FIELDS || width < 0) return nullptr;
  const int pos = getFieldPos(k_index);
  if (profile[pos] == 0) return nullptr;

  // The delay is one byte; every other field is a 32-byte key sequence.
  const int length = k_index == PROFILE_DELAY_FIELD ? 1 : PROFILE_SLOT_SIZE;
  std::string text;
  for (int i = 0; i < length; ++i) {
    unsigned char code = profile[pos + i];
    if (code == 0) break;
    const char* name = PCODE2ASCII[code & ~PROFILE_BREAK_BIT];
    if (name[0] == '\0') continue;
    text += ' ';
    if (code & PROFILE_BREAK_BIT) text += '^';
    text += name;
    if (text.size() > static_cast<std::size_t>(width) + 1) {
      // Cut to width - 1 characters ending in "..". Below width 3 there is no
      // room for any name: the text is only the dots that fit.
      std::size_t keep = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
      text.resize(keep);
      for (std::size_t d = keep >= 2 ? keep - 2 : 0; d < keep; ++d) text[d] = '.';
      break;
    }
  }

  char* out = new char[KEYNAMES_TEXT_SIZE];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
