// One program at a time on a keyboard: an exclusive lock held until the
// process ends.
//
// Two programs talking to one keyboard take each other's answers, and in
// binding mode the second would find the port bound to serio_raw by the
// first, take that for the PC's own set-up and never give it back. The lock
// is a flock: it goes with the open file, so the kernel drops it however the
// process ends (kill -9 included) and no stale lock is ever left behind.
// The kernel lists every flock in /proc/locks with the process that took
// it, which names the holder in the message.
//
// A real keyboard's lock is a file of its own in KEYBOARD_LOCK_DIR. Whoever
// can open a file can flock it, so the lock must be a file that only those
// who may use the keyboard can open: the folder is root's (the Debian
// package gives it to the group velda, whose members reach the serio_raw
// node). A lock on anything world-readable (the serio port's sysfs folder,
// a device node) would let any local user keep root from the keyboard.
//
// The emulated keyboard is any user's: its lock is its state file.

#include "link/link_internal.h"
#include "link/sysfs.h"
#include "profile/input.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

constexpr const char* PROC_LOCKS = "/proc/locks";
// Made by the first run as root when nothing made it before (the package
// has it made at boot for its group instead): root's alone.
constexpr mode_t LOCK_DIR_MODE = 0700;
// Every lock file can be opened by the folder's group, whatever the umask
// of the program that made it first.
constexpr mode_t LOCK_FILE_MODE = 0660;
// A lock file that vanishes between the two opens below (root removing it)
// is made again; a folder in which that keeps happening is given up on.
constexpr int LOCK_OPEN_ATTEMPTS = 3;
// After the deadline the timer comes again at this interval: one that came
// just before the wait blocked would otherwise leave it blocked.
constexpr long LOCK_ALARM_REPEAT_NS = 50L * 1000 * 1000;
// Fall-back when no timer can be had: the lock is tried at this interval.
constexpr unsigned int LOCK_RETRY_MS = 50;
// A process name as the kernel keeps it is at most 15 bytes; each may take
// four characters once made visible.
constexpr size_t LOCK_VISIBLE_BYTE_MAX = 4;

static std::string lock_holder;
// The descriptor that holds the keyboard's lock; -1 none.
static int lock_fd = -1;

std::string link_keyboard_holder() { return lock_holder; }

void link_lock_forget_holder() { lock_holder.clear(); }

// Any process can give itself any name (prctl, or the name of the program
// it runs), escape sequences included, and the name is printed to root's
// terminal: every byte that is not printable ASCII is shown as \xHH, and a
// backslash as \\, so the name reads as it is and changes nothing.
static std::string lock_visible(const std::string& name) {
  std::string out;
  out.reserve(name.size() * LOCK_VISIBLE_BYTE_MAX);
  for (const unsigned char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[LOCK_VISIBLE_BYTE_MAX + 1];
      (void)snprintf(escaped, sizeof escaped, "\\x%02x", c);  // always fits
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A file's place as /proc/locks writes it: the device's major and minor
// number in hex (at least two digits each), then the inode.
static std::string lock_place(const struct stat& st) {
  char place[64];
  (void)snprintf(place, sizeof place, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                 static_cast<unsigned long>(st.st_ino));  // always fits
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
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + lock_visible(name) + ")");
  }
  return unknown;
}

// ---- Waiting in turn -----------------------------------------------------------------
// A waiter blocks in flock(): the kernel queues the blocked requests for one
// file and hands the lock on in the order they came, which trying again at
// intervals would not (whoever tries first after the release wins). A
// one-shot timer's SIGALRM ends the wait at its deadline. While the wait
// lasts SIGALRM is ours; one that some other process sends meanwhile is
// raised again afterwards, to the handler in force before.

static volatile sig_atomic_t lock_foreign_alarm = 0;
// Its address marks the signals of our timer.
static int lock_timer_mark = 0;

static void lock_on_alarm(int, siginfo_t* info, void*) {
  if (!(info && info->si_code == SI_TIMER && info->si_value.sival_ptr == &lock_timer_mark)) lock_foreign_alarm = 1;
}

