// Fuzz target: reading a configuration file.
//
// Property: readConfigurationFile never crashes and never reads or writes outside
// its buffers, whatever the file holds. It answers PROFILE_TOO_SHORT for a
// file of fewer than 1280 bytes, PROFILE_BAD_LRC when byte 0 of the first
// 1280 differs from the exclusive-or of bytes 1 to 1279, and PROFILE_OK
// otherwise (bytes after the 1280th are ignored). The caller's image changes
// only on PROFILE_OK, and then equals the file's first 1280 bytes.

#include "profile/image.h"
#include "tests/support/fixtures.h"

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string fuzz_path;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/fuzz-profile-XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) abort();
  close(fd);
  fuzz_path = templ;
  atexit([] { unlink(fuzz_path.c_str()); });
  return 0;
}

static void fuzz_write_file(const uint8_t* data, size_t size) {
  FILE* f = fopen(fuzz_path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(data, size);
  unsigned char image[PROFILE_SIZE];
  unsigned char before[PROFILE_SIZE];
  for (int i = 0; i < PROFILE_SIZE; ++i) image[i] = static_cast<unsigned char>(0xA5 ^ i);
  memcpy(before, image, sizeof image);

  const ProfileFileStatus status = readConfigurationFile(fuzz_path.c_str(), image);

  ProfileFileStatus expected = PROFILE_OK;
  if (size < size_t(PROFILE_SIZE)) {
    expected = PROFILE_TOO_SHORT;
  } else {
    if (image_lrc(data, PROFILE_SIZE) != data[0]) expected = PROFILE_BAD_LRC;
  }
  if (status != expected) abort();
  if (status == PROFILE_OK) {
    if (memcmp(image, data, PROFILE_SIZE) != 0) abort();
  } else if (memcmp(image, before, PROFILE_SIZE) != 0) {
    abort();
  }
  return 0;
}
