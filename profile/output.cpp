// Saving files without losing the old one (see profile/output.h).
#include "profile/output.h"

#include "profile/descriptor.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Mode of a new file before the umask, as fopen("wb") creates it.
constexpr mode_t OUTPUT_NEW_FILE_MODE = 0666;
// Permission bits (with set-id and sticky) a replacement takes from the file
// it replaces.
constexpr mode_t OUTPUT_MODE_BITS = 07777;
// Temporary names end in 64 random bits: a name that is taken was made in
// advance or by a rare chance, and a few more tries pass either. A folder in
// which every try fails has something else wrong with it.
constexpr int OUTPUT_TEMP_ATTEMPTS = 16;
constexpr char OUTPUT_TEMP_PREFIX[] = ".profile-save-";
constexpr int OUTPUT_RANDOM_BYTES = 8;
// st_blocks counts 512-byte units on every Linux file system.
constexpr unsigned long long OUTPUT_STAT_BLOCK_BYTES = 512;

// The temporary file of the save in progress. Changed only while every
// signal is blocked, so a handler finds either no name or a whole one.
static char output_temp_name[PATH_MAX];
static volatile sig_atomic_t output_temp_registered = 0;

void outputRemoveTemporary() {
  if (!output_temp_registered) return;
  const int saved = errno;
  (void)::unlink(output_temp_name);
  output_temp_registered = 0;
  errno = saved;
}

// Blocks every signal while it lives: creating, renaming and removing the
// temporary file each happen together with its registration.
struct OutputSignalsHeld {
  sigset_t old{};
  OutputSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    (void)sigprocmask(SIG_BLOCK, &all, &old);  // cannot fail with valid arguments
  }
  OutputSignalsHeld(const OutputSignalsHeld&) = delete;
  OutputSignalsHeld& operator=(const OutputSignalsHeld&) = delete;
  ~OutputSignalsHeld() { (void)sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The registered temporary file is removed when this goes out of scope,
// unless it was renamed into place.
struct OutputTemporary {
  OutputTemporary() = default;
  OutputTemporary(const OutputTemporary&) = delete;
  OutputTemporary& operator=(const OutputTemporary&) = delete;
  ~OutputTemporary() {
    OutputSignalsHeld held;
    outputRemoveTemporary();
  }
};

static OutputStatus output_failed(OutputReport* report, const char* step, OutputStatus status) {
  report->step = step;
  report->error = errno;
  return status;
}

// Writes all of `data`; *written counts what reached the file.
static bool output_write_all(int fd, const unsigned char* data, std::size_t size, std::size_t* written) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = ::write(fd, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    *written += std::size_t(n);
  }
  return true;
}

static std::string output_dir_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reasons the folder or the file gives for refusing a replacement, where a
// write in place may still be allowed: no right to add or rename names
// (a read-only folder, a sticky folder), a file that is a mount point.
static bool output_replacement_refused(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == EBUSY || err == EXDEV;
}

