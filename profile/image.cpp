// LRC rule and configuration files (see profile/image.h).
#include "profile/image.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Linux refuses to follow a chain of more than 40 symbolic links (MAXSYMLINKS);
// a save gives up at the same depth, which also ends a loop of links.
constexpr int IMAGE_SYMLINK_LIMIT = 40;

// Temporary names carry the process id and an attempt number; a name left by
// a crashed run with the same id is skipped by O_EXCL, so a handful of
// attempts always finds a free one unless something is wrong with the folder.
constexpr int IMAGE_TEMP_ATTEMPTS = 100;

// A symbolic link's target is at most PATH_MAX - 1 bytes on Linux.
constexpr std::size_t IMAGE_LINK_MAX = 4096;

// Mode of a newly created configuration file before the umask, as fopen("wb")
// would create it.
constexpr mode_t IMAGE_NEW_FILE_MODE = 0666;

// Permission bits (with set-id and sticky) copied from the file being replaced.
constexpr mode_t IMAGE_MODE_BITS = 07777;

unsigned char profileLRC(const unsigned char* image) {
  unsigned char lrc = 0;
  for (int i = PROFILE_LRC_POS + 1; i < PROFILE_SIZE; ++i) {
    lrc ^= image[i];
  }
  return lrc;
}

bool profileLRCValid(const unsigned char* image) {
  return image[PROFILE_LRC_POS] == profileLRC(image);
}

// A descriptor that is closed when it goes out of scope; `close()` reports
// the result of the close itself, which is where a delayed write error shows.
struct ImageFd {
  int fd = -1;
  ImageFd() = default;
  explicit ImageFd(int f) : fd(f) {}
  ImageFd(const ImageFd&) = delete;
  ImageFd& operator=(const ImageFd&) = delete;
  ~ImageFd() {
    if (fd >= 0) ::close(fd);
  }
  bool close() {
    int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

// A temporary file that is removed unless it was moved into place.
struct ImageTempName {
  std::string name;
  ImageTempName() = default;
  ImageTempName(const ImageTempName&) = delete;
  ImageTempName& operator=(const ImageTempName&) = delete;
  ~ImageTempName() {
    if (!name.empty()) ::unlink(name.c_str());
  }
};

static bool image_writeAll(int fd, const unsigned char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

static std::size_t image_readAll(int fd, unsigned char* data, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, data + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

static std::string image_dirOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows `path` through symbolic links to the name that is really written.
// On success `exists` tells whether that name exists and `st` holds its
// status. Fails on a chain that is too long or a name that cannot be looked
// at (a component that is not a folder, a folder that cannot be searched).
static bool image_resolve(std::string& path, struct stat& st, bool& exists) {
  for (int hop = 0;; ++hop) {
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return true;
    }
    if (hop == IMAGE_SYMLINK_LIMIT) return false;
    std::vector<char> target(IMAGE_LINK_MAX);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : image_dirOf(path) + "/" + next;
  }
}

// A name that exists but is not a regular file (a device, a FIFO, a folder) is
// written in place: it is not ours to replace, and there is nothing to keep.
// O_NONBLOCK keeps the open from waiting for a FIFO's reader; it is cleared
// before writing so that a slow reader is waited for rather than cut short.
static ProfileFileStatus image_writeInPlace(const std::string& path, const unsigned char* data, std::size_t size) {
  ImageFd out(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.fd < 0) return PROFILE_CANNOT_CREATE;
  int flags = ::fcntl(out.fd, F_GETFL);
  if (flags < 0 || ::fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return PROFILE_WRITE_INCOMPLETE;
  if (!image_writeAll(out.fd, data, size)) return PROFILE_WRITE_INCOMPLETE;
  return out.close() ? PROFILE_OK : PROFILE_WRITE_INCOMPLETE;
}

// A regular file (or a new name) gets the new image in a temporary file in the
// same folder, flushed to disk, then renamed over it: the rename either puts
// the whole new file in place or leaves the old one untouched.
static ProfileFileStatus image_writeReplacing(const std::string& path, const struct stat* old,
                                              const unsigned char* data, std::size_t size) {
  if (old != nullptr) {
    // The file must be writable to us, as it would be for an update in place;
    // a write-protected file is not swapped behind its owner's back.
    ImageFd probe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (probe.fd < 0) return PROFILE_CANNOT_CREATE;
  }

  const std::string dir = image_dirOf(path);
  ImageTempName temp;
  ImageFd out;
  for (int attempt = 0; attempt < IMAGE_TEMP_ATTEMPTS && out.fd < 0; ++attempt) {
    std::string name = dir + "/.profile-save-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    out.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, IMAGE_NEW_FILE_MODE);
    if (out.fd >= 0) {
      temp.name = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (out.fd < 0) return PROFILE_CANNOT_CREATE;

  if (old != nullptr) {
    // Keep the replaced file's owner and permissions. Only a privileged user
    // can give a file away; otherwise the new file is simply ours.
    if (::fchown(out.fd, old->st_uid, old->st_gid) != 0) {
      // not privileged: the file stays ours
    }
    if (::fchmod(out.fd, old->st_mode & IMAGE_MODE_BITS) != 0) {
      // keeps the mode it was created with
    }
  }

  if (!image_writeAll(out.fd, data, size)) return PROFILE_WRITE_INCOMPLETE;
  if (::fsync(out.fd) != 0) return PROFILE_WRITE_INCOMPLETE;
  if (!out.close()) return PROFILE_WRITE_INCOMPLETE;
  if (::rename(temp.name.c_str(), path.c_str()) != 0) return PROFILE_WRITE_INCOMPLETE;
  temp.name.clear();

  // Make the rename itself durable. The new file is complete and in place
  // whatever this gives, so its result does not change the outcome.
  ImageFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0 && ::fsync(folder.fd) != 0) {
    // the file is in place; only its survival of a power cut is less sure
  }
  return PROFILE_OK;
}

ProfileFileStatus writeWholeFile(const char* path, const unsigned char* data, std::size_t size) {
  if (path == nullptr || path[0] == '\0' || data == nullptr) return PROFILE_CANNOT_CREATE;
  std::string target = path;
  struct stat st {};
  bool exists = false;
  if (!image_resolve(target, st, exists)) return PROFILE_CANNOT_CREATE;
  if (!exists) return image_writeReplacing(target, nullptr, data, size);
  if (S_ISREG(st.st_mode)) return image_writeReplacing(target, &st, data, size);
  return image_writeInPlace(target, data, size);
}

ProfileFileStatus writeProfileFile(const char* path, unsigned char* image) {
  if (path == nullptr || path[0] == '\0' || image == nullptr) return PROFILE_CANNOT_CREATE;
  image[PROFILE_LRC_POS] = profileLRC(image);
  return writeWholeFile(path, image, PROFILE_SIZE);
}

ProfileFileStatus readProfileFile(const char* path, unsigned char* image) {
  if (path == nullptr || image == nullptr) return PROFILE_CANNOT_OPEN;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  ImageFd in(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.fd < 0) return PROFILE_CANNOT_OPEN;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return PROFILE_CANNOT_OPEN;

  std::array<unsigned char, PROFILE_SIZE> buffer{};
  if (image_readAll(in.fd, buffer.data(), buffer.size()) < buffer.size()) return PROFILE_TOO_SHORT;
  if (!profileLRCValid(buffer.data())) return PROFILE_BAD_LRC;
  std::memcpy(image, buffer.data(), buffer.size());
  return PROFILE_OK;
}
