// Profile files of either kind (see profile/textfile.h).
#include "profile/textfile.h"

#include "profile/input.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// How much of a file readProfileInput needs: a configuration file only its
// 1280 bytes, so that a writer that keeps a pipe open after sending one is
// not waited for; a text profile all of it, and one byte past the bound
// tells that it is too long.
static std::size_t textfile_enough(const unsigned char* data, std::size_t size) {
  return mayBeProfileText(data, size) ? PROFILE_TEXT_MAX_BYTES + 1 : std::size_t(PROFILE_SIZE);
}

ProfileFileStatus readProfileInput(const char* path, unsigned char* image, ProfileTextError* error,
                                   ProfileInputKind* kind) {
  std::vector<unsigned char> data;
  if (readInputFile(path, PROFILE_TEXT_MAX_BYTES + 1, &data, textfile_enough) != INPUT_OK) return PROFILE_CANNOT_OPEN;
  const bool text = isProfileText(data.data(), data.size());
  if (kind) *kind = text ? PROFILE_INPUT_TEXT : PROFILE_INPUT_CONFIGURATION;
  if (!text) return profileFromBytes(data.data(), data.size(), image);
  if (data.size() > PROFILE_TEXT_MAX_BYTES) {
    if (error)
      *error =
          ProfileTextError{0, 0, "a text profile holds at most " + std::to_string(PROFILE_TEXT_MAX_BYTES) + " bytes"};
    return PROFILE_BAD_TEXT;
  }
  ProfileTextError ignored;
  const std::string content(data.begin(), data.end());
  return profileFromText(content, image, error ? error : &ignored) ? PROFILE_OK : PROFILE_BAD_TEXT;
}

ProfileFileStatus writeProfileText(const char* path, const unsigned char* image) {
  const std::string text = profileText(image);
  return writeWholeFile(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Enough of a file's start to hold the signature line's fixed part.
constexpr std::size_t TEXTFILE_KIND_PROBE_BYTES = 64;

bool isProfileTextFile(const char* path) {
  // Not blocking: a FIFO is opened without waiting for a writer, and then
  // left unread (a read would take a writer's data).
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[TEXTFILE_KIND_PROBE_BYTES];
  ssize_t n = -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do
      n = read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
  }
  (void)close(fd); // read-only: nothing to lose
  return n > 0 && isProfileText(head, std::size_t(n));
}