static std::string output_random_suffix(int attempt) {
  unsigned char bits[OUTPUT_RANDOM_BYTES] = {};
  if (getrandom(bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
    // Only early in boot is the pool not ready; the time to the nanosecond
    // is as unknown to whoever made names in advance.
    timespec ts{};
    (void)clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long mix = (static_cast<unsigned long long>(ts.tv_nsec) << 24) ^
                                   static_cast<unsigned long long>(ts.tv_sec) ^
                                   (static_cast<unsigned long long>(::getpid()) << 44) ^ unsigned(attempt);
    std::memcpy(bits, &mix, sizeof bits);
  }
  static const char HEX[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : bits) {
    suffix += HEX[b >> 4];
    suffix += HEX[b & 0x0F];
  }
  return suffix;
}

// Creates a new temporary file in `dir` and registers it; -1 with errno set
// when none could be made.
static int output_create_temporary(const std::string& dir) {
  for (int attempt = 0; attempt < OUTPUT_TEMP_ATTEMPTS; ++attempt) {
    const std::string name = dir + "/" + OUTPUT_TEMP_PREFIX + output_random_suffix(attempt);
    if (name.size() >= sizeof output_temp_name) {
      errno = ENAMETOOLONG;
      return -1;
    }
    OutputSignalsHeld held;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, OUTPUT_NEW_FILE_MODE);
    if (fd >= 0) {
      std::memcpy(output_temp_name, name.c_str(), name.size() + 1);
      output_temp_registered = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

static bool output_rename_temporary(const std::string& to) {
  OutputSignalsHeld held;
  if (::rename(output_temp_name, to.c_str()) != 0) return false;
  output_temp_registered = 0;
  return true;
}

// Gives the new file the owner, group and permissions of the one it
// replaces. Only a privileged user can give a file away; false when that is
// needed and not allowed (the file is then written in place instead).
static bool output_take_owner_and_mode(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  return ::fchmod(fd, old.st_mode & OUTPUT_MODE_BITS) == 0;
}

// The name of the regular file open on `fd` as the kernel records it; ""
// when it cannot be told or no longer names that very file.
static std::string output_name_of(int fd, const struct stat& st) {
  char self[64];
  (void)snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  std::vector<char> buf(PATH_MAX);
  const ssize_t n = ::readlink(self, buf.data(), buf.size());
  if (n <= 0 || std::size_t(n) >= buf.size() || buf[0] != '/') return "";
  const std::string name(buf.data(), std::size_t(n));
  struct stat now {};
  if (::lstat(name.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return "";
  return name;
}

// Replaces `name`, a regular file described by `old` (null: a new name), by
// a temporary file flushed and renamed over it: the rename either puts the
// whole new file in place or leaves the old one untouched. Sets *in_place,
// having touched nothing, when the folder or the file refuses a replacement
// that a write in place may get round. With `lock_fd`, the temporary file is
// locked before it takes the name and *lock_fd becomes its descriptor.
static OutputStatus output_replace(const std::string& name, const struct stat* old, const unsigned char* data,
                                   std::size_t size, OutputReport* report, bool* in_place, int* lock_fd) {
  *in_place = false;
  const std::string dir = output_dir_of(name);
  OutputTemporary temporary;
  ProfileFd temp(output_create_temporary(dir));
  if (temp.fd < 0) {
    if (old == nullptr) return output_failed(report, "create", OUTPUT_CANNOT_CREATE);
    *in_place = output_replacement_refused(errno);
    return output_failed(report, "create temporary file", OUTPUT_WRITE_FAILED);
  }
  // A descriptor of its own, so that the lock outlives the close below. The
  // file is new and nobody else's yet: the lock is had at once.
  ProfileFd locked(lock_fd ? ::fcntl(temp.fd, F_DUPFD_CLOEXEC, 0) : -1);
  if (lock_fd && (locked.fd < 0 || ::flock(locked.fd, LOCK_EX | LOCK_NB) != 0))
    return output_failed(report, "lock temporary file", OUTPUT_WRITE_FAILED);
  if (old != nullptr && !output_take_owner_and_mode(temp.fd, *old)) {
    *in_place = true;
    return output_failed(report, "keep owner and permissions", OUTPUT_WRITE_FAILED);
  }
  std::size_t written = 0;
  if (!output_write_all(temp.fd, data, size, &written))
    return output_failed(report, "write temporary file", OUTPUT_WRITE_FAILED);
  if (::fsync(temp.fd) != 0) return output_failed(report, "flush temporary file", OUTPUT_WRITE_FAILED);
  if (!temp.close()) return output_failed(report, "close temporary file", OUTPUT_WRITE_FAILED);
  if (!output_rename_temporary(name)) {
    *in_place = old != nullptr && output_replacement_refused(errno);
    return output_failed(report, "rename", OUTPUT_WRITE_FAILED);
  }
  if (lock_fd) *lock_fd = locked.release();
  // Make the rename itself durable. The new file is complete and in place
  // whatever this gives, so its result does not change the outcome.
  ProfileFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0 && ::fsync(folder.fd) != 0) {
    // the file is in place; only its survival of a power cut is less sure
  }
  return OUTPUT_OK;
}

// What would cut a write in place of `size` bytes into the regular file
// open on `fd` short, checked before its first byte: the step that refuses
// (errno set), or null when nothing does. Room is reserved (fallocate) so
// that a full disk shows here; where the file system cannot reserve, its
// free room is looked at instead. A reservation does not see the file-size
// limit when the file keeps its size, so the limit is looked at too. A
// read-only file system needs no check: it refused the opening for writing.
static const char* output_in_place_refusal(int fd, const struct stat& st, std::size_t size) {
  struct statvfs fs {};
  const bool known = ::fstatvfs(fd, &fs) == 0;
  if (size > 0 && ::fallocate(fd, 0, 0, off_t(size)) != 0) {
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return "reserve space";
    // Room the file does not have yet, against what this user may still
    // take (root may use the blocks kept back for it). A file system that
    // gives no size (f_blocks 0: an unlimited tmpfs, /proc) tells nothing.
    const unsigned long long have = static_cast<unsigned long long>(st.st_blocks) * OUTPUT_STAT_BLOCK_BYTES;
    const unsigned long long need = size > have ? size - have : 0;
    const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (known && need > 0 && fs.f_blocks > 0 && fs.f_frsize > 0 && blocks < (need + fs.f_frsize - 1) / fs.f_frsize) {
      errno = ENOSPC;
      return "check free space";
    }
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    errno = EFBIG;
    return "check file-size limit";
  }
  return nullptr;
}

// Writes `data` over the file open on `out` from its first byte. A regular
// file is first checked for what would cut the write short, with its room
// reserved, so that a full disk shows before any of the old content is
// touched, and is then cut to the new length and flushed.
static OutputStatus output_write_in_place(ProfileFd& out, const struct stat& st, const unsigned char* data,
                                          std::size_t size, OutputReport* report) {
  report->in_place = true;
  // O_NONBLOCK kept the open from waiting for a FIFO's reader; a slow
  // reader is waited for rather than cut short.
  const int flags = ::fcntl(out.fd, F_GETFL);
  if (flags < 0 || ::fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return output_failed(report, "open", OUTPUT_WRITE_FAILED);
  const bool regular = S_ISREG(st.st_mode);
  if (regular) {
    if (const char* refused = output_in_place_refusal(out.fd, st, size))
      return output_failed(report, refused, OUTPUT_WRITE_FAILED);
  }
  std::size_t written = 0;
  const bool whole = output_write_all(out.fd, data, size, &written);
  if (written > 0) report->old_intact = false;
  if (!whole) return output_failed(report, "write in place", OUTPUT_WRITE_FAILED);
  if (regular) {
    if (::ftruncate(out.fd, off_t(size)) != 0) return output_failed(report, "cut to length", OUTPUT_WRITE_FAILED);
    if (::fsync(out.fd) != 0) return output_failed(report, "flush", OUTPUT_WRITE_FAILED);
  }
  if (!out.close()) return output_failed(report, "close", OUTPUT_WRITE_FAILED);
  return OUTPUT_OK;
}

OutputStatus writeOutputFile(const char* path, const unsigned char* data, std::size_t size, OutputReport* report,
                             int* lock_fd) {
  OutputReport unused;
  if (report == nullptr) report = &unused;
  *report = OutputReport{};
  if (path == nullptr || path[0] == '\0' || (data == nullptr && size > 0)) {
    errno = EINVAL;
    return output_failed(report, "open", OUTPUT_CANNOT_CREATE);
  }
  bool in_place = false;
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    if (errno != ENOENT) return output_failed(report, "open", OUTPUT_CANNOT_CREATE);
    return output_replace(path, nullptr, data, size, report, &in_place, lock_fd);
  }
  // Opened as fopen("wb") opens it, only without O_TRUNC. On a name that
  // exists O_CREAT does nothing but bring in the kernel's checks on files in
  // sticky folders; O_NOFOLLOW keeps a name that has just become a link from
  // being followed unseen. A link is followed by the kernel, with its own
  // checks, and without O_CREAT, so one that points nowhere creates nothing.
  const bool link = S_ISLNK(st.st_mode);
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_CREAT | O_NOFOLLOW);
  ProfileFd out(::open(path, flags, OUTPUT_NEW_FILE_MODE));
  if (out.fd < 0 || ::fstat(out.fd, &st) != 0) return output_failed(report, "open", OUTPUT_CANNOT_CREATE);
  // A file with other names keeps them all: only a write in place reaches
  // every name.
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    const std::string name = link ? output_name_of(out.fd, st) : std::string(path);
    if (!name.empty()) {
      const OutputStatus replaced = output_replace(name, &st, data, size, report, &in_place, lock_fd);
      if (!in_place) return replaced;
      *report = OutputReport{};
    }
  }
  return output_write_in_place(out, st, data, size, report);
}
