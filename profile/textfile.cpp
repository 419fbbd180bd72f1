// Profile files of either kind (see profile/textfile.h).
#include "profile/textfile.h"

#include "profile/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// A text editor may save a text profile with a byte-order mark in front.
// UTF-8's is only a mark: the text after it is read. UTF-16's (either byte
// order) stand for another encoding, which the text form is not: such a
// file is refused with a message that names its mark.
static const unsigned char TEXTFILE_UTF8_MARK[] = {0xEF, 0xBB, 0xBF};
struct TextfileWideMark {
  unsigned char bytes[2];
  const char* name;
  int low;  // 0: the character's byte comes first (little-endian), 1: second
};
static const TextfileWideMark TEXTFILE_WIDE_MARKS[] = {
    {{0xFF, 0xFE}, "FF FE (UTF-16, little-endian)", 0},
    {{0xFE, 0xFF}, "FE FF (UTF-16, big-endian)", 1},
};
constexpr std::size_t TEXTFILE_WIDE_MARK_SIZE = 2;

// The length of a UTF-8 mark at the start of data (0 without one).
static std::size_t textfile_utf8_mark(const unsigned char* data, std::size_t size) {
  const std::size_t n = sizeof TEXTFILE_UTF8_MARK;
  return size >= n && std::memcmp(data, TEXTFILE_UTF8_MARK, n) == 0 ? n : 0;
}

// The UTF-16 mark that begins data and is followed by the signature in
// UTF-16, as far as data goes; null when none.
static const TextfileWideMark* textfile_wide_text(const unsigned char* data, std::size_t size) {
  if (size < TEXTFILE_WIDE_MARK_SIZE) return nullptr;
  for (const TextfileWideMark& m : TEXTFILE_WIDE_MARKS) {
    if (std::memcmp(data, m.bytes, TEXTFILE_WIDE_MARK_SIZE) != 0) continue;
    // The signature's characters, each a byte and a zero in the mark's order.
    std::string narrow;
    for (std::size_t i = TEXTFILE_WIDE_MARK_SIZE; i + 1 < size && narrow.size() < std::strlen(PROFILE_TEXT_SIGNATURE);
         i += 2) {
      if (data[i + 1 - m.low] != 0) return nullptr;
      narrow += char(data[i + m.low]);
    }
    const auto* text = reinterpret_cast<const unsigned char*>(narrow.data());
    return mayBeProfileText(text, narrow.size()) ? &m : nullptr;
  }
  return nullptr;
}

// Whether the first `size` bytes read of a file still leave it open that it
// is a text profile, with or without a mark.
static bool textfile_may_be_text(const unsigned char* data, std::size_t size) {
  const std::size_t mark = std::min(size, sizeof TEXTFILE_UTF8_MARK);
  if (std::memcmp(data, TEXTFILE_UTF8_MARK, mark) == 0) {
    return size <= mark || mayBeProfileText(data + mark, size - mark);
  }
  if (size == 1 && (data[0] == TEXTFILE_WIDE_MARKS[0].bytes[0] || data[0] == TEXTFILE_WIDE_MARKS[1].bytes[0])) {
    return true;
  }
  return textfile_wide_text(data, size) != nullptr || mayBeProfileText(data, size);
}

// How much of a file readAnyProfile needs: a configuration file only its
// 1280 bytes, so that a writer that keeps a pipe open after sending one is
// not waited for; a text profile all of it, and one byte past the bound
// tells that it is too long.
static std::size_t textfile_enough(const unsigned char* data, std::size_t size) {
  return size == 0 || textfile_may_be_text(data, size) ? PROFILE_TEXT_MAX_BYTES + 1 : std::size_t(PROFILE_SIZE);
}

// Exactly the 1280 bytes of an image with a correct LRC: a configuration
// file whatever its first bytes look like (an image may begin with the
// bytes of the text form's signature line).
static bool textfile_whole_image(const unsigned char* data, std::size_t size) {
  return size == std::size_t(PROFILE_SIZE) && profileLRCValid(data);
}

// A file whose content is `data`, `size` bytes in all of which the first
// `got` were read, is a text profile: in UTF-8 or ASCII, or (*wide set) in
// UTF-16, which is refused.
static bool textfile_is_text(const unsigned char* data, std::size_t got, std::size_t size,
                             const TextfileWideMark** wide) {
  const std::size_t mark = textfile_utf8_mark(data, got);
  *wide = textfile_wide_text(data, got);
  if (got == size && textfile_whole_image(data, size)) return false;
  return *wide || isProfileText(data + mark, got - mark);
}

ProfileFileStatus readAnyProfile(const char* path, unsigned char* image, ProfileTextError* error,
                                 ProfileInputKind* kind) {
  std::vector<unsigned char> data;
  if (readInputBytes(path, PROFILE_TEXT_MAX_BYTES + 1, &data, textfile_enough) != INPUT_OK) return PROFILE_CANNOT_OPEN;
  ProfileTextError ignored;
  if (!error) error = &ignored;
  const std::size_t mark = textfile_utf8_mark(data.data(), data.size());
  const TextfileWideMark* wide = nullptr;
  const bool text = textfile_is_text(data.data(), data.size(), data.size(), &wide);
  if (kind) *kind = text ? PROFILE_INPUT_TEXT : PROFILE_INPUT_CONFIGURATION;
  if (!text) return profileFromBytes(data.data(), data.size(), image);
  if (wide) {
    *error = ProfileTextError{0, 0,
                              std::string("the file begins with the byte-order mark ") + wide->name +
                                  ": a text profile is read in UTF-8 or ASCII; save it in one of those"};
    return PROFILE_BAD_TEXT;
  }
  if (data.size() > PROFILE_TEXT_MAX_BYTES) {
    *error =
        ProfileTextError{0, 0, "a text profile holds at most " + std::to_string(PROFILE_TEXT_MAX_BYTES) + " bytes"};
    return PROFILE_BAD_TEXT;
  }
  const std::string content(data.begin() + long(mark), data.end());
  return profileFromText(content, image, error) ? PROFILE_OK : PROFILE_BAD_TEXT;
}

ProfileFileStatus writeProfileText(const char* path, const unsigned char* image) {
  std::string text = profileText(image);
  // A text of exactly 1280 bytes whose first byte is the exclusive-or of the
  // others would read as a configuration file; a blank line more keeps it
  // a text profile (one in 256 of the texts that come out at that length).
  if (text.size() == std::size_t(PROFILE_SIZE) && profileLRCValid(reinterpret_cast<const unsigned char*>(text.data())))
    text += "\n";
  return writeWholeFile(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Enough of a file's start to hold the signature line's fixed part, in
// UTF-16 with its mark too; all of a file that may be an image.
constexpr std::size_t TEXTFILE_KIND_PROBE_BYTES = 128;

bool isProfileTextFile(const char* path) {
  // Not blocking: a FIFO is opened without waiting for a writer, and then
  // left unread (a read would take a writer's data).
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[PROFILE_SIZE];
  std::size_t got = 0, size = 0;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size = std::size_t(st.st_size);
    const std::size_t want = size == std::size_t(PROFILE_SIZE) ? size : std::min(size, TEXTFILE_KIND_PROBE_BYTES);
    while (got < want) {
      const ssize_t n = read(fd, head + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
  }
  (void)close(fd);  // read-only: nothing to lose
  const TextfileWideMark* wide = nullptr;
  return got > 0 && textfile_is_text(head, got, size, &wide);
}
