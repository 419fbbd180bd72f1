// Scan code translation of the 8042: the keyboard speaks set 2, and the
// controller hands the host set 1. A set-2 byte below 0x80 is looked up in a
// 128-entry table; 0xF0 (the set-2 release prefix) produces nothing and makes
// the next byte come out as its set-1 code with bit 7 set; bytes 0x80..0xFF
// pass unchanged (0xFA, 0xAA, 0xE0, ...), except 0x83 (F7, the one key whose
// set-2 code does not fit in seven bits) and 0x84 (Alt+SysRq), which come out
// as their set-1 codes 0x41 and 0x54.
#include "emu/internal.h"

#include <array>

struct XlatKey {
  uint8_t set2;
  uint8_t set1;
};

// The keys of a 104-key keyboard (and the 102nd key of the ISO layout) whose
// set-2 code fits in seven bits. The 0xE0-prefixed keys use the same table:
// E0 75 (cursor up) becomes E0 48 because 0x75 (keypad 8) becomes 0x48.
constexpr XlatKey XLAT_KEYS[] = {
    {0x76, 0x01},                                                          // Esc
    {0x16, 0x02}, {0x1E, 0x03}, {0x26, 0x04}, {0x25, 0x05}, {0x2E, 0x06},  // 1..5
    {0x36, 0x07}, {0x3D, 0x08}, {0x3E, 0x09}, {0x46, 0x0A}, {0x45, 0x0B},  // 6..0
    {0x4E, 0x0C},                                                          // -
    {0x55, 0x0D},                                                          // =
    {0x66, 0x0E},                                                          // Backspace
    {0x0D, 0x0F},                                                          // Tab
    {0x15, 0x10}, {0x1D, 0x11}, {0x24, 0x12}, {0x2D, 0x13}, {0x2C, 0x14},  // Q W E R T
    {0x35, 0x15}, {0x3C, 0x16}, {0x43, 0x17}, {0x44, 0x18}, {0x4D, 0x19},  // Y U I O P
    {0x54, 0x1A},                                                          // [
    {0x5B, 0x1B},                                                          // ]
    {0x5A, 0x1C},                                                          // Enter (E0: keypad Enter)
    {0x14, 0x1D},                                                          // left Ctrl (E0: right Ctrl)
    {0x1C, 0x1E}, {0x1B, 0x1F}, {0x23, 0x20}, {0x2B, 0x21}, {0x34, 0x22},  // A S D F G
    {0x33, 0x23}, {0x3B, 0x24}, {0x42, 0x25}, {0x4B, 0x26},                // H J K L
    {0x4C, 0x27},                                                          // ;
    {0x52, 0x28},                                                          // '
    {0x0E, 0x29},                                                          // `
    {0x12, 0x2A},  // left Shift (E0: the fake shift around Print Screen)
    {0x5D, 0x2B},  // backslash
    {0x1A, 0x2C}, {0x22, 0x2D}, {0x21, 0x2E}, {0x2A, 0x2F}, {0x32, 0x30},  // Z X C V B
    {0x31, 0x31}, {0x3A, 0x32},                                            // N M
    {0x41, 0x33},                                                          // ,
    {0x49, 0x34},                                                          // .
    {0x4A, 0x35},                                                          // / (E0: keypad /)
    {0x59, 0x36},                                                          // right Shift
    {0x7C, 0x37},                                                          // keypad * (E0: Print Screen)
    {0x11, 0x38},                                                          // left Alt (E0: right Alt)
    {0x29, 0x39},                                                          // Space
    {0x58, 0x3A},                                                          // Caps Lock
    {0x05, 0x3B}, {0x06, 0x3C}, {0x04, 0x3D}, {0x0C, 0x3E}, {0x03, 0x3F},  // F1..F5
    {0x0B, 0x40}, {0x0A, 0x42}, {0x01, 0x43}, {0x09, 0x44},                // F6 F8 F9 F10
    {0x77, 0x45},                                                          // Num Lock (also the second byte of Pause)
    {0x7E, 0x46},                                                          // Scroll Lock
    {0x6C, 0x47}, {0x75, 0x48}, {0x7D, 0x49},                              // keypad 7 8 9 (E0: Home Up PgUp)
    {0x7B, 0x4A},                                                          // keypad -
    {0x6B, 0x4B}, {0x73, 0x4C}, {0x74, 0x4D},                              // keypad 4 5 6 (E0: Left, -, Right)
    {0x79, 0x4E},                                                          // keypad +
    {0x69, 0x4F}, {0x72, 0x50}, {0x7A, 0x51},                              // keypad 1 2 3 (E0: End Down PgDn)
    {0x70, 0x52}, {0x71, 0x53},                                            // keypad 0 . (E0: Insert Delete)
    {0x61, 0x56},                                                          // the 102nd key (ISO backslash)
    {0x78, 0x57},                                                          // F11
    {0x07, 0x58},                                                          // F12
    {0x1F, 0x5B},                                                          // (E0) left Windows
    {0x27, 0x5C},                                                          // (E0) right Windows
    {0x2F, 0x5D},                                                          // (E0) Menu
};

