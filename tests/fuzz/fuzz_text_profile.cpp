// Fuzz target: the text form of a profile (profileFromText, profileText).
//
// Input: the first byte chooses what the rest is. Even: a text to parse.
// Odd: the bytes of an image (zero-filled or cut to 1280, its LRC set).
//
// Properties: parsing never crashes and reads only the text it is given. A
// refused text leaves the image untouched and names a line that exists, a
// column from 1 and what was expected, in printable ASCII only. An accepted
// text gives an image with a correct LRC whose text form reads back to the
// same image; so does every image with a correct LRC.

#include "profile/textform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static void fuzz_round_trip(const unsigned char* image) {
  unsigned char back[PROFILE_SIZE];
  ProfileTextError error;
  if (!profileFromText(profileText(image), back, &error)) abort();
  if (std::memcmp(back, image, PROFILE_SIZE) != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    unsigned char image[PROFILE_SIZE] = {};
    std::memcpy(image, data + 1, size - 1 < size_t(PROFILE_SIZE) ? size - 1 : size_t(PROFILE_SIZE));
    image[0] = profileLRC(image);
    fuzz_round_trip(image);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  unsigned char image[PROFILE_SIZE];
  std::memset(image, 0xA5, sizeof image);
  ProfileTextError error;
  if (profileFromText(text, image, &error)) {
    if (!profileLRCValid(image)) abort();
    fuzz_round_trip(image);
    return 0;
  }
  for (unsigned char b : image) {
    if (b != 0xA5) abort();
  }
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (error.line < 1 || size_t(error.line) > lines || error.column < 1 || error.message.empty()) abort();
  for (unsigned char c : error.message) {
    if (c < 0x20 || c >= 0x7F) abort();
  }
  return 0;
}
