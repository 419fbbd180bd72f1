// LRC rule and configuration files (see profile/image.h).
#include "profile/image.h"

#include "profile/input.h"

#include <cstring>
#include <vector>

// Guards the profile image on its way to and from files and decides which PF keys may be paired.
// Saving stores the checksum in the image before the bytes go to the output layer; loading copies
// into the caller's buffer only after the length and checksum tests pass. The pairing functions
// build on one another, from the legal-pair test to a partner confirmed by both flags.
unsigned char profileLRC(const unsigned char* image) {
  unsigned char lrc = 0;
  for (int i = PROFILE_LRC_POS + 1; i < PROFILE_SIZE; ++i) {
    lrc ^= image[i];
  }
  return lrc;
}

bool profileLRCValid(const unsigned char* image) { return image[PROFILE_LRC_POS] == profileLRC(image); }

bool profileLegalPair(int a, int b) {
  const int low = a < b ? a : b;
  const int high = a < b ? b : a;
  if (low < 1 || high > PROFILE_PF_KEYS) return false;
  // PF15 and PF16 pass, but PF16 and PF17 are refused because low is 16; equal keys differ by 0
  // and fail both tests.
  if (high - low == 1) return low != PROFILE_PF_ROW;
  return high - low == PROFILE_PF_ROW;
}

int profileFlagPartner(int k, unsigned char flag) {
  int m = 0;
  switch (flag) {
    case PROFILE_GROUP_NEXT: m = k + 1; break;
    case PROFILE_GROUP_PREV: m = k - 1; break;
    case PROFILE_GROUP_DOWN: m = k + PROFILE_PF_ROW; break;
    case PROFILE_GROUP_UP: m = k - PROFILE_PF_ROW; break;
    default: return 0;
  }
  // Drops results off the grid: PREV on PF1 gives 0, and NEXT on PF16 gives 17 in the other row.
  return profileLegalPair(k, m) ? m : 0;
}

unsigned char profileFlagFor(int k, int m) {
  if (m == k + 1) return PROFILE_GROUP_NEXT;
  if (m == k - 1) return PROFILE_GROUP_PREV;
  return m > k ? PROFILE_GROUP_DOWN : PROFILE_GROUP_UP;
}

int profilePartner(const unsigned char* image, int k) {
  if (k < 1 || k > PROFILE_PF_KEYS) return 0;
  const int m = profileFlagPartner(k, image[PROFILE_FLAG_BASE + k]);
  // If PF3 holds NEXT, m is 4, and PF4 must hold PREV to lead back to 3.
  return m != 0 && profileFlagPartner(m, image[PROFILE_FLAG_BASE + m]) == k ? m : 0;
}

ProfileFileStatus writeWholeFile(const char* path, const unsigned char* data, std::size_t size, OutputReport* report) {
  switch (writeOutputFile(path, data, size, report)) {
    case OUTPUT_OK: return PROFILE_OK;
    case OUTPUT_CANNOT_CREATE: return PROFILE_CANNOT_CREATE;
    case OUTPUT_WRITE_FAILED: break;
  }
  return PROFILE_WRITE_INCOMPLETE;
}

ProfileFileStatus writeProfileFile(const char* path, unsigned char* image, OutputReport* report) {
  if (path == nullptr || path[0] == '\0' || image == nullptr) return PROFILE_CANNOT_CREATE;
  // Changes the caller's image even when the write then fails.
  image[PROFILE_LRC_POS] = profileLRC(image);
  return writeWholeFile(path, image, PROFILE_SIZE, report);
}

ProfileFileStatus readConfigurationFile(const char* path, unsigned char* image) {
  if (image == nullptr) return PROFILE_CANNOT_OPEN;
  // Only the first 1280 bytes are read; whatever follows is ignored.
  std::vector<unsigned char> file;
  // A short file still reads as INPUT_OK; profileFromBytes rejects it by size.
  if (readInputBytes(path, PROFILE_SIZE, &file) != INPUT_OK) return PROFILE_CANNOT_OPEN;
  return profileFromBytes(file.data(), file.size(), image);
}

ProfileFileStatus profileFromBytes(const unsigned char* data, std::size_t size, unsigned char* image) {
  // Must come first, since the LRC check reads all 1280 bytes.
  if (size < std::size_t(PROFILE_SIZE)) return PROFILE_TOO_SHORT;
  if (!profileLRCValid(data)) return PROFILE_BAD_LRC;
  std::memcpy(image, data, PROFILE_SIZE);
  return PROFILE_OK;
}