constexpr uint8_t XLAT_RELEASE_PREFIX = 0xF0;  // set 2: the next code is a release
constexpr uint8_t XLAT_RELEASE_BIT = 0x80;     // set 1: release = make | 0x80
constexpr uint8_t XLAT_EXTENDED_PREFIX = 0xE0;
constexpr uint8_t SET2_F7 = 0x83;
constexpr uint8_t SET1_F7 = 0x41;
constexpr uint8_t SET2_SYSRQ = 0x84;
constexpr uint8_t SET1_SYSRQ = 0x54;
constexpr unsigned int XLAT_CODE_MASK = 0x7F;

using XlatTable = std::array<uint8_t, 128>;

// Table positions that are no key of the keyboard above take the set-1
// values no such key produces, in ascending order. The table is thus one to
// one, and every set-1 byte below 0x80 has exactly one set-2 code, which the
// keyboard's firmware needs: its answers use codes up to 0x7F.
static constexpr XlatTable xlat_build_forward() {
  XlatTable table{};
  std::array<bool, 128> index_used{};
  std::array<bool, 128> value_used{};
  for (const XlatKey& key : XLAT_KEYS) {
    table[key.set2] = key.set1;
    index_used[key.set2] = true;
    value_used[key.set1] = true;
  }
  unsigned int value = 0;
  for (unsigned int i = 0; i < table.size(); ++i) {
    if (index_used[i]) continue;
    while (value_used[value]) ++value;
    table[i] = static_cast<uint8_t>(value);
    value_used[value] = true;
  }
  return table;
}

static constexpr bool xlat_keys_distinct() {
  std::array<int, 128> index_count{};
  std::array<int, 128> value_count{};
  for (const XlatKey& key : XLAT_KEYS) {
    if (key.set2 > XLAT_CODE_MASK || key.set1 > XLAT_CODE_MASK) return false;
    if (++index_count[key.set2] > 1 || ++value_count[key.set1] > 1) return false;
  }
  return true;
}
static_assert(xlat_keys_distinct(), "each key once, each code once");

constexpr XlatTable XLAT_SET2_TO_SET1 = xlat_build_forward();

// The inverse, except that F7 and Alt+SysRq are sent with their real codes.
static constexpr XlatTable xlat_build_inverse() {
  XlatTable inverse{};
  for (unsigned int i = 0; i < XLAT_SET2_TO_SET1.size(); ++i) inverse[XLAT_SET2_TO_SET1[i]] = static_cast<uint8_t>(i);
  inverse[SET1_F7] = SET2_F7;
  inverse[SET1_SYSRQ] = SET2_SYSRQ;
  return inverse;
}

constexpr XlatTable XLAT_SET1_TO_SET2 = xlat_build_inverse();

static_assert(XLAT_SET2_TO_SET1[0x1C] == 0x1E && XLAT_SET2_TO_SET1[0x6B] == 0x4B, "A and keypad 4 / cursor left");

// Answers of the keyboard that a set-1 host reads as they are; they are no
// key releases, so emu_kbd_send puts them on the wire unchanged.
constexpr uint8_t XLAT_AS_IS[] = {0xFA, 0xFE, 0xFF, 0xAA, 0xAB, 0xEE, 0xE0, 0xE1};

static bool xlat_as_is(uint8_t byte) {
  for (uint8_t b : XLAT_AS_IS)
    if (b == byte) return true;
  return false;
}

int emu_xlat_to_set1(uint8_t set2, bool* release) {
  if (set2 == XLAT_RELEASE_PREFIX) {
    *release = true;
    return -1;
  }
  uint8_t code = set2;
  if (set2 <= XLAT_CODE_MASK)
    code = XLAT_SET2_TO_SET1[set2];
  else if (set2 == SET2_F7)
    code = SET1_F7;
  else if (set2 == SET2_SYSRQ)
    code = SET1_SYSRQ;
  if (*release) code |= XLAT_RELEASE_BIT;
  *release = false;
  return code;
}

std::vector<uint8_t> emu_xlat_encode(const std::vector<uint8_t>& set1) {
  std::vector<uint8_t> out;
  out.reserve(set1.size() * 2);
  for (uint8_t byte : set1) {
    if (byte & XLAT_RELEASE_BIT) {
      if (xlat_as_is(byte)) {
        out.push_back(byte);
        continue;
      }
      out.push_back(XLAT_RELEASE_PREFIX);
    }
    out.push_back(XLAT_SET1_TO_SET2[byte & XLAT_CODE_MASK]);
  }
  return out;
}

std::vector<uint8_t> emu_xlat_key(unsigned int set1_code, bool down) {
  std::vector<uint8_t> out;
  if ((set1_code >> 8) == XLAT_EXTENDED_PREFIX) out.push_back(XLAT_EXTENDED_PREFIX);
  if (!down) out.push_back(XLAT_RELEASE_PREFIX);
  out.push_back(XLAT_SET1_TO_SET2[set1_code & XLAT_CODE_MASK]);
  return out;
}