struct LockAlarm {
  explicit LockAlarm(uint64_t deadline_us) {
    lock_foreign_alarm = 0;
    struct sigaction act {};
    act.sa_sigaction = lock_on_alarm;
    act.sa_flags = SA_SIGINFO;  // no SA_RESTART: the signal ends the blocked flock
    sigemptyset(&act.sa_mask);
    sigaction(SIGALRM, &act, &saved_action);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, &saved_mask);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    ev.sigev_value.sival_ptr = &lock_timer_mark;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return;
    itimerspec when{};
    when.it_value = link_timespec_us(deadline_us);
    when.it_interval = timespec{0, LOCK_ALARM_REPEAT_NS};
    armed = timer_settime(timer, TIMER_ABSTIME, &when, nullptr) == 0;
    if (!armed) timer_delete(timer);
  }
  ~LockAlarm() {
    if (armed) timer_delete(timer);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    if (lock_foreign_alarm) (void)raise(SIGALRM);
  }
  LockAlarm(const LockAlarm&) = delete;
  LockAlarm& operator=(const LockAlarm&) = delete;
  timer_t timer{};
  bool armed = false;
  struct sigaction saved_action {};
  sigset_t saved_mask{};
};

unsigned int link_lock_wait_ms() { return waitInForceMs(KEYBOARD_LOCK_WAIT_TEST_VARIABLE, KEYBOARD_LOCK_WAIT_MS); }

// The CLOCK_MONOTONIC deadline of a wait that starts now.
static uint64_t lock_deadline() { return link_monotonic_us() + uint64_t{link_lock_wait_ms()} * 1000; }

// A lock that failed for another reason than another holder.
static bool lock_refused(const std::string& what, std::string* why) {
  link_note_cause(link_cause_of_errno(errno));
  *why = "cannot lock " + what + ": " + strerror(errno);
  return false;
}

static bool lock_wait(int fd, const std::string& what, uint64_t deadline_us, std::string* why) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EINTR && errno != EWOULDBLOCK) return lock_refused(what, why);
  if (VERBOSE) printf("Link : %s is in use by %s; waiting for it\n", what.c_str(), lock_who(fd).c_str());
  const LockAlarm alarm(deadline_us);
  for (;;) {
    if (flock(fd, alarm.armed ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR && errno != EWOULDBLOCK) return lock_refused(what, why);
    if (link_monotonic_us() >= deadline_us) {
      lock_holder = lock_who(fd);
      link_note_cause(LINK_CAUSE_BUSY);
      *why = "the keyboard is in use by " + lock_holder;
      return false;
    }
    // Cut short by another signal (a terminal resize): wait on.
    if (!alarm.armed) link_sleep_us(uint64_t{LOCK_RETRY_MS} * 1000);
  }
}

// Every caller has the mode from stat or fstat, which follow a symbolic link:
// what is named is what the link leads to.
const char* link_file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISBLK(mode)) return "a block device (a disk)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of unknown type";
}

// Takes the lock of the file just opened as `fd` (-1: the open failed, with
// errno set), which must be a regular file, waiting until `deadline_us`;
// closes it when that fails. `what` names the file in the messages and
// `must_be` what it is for; `wrong_kind` is the cause of a file that is not
// one.
static bool lock_take(int fd, const std::string& what, const char* must_be, LinkCause wrong_kind, uint64_t deadline_us,
                      struct stat* st, std::string* why) {
  if (fd < 0 || fstat(fd, st) != 0) {
    link_note_cause(link_cause_of_errno(errno));
    *why = "cannot open " + what + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    link_note_cause(wrong_kind);
    close(fd);
    *why = what + " is " + link_file_kind(st->st_mode) + ", not " + must_be;
    return false;
  }
  if (!lock_wait(fd, what, deadline_us, why)) {
    close(fd);
    return false;
  }
  return true;
}

void link_unlock() {
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}

int link_locked_fd() { return lock_fd; }

