// Fuzz target: getDisplayString over random fields and widths.
//
// Input: one byte chooses the field number (-2 to 41), one byte the width
// (-8 to 247: a full field's text has at most 352 characters, and the widths
// that never cut are covered by the full form below), the rest is written
// into the profile image from the field's offset on (so bytes after the
// field's 32 may be non-zero too).
//
// Properties: nothing is written outside the 512-character text (the
// sanitizer sees every write). Null exactly for a field number outside 1 to
// 39, a negative width or a field whose first byte is 0. Otherwise the full
// form (the same field with a width that never cuts) is a blank and a name
// per named code, "^" before the name of a release, for at most 32 codes (1
// for the delay), and the text is the full form when that has at most
// width + 1 characters; else, for widths from 3, exactly width - 1
// characters: the full form's first width - 3 and "..". Below width 3 a cut
// text is only dots. The image is only read.

#include "profile/edit.h"
#include "profile/keynames.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

constexpr int FUZZ_WIDTH_NEVER_CUTS = 8192;
constexpr size_t FUZZ_TEXT_SIZE = 512;

static bool fuzz_is_name(const std::string& token) {
  const std::string name = !token.empty() && token[0] == '^' ? token.substr(1) : token;
  if (name.empty()) return false;
  for (const auto& known : PCODE2ASCII) {
    if (name == known) return true;
  }
  return false;
}

static std::string fuzz_take(char* text) {
  const std::string s = text ? std::string(text) : std::string();
  delete[] text;
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int k = int(data[0] % 44) - 2;
  const int width = int(data[1]) - 8;
  resetProfile();
  const int pos = getFieldPos(k);
  const size_t room = size_t(PROFILE_SIZE - pos);
  memcpy(profile + pos, data + 2, size - 2 < room ? size - 2 : room);
  unsigned char before[PROFILE_SIZE];
  memcpy(before, profile, sizeof before);

  char* text = getDisplayString(k, width);
  const bool want_null = k < 1 || k > 39 || width < 0 || profile[pos] == 0;
  if ((text == nullptr) != want_null) abort();
  if (!text) return 0;
  if (strnlen(text, FUZZ_TEXT_SIZE) >= FUZZ_TEXT_SIZE) abort();
  const std::string got = fuzz_take(text);
  const std::string full = fuzz_take(getDisplayString(k, FUZZ_WIDTH_NEVER_CUTS));
  if (memcmp(before, profile, sizeof before) != 0) abort();

  size_t tokens = 0;
  for (size_t i = 0; i < full.size();) {
    if (full[i] != ' ') abort();
    const size_t end = std::min(full.find(' ', i + 1), full.size());
    if (!fuzz_is_name(full.substr(i + 1, end - i - 1))) abort();
    ++tokens;
    i = end;
  }
  if (tokens > (k == 39 ? 1u : 32u)) abort();

  if (full.size() <= size_t(width) + 1) {
    if (got != full) abort();
  } else if (width >= 3) {
    if (got.size() != size_t(width) - 1) abort();
    if (got.compare(0, size_t(width) - 3, full, 0, size_t(width) - 3) != 0) abort();
    if (got.compare(size_t(width) - 3, 2, "..") != 0) abort();
  } else if (got.find_first_not_of('.') != std::string::npos) {
    abort();
  }
  return 0;
}
