// The link's wire log: the file it goes to, and its lines.

#include "link/trace.h"

#include "link/link_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Device numbers of the terminals a log may go to, as the kernel assigns
// them for good: the virtual consoles /dev/tty1../dev/tty63
// under the tty major (its minors from 64 on are serial lines, which may
// lead to a printer or a display rather than a person, and are refused),
// /dev/tty and /dev/console under the auxiliary tty major, and the
// pseudo-terminals of terminal windows and ssh sessions (/dev/pts/N), whose
// slaves have majors 136 to 143. /dev/null takes a log too.
constexpr unsigned int TRACE_TTY_MAJOR = 4;
constexpr unsigned int TRACE_VT_FIRST_MINOR = 1;
constexpr unsigned int TRACE_VT_LAST_MINOR = 63;
constexpr unsigned int TRACE_TTYAUX_MAJOR = 5;
constexpr unsigned int TRACE_DEV_TTY_MINOR = 0;
constexpr unsigned int TRACE_CONSOLE_MINOR = 1;
constexpr unsigned int TRACE_PTS_FIRST_MAJOR = 136;
constexpr unsigned int TRACE_PTS_LAST_MAJOR = 143;
constexpr unsigned int TRACE_MEM_MAJOR = 1;
constexpr unsigned int TRACE_NULL_MINOR = 3;
// A log file is readable by whoever may read the folder it is in.
constexpr mode_t TRACE_FILE_MODE = 0644;
// "> xx\n"
constexpr size_t TRACE_LINE_BYTES = 5;

static std::atomic<int> trace_fd{-1};
static std::string trace_path;
// The error of the write that ended the log (0: none); set in a signal
// handler too, so a plain flag-sized value.
static volatile int trace_write_error = 0;

static bool trace_is_terminal(dev_t rdev) {
  const unsigned int maj = major(rdev), min = minor(rdev);
  if (maj == TRACE_TTY_MAJOR) return min >= TRACE_VT_FIRST_MINOR && min <= TRACE_VT_LAST_MINOR;
  if (maj == TRACE_TTYAUX_MAJOR) return min == TRACE_DEV_TTY_MINOR || min == TRACE_CONSOLE_MINOR;
  return maj >= TRACE_PTS_FIRST_MAJOR && maj <= TRACE_PTS_LAST_MAJOR;
}

static bool trace_is_null(dev_t rdev) { return major(rdev) == TRACE_MEM_MAJOR && minor(rdev) == TRACE_NULL_MINOR; }

// What the file is, for a refusal; "" when a log may be written to it.
static const char* trace_refusal(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return "";
  if (S_ISCHR(st.st_mode))
    return trace_is_terminal(st.st_rdev) || trace_is_null(st.st_rdev) ? "" : "a device that is not a terminal";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISBLK(st.st_mode)) return "a disk (a block device)";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a file a log can be written to";
}

// The program's standard output or error when the file is one of them
// (/dev/stdout, /dev/stderr, or the file they are redirected to): the log
// then shares its descriptor, so that its lines fall in between the
// program's own instead of overwriting them. -1 when it is neither.
static int trace_standard_stream(const struct stat& st) {
  for (int fd : {STDERR_FILENO, STDOUT_FILENO}) {
    struct stat out {};
    if (fstat(fd, &out) == 0 && link_same_file(st, out)) return fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  return -1;
}

// Opens for writing the file that `probe` (an O_PATH descriptor, which
// opened nothing) stands for: through /proc, so that it is the very file
// whose kind was looked at; by its name when /proc is not mounted, the file
// found then being checked to be that one.
static int trace_reopen(int probe, const std::string& path, int flags, const struct stat& st) {
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  int fd = open(self.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return fd;
  fd = open(path.c_str(), flags | O_CLOEXEC);
  struct stat now {};
  if (fd >= 0 && (fstat(fd, &now) != 0 || !link_same_file(now, st))) {
    close(fd);
    errno = EAGAIN;  // replaced while it was opened
    return -1;
  }
  return fd;
}

static bool trace_start(int fd, const std::string& path) {
  // Writes may wait (a terminal, a pipe), as the program's own output does;
  // only the opening had to be free of waits.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  trace_path = path;
  trace_write_error = 0;
  trace_fd = fd;
  return true;
}

bool link_trace_open(const std::string& path, std::string* why) {
  link_trace_close();
  if (path.empty()) {
    *why = "trace= needs a file name";
    return false;
  }
  const std::string where = "cannot write the trace to " + path + ": ";
  const int probe = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0 && errno == ENOENT) {
    // A new file, made by this call: O_EXCL never follows a link that points
    // somewhere (a dangling one included) and never opens what was there.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, TRACE_FILE_MODE);
    if (fd < 0) {
      struct stat link {};
      const bool dangling = errno == EEXIST && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      *why = where + (dangling ? std::string("it is a symbolic link to nothing (a trace makes no file behind a link)")
                               : std::string(strerror(errno)));
      return false;
    }
    return trace_start(fd, path);
  }
  if (probe < 0) {
    *why = where + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(probe, &st) != 0) {
    *why = where + strerror(errno);
    close(probe);
    return false;
  }
  if (const char* refusal = trace_refusal(st); *refusal) {
    *why = where + "it is " + refusal + " (a trace goes to a regular file, a terminal or a pipe)";
    close(probe);
    return false;
  }
  int fd = trace_standard_stream(st);
  if (fd < 0) {
    // Non-blocking: a FIFO nobody reads is refused at once (ENXIO) instead
    // of waiting for a reader; a terminal is never made ours.
    fd = trace_reopen(probe, path, O_WRONLY | O_NOCTTY | O_NONBLOCK, st);
    if (fd < 0) {
      *why = where + (errno == ENXIO && S_ISFIFO(st.st_mode) ? std::string("no process reads the FIFO")
                                                             : std::string(strerror(errno)));
      close(probe);
      return false;
    }
    // Replaced only now that it is known to be a regular file of its own.
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      *why = where + strerror(errno);
      close(fd);
      close(probe);
      return false;
    }
  }
  close(probe);
  return trace_start(fd, path);
}

void link_trace_close() {
  const int fd = trace_fd.exchange(-1);
  // Every line was handed to the kernel when it was written.
  if (fd >= 0) (void)close(fd);
  if (trace_write_error != 0 && VERBOSE) {
    printf("Link : the trace in %s ends early: %s\n", trace_path.c_str(), strerror(trace_write_error));
  }
  trace_write_error = 0;
  trace_path.clear();
}

void link_trace_byte(char kind, unsigned char byte) {
  const int fd = trace_fd;
  if (fd < 0) return;
  const int saved_errno = errno;
  static constexpr char HEX[] = "0123456789abcdef";
  const char line[TRACE_LINE_BYTES] = {kind, ' ', HEX[byte >> 4], HEX[byte & 0x0F], '\n'};
  size_t done = 0;
  while (done < sizeof line) {
    const ssize_t n = write(fd, line + done, sizeof line - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A log that cannot be written any more ends here rather than going on
    // with holes.
    trace_write_error = n < 0 ? errno : EIO;
    int expected = fd;
    if (trace_fd.compare_exchange_strong(expected, -1)) (void)close(fd);
    break;
  }
  errno = saved_errno;
}
