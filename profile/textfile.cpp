// Profile files of either kind (see profile/textfile.h).
#include "profile/textfile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The one place this module reads a file: at most `limit` bytes of a regular
// file into *content, *more telling whether the file holds more. O_NONBLOCK
// keeps the open of a FIFO from waiting for a writer; it is refused then.
static ProfileFileStatus textfile_read(const char* path, std::size_t limit, std::string* content, bool* more) {
  if (path == nullptr) return PROFILE_CANNOT_OPEN;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return PROFILE_CANNOT_OPEN;
  struct stat st {};
  ProfileFileStatus status = PROFILE_OK;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) status = PROFILE_CANNOT_OPEN;
  content->clear();
  *more = false;
  char buffer[4096];
  while (status == PROFILE_OK) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = PROFILE_CANNOT_OPEN;
    if (n <= 0) break;
    const std::size_t room = limit - content->size();
    content->append(buffer, std::size_t(n) < room ? std::size_t(n) : room);
    if (std::size_t(n) > room) {
      *more = true;
      break;
    }
  }
  ::close(fd);  // only read: nothing can be lost on closing
  return status;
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