void link_lock_adopt(int fd) {
  if (fd == lock_fd) return;
  link_unlock();
  lock_fd = fd;
}

// Opens (making it when missing) the lock file `name` in the folder open as
// `dir`; -1 with errno set. Never follows a link and never blocks.
static int lock_open_in(int dir, const std::string& name) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < LOCK_OPEN_ATTEMPTS; ++attempt) {
    const int fd = openat(dir, name.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // O_EXCL: a name made meanwhile by another program is opened as it is
    // (the kernel's rules on files in sticky folders refuse O_CREAT on
    // another user's file, so the plain open above comes first).
    const int made = openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, LOCK_FILE_MODE);
    if (made >= 0) {
      (void)fchmod(made, LOCK_FILE_MODE);  // the umask may have taken the group's access
      return made;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool link_lock_keyboard(const std::string& name, std::string* why) {
  link_unlock();
  const std::string dir = sysfs_path(KEYBOARD_LOCK_DIR);
  const std::string path = dir + "/" + name;
  if (mkdir(dir.c_str(), LOCK_DIR_MODE) != 0 && errno != EEXIST) {
    link_note_cause(link_cause_of_errno(errno));
    *why =
        "cannot make the keyboard lock folder " + dir + ": " + strerror(errno) +
        (errno == EACCES ? " (the package makes it at boot for the group velda; else a first run as root does)" : "");
    return false;
  }
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat ds {};
  if (folder < 0 || fstat(folder, &ds) != 0) {
    link_note_cause(link_cause_of_errno(errno));
    *why = "cannot open the keyboard lock folder " + dir + ": " + strerror(errno);
    if (folder >= 0) close(folder);
    return false;
  }
  // A folder that others may write to, or that a user other than root (or
  // this one) owns, lets them put any file in the lock's place.
  if ((ds.st_uid != 0 && ds.st_uid != geteuid()) || (ds.st_mode & S_IWOTH)) {
    link_note_cause(LINK_CAUSE_ACCESS);
    close(folder);
    *why = "the keyboard lock folder " + dir + " is not safe: it must be root's and not writable by others";
    return false;
  }
  const int fd = lock_open_in(folder, name);
  const int open_errno = errno;
  close(folder);
  errno = open_errno;
  struct stat st {};
  // A lock that is no file is a set-up that is not safe, as above.
  if (!lock_take(fd, "the keyboard lock " + path, "a lock file", LINK_CAUSE_ACCESS, lock_deadline(), &st, why))
    return false;
  // A file made before the folder was given to its group (a run as root
  // before the package was installed) gets the folder's group, so that the
  // group's members can open it.
  if ((ds.st_mode & S_ISGID) && st.st_gid != ds.st_gid && geteuid() == 0) (void)fchown(fd, uid_t(-1), ds.st_gid);
  lock_fd = fd;
  return true;
}

bool link_lock_path(const std::string& path, std::string* why) {
  // A lock this process took before (a link opened afresh) is dropped first:
  // two descriptors of one process exclude each other.
  link_unlock();
  const uint64_t deadline = lock_deadline();
  for (;;) {
    // Only a regular file is opened: opening a device may act on it (a
    // tape rewinds), and nothing else holds a keyboard's memory.
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
      link_note_cause(LINK_CAUSE_OPTION);
      *why = path + " is " + link_file_kind(named.st_mode) + ", not a keyboard state file";
      return false;
    }
    // Opening never blocks (a FIFO put there meanwhile) and never makes a
    // terminal ours; a missing file is made, as fopen("wb") makes it.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    struct stat held {};
    if (!lock_take(fd, path, "a keyboard state file", LINK_CAUSE_OPTION, deadline, &held, why)) return false;
    // The state file is saved by replacing it: a file replaced while we
    // waited is locked afresh under its name, or two programs would each
    // hold a lock on a different file. (The holder locks the replacement
    // before it takes the name, so the name is never free in between.)
    if (stat(path.c_str(), &named) == 0 && link_same_file(held, named)) {
      lock_fd = fd;
      return true;
    }
    close(fd);
  }
}
