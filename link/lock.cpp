// One program at a time on a keyboard: an exclusive lock on the keyboard's
// own object, held until the process ends.
//
// Two programs talking to one keyboard take each other's answers, and in
// binding mode the second would find the port bound to serio_raw by the
// first, take that for the PC's own set-up and never give it back. The lock
// is a flock: it goes with the open file, so the kernel drops it however the
// process ends (kill -9 included) and no stale lock is ever left behind.
// The kernel lists every flock in /proc/locks with the process that took
// it, which names the holder in the message.

#include "link/link_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A lock held by another program is tried again at this interval while the
// wait lasts (the kernel offers no bounded blocking flock).
constexpr unsigned int LOCK_RETRY_MS = 50;
constexpr const char* PROC_LOCKS = "/proc/locks";

static std::string lock_holder;
// The descriptor that holds the keyboard's lock (link_lock_path); -1 none.
static int lock_fd = -1;

std::string link_keyboard_holder() { return lock_holder; }

void link_lock_reset_for_tests() { lock_holder.clear(); }

// A file's place as /proc/locks writes it: the device's major and minor
// number in hex (at least two digits each), then the inode.
static std::string lock_place(const struct stat& st) {
  char place[64];
  (void)snprintf(place, sizeof place, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                 static_cast<unsigned long>(st.st_ino)); // always fits
  return place;
}

// The process holding the flock of the file open as `fd`, as /proc/locks
// lists it: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (the device as
// major:minor in hex, then the inode). Lines "1: -> FLOCK ..." are processes
// waiting for a lock, not holding one.
static std::string lock_who(int fd) {
  const std::string unknown = "another process";
  struct stat st {};
  if (fstat(fd, &st) != 0) return unknown;
  std::ifstream locks(PROC_LOCKS);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    if (!(in >> id >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    if (where != lock_place(st)) continue;
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
  }
  return unknown;
}

static bool lock_wait(int fd, const std::string& what, uint64_t deadline_us, std::string* why) {
  bool told = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      link_note_cause(link_cause_of_errno(errno));
      *why = "cannot lock " + what + ": " + strerror(errno);
      return false;
    }
    if (VERBOSE && !told) printf("Link : %s is in use by %s; waiting for it\n", what.c_str(), lock_who(fd).c_str());
    told = true;
    if (link_monotonic_us() >= deadline_us) {
      lock_holder = lock_who(fd);
      link_note_cause(LINK_CAUSE_BUSY);
      *why = "the keyboard is in use by " + lock_holder;
      return false;
    }
    link_sleep_us(uint64_t{LOCK_RETRY_MS} * 1000);
  }
}

static uint64_t lock_deadline() { return link_monotonic_us() + uint64_t{KEYBOARD_LOCK_WAIT_MS} * 1000; }

void link_unlock() {
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}

bool link_lock_fd(int fd, const std::string& what, std::string* why) {
  link_unlock();
  return lock_wait(fd, what, lock_deadline(), why);
}

bool link_lock_path(const std::string& path, bool create, std::string* why) {
  // A lock this process took before (a link opened afresh) is dropped first:
  // two descriptors of one process exclude each other.
  link_unlock();
  const uint64_t deadline = lock_deadline();
  // Opening never blocks (a device, a FIFO) and never makes a terminal ours.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
  for (;;) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
      link_note_cause(link_cause_of_errno(errno));
      *why = "cannot open " + path + " to lock the keyboard: " + strerror(errno);
      return false;
    }
    if (!lock_wait(fd, path, deadline, why)) {
      close(fd);
      return false;
    }
    // The emulated keyboard's state is written beside its file and renamed
    // into place: a file replaced while we waited is locked afresh under its
    // name, or two programs would each hold a lock on a different file.
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock_fd = fd;
      return true;
    }
    close(fd);
  }
}
