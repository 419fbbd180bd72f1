// Profile files of either kind (see profile/textfile.h).
#include "profile/textfile.h"

#include "profile/input.h"

#include <cstring>
#include <string>
#include <vector>

// The one place this module reads a file, through the reader every input
// goes through (it never blocks, waits for a pipe a bounded time): at most
// `limit` bytes into *content, *more telling whether the file holds more.
// A configuration file is read only as far as its 1280 bytes, so a writer
// that keeps a pipe open after sending one is not waited for; a text profile
// is read to its end.
static std::size_t textfile_enough(const unsigned char* data, std::size_t size) {
  return mayBeProfileText(data, size) ? PROFILE_TEXT_MAX_BYTES + 1 : std::size_t(PROFILE_SIZE);
}

static ProfileFileStatus textfile_read(const char* path, std::size_t limit, std::string* content, bool* more) {
  std::vector<unsigned char> data;
  if (readInputFile(path, limit + 1, &data, textfile_enough) != INPUT_OK) return PROFILE_CANNOT_OPEN;
  *more = data.size() > limit;
  if (*more) data.resize(limit);
  content->assign(data.begin(), data.end());
  return PROFILE_OK;
}

ProfileFileStatus readProfileInput(const char* path, unsigned char* image, ProfileTextError* error,
                                   ProfileInputKind* kind) {
  std::string content;
  bool more = false;
  const ProfileFileStatus read = textfile_read(path, PROFILE_TEXT_MAX_BYTES, &content, &more);
  if (read != PROFILE_OK) return read;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  const bool text = isProfileText(bytes, content.size());
  if (kind) *kind = text ? PROFILE_INPUT_TEXT : PROFILE_INPUT_CONFIGURATION;

  if (!text) {
    // Bytes after the 1280th are ignored, as in readProfileFile.
    if (content.size() < std::size_t(PROFILE_SIZE)) return PROFILE_TOO_SHORT;
    if (!profileLRCValid(bytes)) return PROFILE_BAD_LRC;
    std::memcpy(image, bytes, PROFILE_SIZE);
    return PROFILE_OK;
  }
  if (more) {
    if (error)
      *error =
          ProfileTextError{0, 0, "a text profile holds at most " + std::to_string(PROFILE_TEXT_MAX_BYTES) + " bytes"};
    return PROFILE_BAD_TEXT;
  }
  ProfileTextError ignored;
  return profileFromText(content, image, error ? error : &ignored) ? PROFILE_OK : PROFILE_BAD_TEXT;
}

ProfileFileStatus writeProfileText(const char* path, const unsigned char* image) {
  const std::string text = profileText(image);
  return writeWholeFile(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
