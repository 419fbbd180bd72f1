// Backend: the keyboard through the Linux kernel's serio layer (-link serio:...).
//
// The kernel's i8042 driver owns the controller and hands each byte from the
// keyboard port to the serio driver bound to that port: atkbd, the system's
// keyboard, or serio_raw, which passes the bytes to user space through a
// character device and writes what user space writes to the keyboard. Two
// forms:
//
//   serio:PATH    stream mode: PATH is a raw byte stream to the keyboard, such
//                 as /dev/serio_raw0 or a pseudo-terminal (set to raw mode).
//   serio:serioN  binding mode: taking the keyboard over binds the kernel's
//                 serio port serioN to serio_raw (through its sysfs drvctl),
//                 giving it back binds the driver that had it (atkbd) again.
//                 This is the Linux form of taking the keyboard interrupt
//                 over: while serio_raw is bound no keystroke reaches the
//                 system. The port may be named port=serioN too, or by its
//                 sysfs folder; one that serio_raw drives already is used
//                 as it is (stream mode on its node).
//
// The link's ports are synthesized from the stream: status bit 0 (output
// buffer full) is set while a byte from the device waits, port 0x60 reads it,
// a write to port 0x60 goes to the device. The device takes a write at once,
// so "input buffer full" is never shown. The kernel keeps the pointing device
// on a serio port of its own, so none of its bytes can mix into this stream:
// the controller commands 0xA7/0xA8 (aux interface off/on) have nothing to do
// here and are not passed on. Port 0x61 and the end-of-interrupt write to port
// 0x20 belong to the interrupt-hook form; the kernel acknowledges IRQ1 itself.
// Capture is the polling form: while the keyboard is taken over, every wait
// blocks in poll() on the device until a byte comes or the time is up, and
// hands each byte to the installed handler. One program at a time: open
// locks the serio port (binding mode, and a serio_raw node) or the device.
//
// Only what can be a way to a keyboard is written to: a byte meant for the
// keyboard must never land on a disk or in memory because of a typo
// (serio:/dev/sda). The kind is told from the opened descriptor, so the
// file checked is the file used.

#include "link/link_internal.h"
#include "link/sysfs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Bytes taken from the device per read. The keyboard sends about one byte per
// millisecond, so this holds far more than arrives between two waits.
constexpr size_t SERIO_READ_CHUNK = 256;
// After serio_raw is bound, its device node appears at once with devtmpfs;
// udev may still be setting its owner and mode, which takes a moment on a
// busy system. A node missing after this long is not coming.
constexpr unsigned int SERIO_NODE_TIMEOUT_MS = 2000;
constexpr unsigned int SERIO_NODE_POLL_MS = 10;
// A module load takes milliseconds; one that runs for seconds is stuck on
// something (a hung module, a broken modprobe configuration).
constexpr unsigned int SERIO_MODPROBE_TIMEOUT_MS = 5000;
constexpr unsigned int SERIO_MODPROBE_POLL_MS = 10;
// serio_raw writes each byte through the controller before write() returns; a
// pseudo-terminal whose peer stopped reading fills up. A device that does not
// take a byte within the time a controller is given (KBC_READY_TIMEOUT_MS) is
// treated like a controller that did not: the byte is dropped.
constexpr unsigned int SERIO_WRITE_TIMEOUT_MS = KBC_READY_TIMEOUT_MS;
// Longest driver name written to drvctl ("serio_raw", "atkbd", "psmouse"...).
constexpr size_t SERIO_DRIVER_NAME_MAX = 64;
// Run when the kernel does not name its own module loader: where Debian and
// every other distribution keep it (/sbin is /usr/sbin on merged systems).
// Never looked up in PATH: a root-run program must not run whatever
// "modprobe" the caller's PATH finds first.
constexpr const char* SERIO_MODPROBE_FALLBACK = "/sbin/modprobe";

enum SerioMode { SERIO_UNSET, SERIO_STREAM, SERIO_BINDING };

// The keyboard the options name.
struct SerioLink {
  SerioMode mode = SERIO_UNSET;
  std::string target;  // PATH or serioN
  // The port's folder as given (a sysfs path), "" when named as serioN.
  std::string port_folder;
};

static SerioLink serio_link;

// Stands for the system's handler: while it is "installed" the keyboard is
// the system's.
static void serio_system_handler() {}
static volatile kbd_handler serio_handler = serio_system_handler;

static std::atomic<int> serio_fd{-1};
static bool serio_device_gone = false;  // the device hung up or failed
static unsigned char serio_in[SERIO_READ_CHUNK];
static size_t serio_in_head = 0, serio_in_tail = 0;
static unsigned char serio_data_latch = 0;  // port 0x60 keeps its last byte
static unsigned char serio_sysctl_shadow = 0;
static termios serio_saved_tty{};
static volatile bool serio_tty_saved = false;

// Binding mode. Everything the give-back needs is prepared by open, so that
// it needs nothing but open/write/close and may run in a signal handler.
static char serio_drvctl_path[PATH_MAX];
static char serio_restore_driver[SERIO_DRIVER_NAME_MAX];
static std::atomic<bool> serio_bound_by_us{false};
static bool serio_port_was_raw = false;  // serio_raw drove the port already
// The last bind found no device node: not tried again until the keyboard has
// been given back, so that a broken bind costs one wait, not one per byte.
static bool serio_take_failed = false;

static bool serio_is_port_name(const std::string& text) {
  if (text.rfind("serio", 0) != 0 || text.size() == 5) return false;
  for (size_t i = 5; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The serio port that TEXT names: serioN itself, or the port's folder in
// sysfs (/sys/bus/serio/devices/serioN, /sys/devices/.../serioN); "" when
// it names none (a device path).
static std::string serio_port_named(const std::string& text) {
  if (serio_is_port_name(text)) return text;
  std::string path = text;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return serio_is_port_name(base) ? base : std::string();
}

// Character devices that hold data or drive the PC itself: a byte written
// there lands on a disk or a tape, in memory or at an I/O port, or arms a
// reset, and never reaches a keyboard. Told by the kernel's class of the
// device where sysfs lists it, else by the numbers the kernel gives these
// devices for good (major 1 the memory devices, 10 the misc devices, 9 SCSI
// tapes, 21 SCSI generic, 90 flash, 162 raw disks).
// Every other character device may be a keyboard's (/dev/zero included:
// it is noise, which the commands refuse as no keyboard's answer).
struct SerioRefusedDevice {
  const char* sysfs_class;  // "" for none
  int major;                // SERIO_ANY for none
  int minor;                // SERIO_ANY: every minor of the major
  const char* what;
};
constexpr int SERIO_ANY = -1;
static const SerioRefusedDevice SERIO_REFUSED_DEVICES[] = {
    {"", 1, 1, "the PC's physical memory"},
    {"", 1, 2, "the kernel's memory"},
    {"", 1, 4, "the PC's I/O ports"},
    {"", 10, 144, "the PC's CMOS memory"},
    {"dax", SERIO_ANY, SERIO_ANY, "a memory device"},
    {"mtd", 90, SERIO_ANY, "a flash memory device"},
    {"ubi", SERIO_ANY, SERIO_ANY, "a flash memory device"},
    {"scsi_generic", 21, SERIO_ANY, "a disk's character device"},
    {"bsg", SERIO_ANY, SERIO_ANY, "a disk's character device"},
    {"nvme", SERIO_ANY, SERIO_ANY, "a disk's character device"},
    {"nvme-generic", SERIO_ANY, SERIO_ANY, "a disk's character device"},
    {"raw", 162, SERIO_ANY, "a disk's character device"},
    {"scsi_tape", 9, SERIO_ANY, "a tape drive"},
    {"watchdog", 10, 130, "a watchdog (once opened, it resets the PC unless fed)"},
};

// Why the file of this status cannot be a way to a keyboard; "" when it can
// (a serio_raw node, a terminal, any other character device).
static std::string serio_refusal(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return link_file_kind(st.st_mode);
  const std::string device_class = sysfs_char_class(st.st_rdev);
  const int dev_major = int(major(st.st_rdev)), dev_minor = int(minor(st.st_rdev));
  for (const SerioRefusedDevice& d : SERIO_REFUSED_DEVICES) {
    const bool by_class = d.sysfs_class[0] != '\0' && device_class == d.sysfs_class;
    const bool by_number = d.major == dev_major && (d.minor == SERIO_ANY || d.minor == dev_minor);
    if (by_class || by_number) return d.what;
  }
  return "";
}

static std::string serio_refused_message(const std::string& path, const std::string& what) {
  return path + " is " + what +
         ": -link serio takes a serio_raw device, a terminal, or a character device that is neither a disk nor memory";
}

// The keyboard named by an option: `given` names a device (stream mode) or
// a serio port (binding mode); `named_port` when given as port=PORT, which
// must name a port.
static bool serio_name(const std::string& item, const std::string& given, bool named_port, std::string* why) {
  if (given.empty()) return false;
  if (serio_link.mode != SERIO_UNSET) {
    *why = "-link serio names one device or port; \"" + item + "\" is another";
    return false;
  }
  const std::string port = serio_port_named(given);
  if (named_port && port.empty()) {
    *why = "\"" + item + "\" names no serio port (serioN, or its folder in /sys/bus/serio/devices)";
    return false;
  }
  serio_link.mode = port.empty() ? SERIO_STREAM : SERIO_BINDING;
  serio_link.target = port.empty() ? given : port;
  if (!port.empty() && given != port) serio_link.port_folder = given;
  return true;
}

constexpr const char* SERIO_PORT_OPTION = "port=";

static bool serio_option_port(const std::string& port, std::string* why) {
  return serio_name(SERIO_PORT_OPTION + port, port, true, why);
}

static bool serio_option_device(const std::string& device, std::string* why) {
  return serio_name(device, device, false, why);
}

static const LinkOption SERIO_OPTIONS[] = {
    {SERIO_PORT_OPTION, "port=PORT", serio_option_port},
    {"", "PATH|serioN", serio_option_device},
};

// One option names the keyboard.
static bool serio_configure(const std::string& options, std::string* why) {
  serio_link = {};
  if (!link_read_options("serio", options, SERIO_OPTIONS, why)) return false;
  if (serio_link.mode == SERIO_UNSET) {
    *why = "-link serio needs a device or a serio port (serio:/dev/serio_raw0, serio:serio0)";
    return false;
  }
  // Refused at once, with the command line: a device that is there and can
  // be no keyboard's. The opening checks again, on what it opened.
  struct stat st {};
  if (serio_link.mode == SERIO_STREAM && stat(serio_link.target.c_str(), &st) == 0) {
    const std::string refused = serio_refusal(st);
    if (!refused.empty()) {
      *why = serio_refused_message(serio_link.target, refused);
      return false;
    }
  }
  return true;
}

// ---- The device stream -------------------------------------------------------------

static void serio_note_gone(const char* what) {
  if (serio_device_gone) return;
  serio_device_gone = true;
  if (VERBOSE) printf("Link : %s: %s\n", serio_link.target.c_str(), what);
}

// True while a byte from the device waits (the synthesized "output buffer full").
static bool serio_byte_waiting() {
  if (serio_in_head < serio_in_tail) return true;
  const int fd = serio_fd;
  if (fd < 0 || serio_device_gone) return false;
  const ssize_t n = read(fd, serio_in, sizeof serio_in);
  if (n > 0) {
    serio_in_head = 0;
    serio_in_tail = static_cast<size_t>(n);
    return true;
  }
  if (n == 0) {
    serio_note_gone("the device has no more bytes (end of file)");
  } else if (errno != EAGAIN && errno != EINTR) {
    serio_note_gone(strerror(errno));  // EIO: the pseudo-terminal's peer hung up; ENODEV: port gone
  }
  return false;
}

static void serio_write_byte(unsigned char value) {
  const int fd = serio_fd;
  if (fd < 0 || serio_device_gone) return;
  const uint64_t deadline = link_monotonic_us() + uint64_t{SERIO_WRITE_TIMEOUT_MS} * 1000;
  for (;;) {
    const ssize_t n = write(fd, &value, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // serio_raw reports EIO when the controller did not take the byte: the
      // keyboard never sees it, as with a controller that stays busy.
      if (VERBOSE) printf("Link : %s: write 0x%x: %s\n", serio_link.target.c_str(), value, strerror(errno));
      return;
    }
    const uint64_t now = link_monotonic_us();
    if (now >= deadline) {
      if (VERBOSE)
        printf("Link : %s: the device took no byte for %u ms\n", serio_link.target.c_str(), SERIO_WRITE_TIMEOUT_MS);
      return;
    }
    pollfd p{fd, POLLOUT, 0};
    const timespec ts = link_timespec_us(deadline - now);
    ppoll(&p, 1, &ts, nullptr);
  }
}

static void serio_open_stream_fd(int fd) {
  serio_device_gone = false;
  serio_in_head = serio_in_tail = 0;
  serio_fd = fd;
}

// ---- Binding mode: serio_raw while taken over, the system's driver otherwise -------

// Async-signal-safe: the path and the name were prepared by open.
static bool serio_write_drvctl(const char* driver) {
  const int ctl = open(serio_drvctl_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (ctl < 0) return false;
  const size_t len = strlen(driver);
  const bool ok = write(ctl, driver, len) == static_cast<ssize_t>(len);
  close(ctl);
  return ok;
}

// Gives the port back to the driver that had it. Async-signal-safe (open,
// write, close); safe to call when nothing is held.
static void serio_give_back_port() {
  const int saved_errno = errno;
  const int fd = serio_fd.exchange(-1);
  if (fd >= 0) close(fd);
  serio_in_head = serio_in_tail = 0;
  // Writing a driver's name to drvctl unbinds serio_raw and binds that
  // driver in one step; atkbd probes and sets up the keyboard afresh. The
  // mark is cleared only once the write is done: the normal give-back holds
  // the signals off (LinkSignalHold), and a guard that ran in the middle of
  // it would find the port still marked and write it again, never skip it.
  if (serio_bound_by_us) {
    serio_write_drvctl(serio_restore_driver);
    serio_bound_by_us = false;
  }
  serio_take_failed = false;
  errno = saved_errno;
}

static void serio_take_port() {
  if (serio_fd >= 0 || serio_take_failed) return;
  if (!serio_port_was_raw) {
    // Marked first: a signal from here on gives the port back.
    serio_bound_by_us = true;
    if (!serio_write_drvctl(SERIO_DRIVER_RAW) && VERBOSE)
      printf("Link : %s: binding %s failed: %s\n", serio_link.target.c_str(), SERIO_DRIVER_RAW, strerror(errno));
  }
  const uint64_t deadline = link_monotonic_us() + uint64_t{SERIO_NODE_TIMEOUT_MS} * 1000;
  for (;;) {
    const std::string node = sysfs_serio_raw_node(serio_link.target);
    if (!node.empty()) {
      const int fd = open(sysfs_path("/dev/" + node).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        serio_open_stream_fd(fd);
        return;
      }
    }
    if (link_monotonic_us() >= deadline) {
      serio_take_failed = true;
      if (VERBOSE) {
        printf("Link : %s: no %s device node after %u ms%s%s\n", serio_link.target.c_str(), SERIO_DRIVER_RAW,
               SERIO_NODE_TIMEOUT_MS, node.empty() ? "" : ": /dev/", node.c_str());
      }
      return;
    }
    link_sleep_us(uint64_t{SERIO_NODE_POLL_MS} * 1000);
  }
}

// Runs "modprobe -q serio_raw" and waits for it, bounded: the kernel's own
// module loader (/proc/sys/kernel/modprobe), else SERIO_MODPROBE_FALLBACK,
// by its absolute path with an empty environment. Its messages would go to
// the user's terminal, which this program keeps for its own output. It
// starts with the signals as a program expects them: none blocked, and
// SIGPIPE and SIGXFSZ (ignored here) at their defaults.
static bool serio_load_module() {
  std::string loader = sysfs_kernel_modprobe();
  if (loader.empty()) loader = SERIO_MODPROBE_FALLBACK;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char quiet[] = "-q";
  char module[] = "serio_raw";
  char* argv[] = {loader.data(), quiet, module, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, loader.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  int status = 0;
  for (unsigned int waited = 0;; waited += SERIO_MODPROBE_POLL_MS) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (waited >= SERIO_MODPROBE_TIMEOUT_MS) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    link_sleep_us(uint64_t{SERIO_MODPROBE_POLL_MS} * 1000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool serio_open_binding(std::string* why) {
  const std::string& port = serio_link.target;
  const std::string drvctl = sysfs_serio_dir(port) + "/drvctl";
  if (!sysfs_exists(sysfs_serio_dir(port))) {
    link_note_cause(LINK_CAUSE_ABSENT);
    *why = "no serio port " + port + " (the kernel lists its ports in /sys/bus/serio/devices)";
    return false;
  }
  if (!serio_link.port_folder.empty() && !sysfs_same_folder(serio_link.port_folder, sysfs_serio_dir(port))) {
    link_note_cause(LINK_CAUSE_OPTION);
    *why = serio_link.port_folder + " is not the folder of the serio port " + port;
    return false;
  }
  if (access(drvctl.c_str(), W_OK) != 0) {
    link_note_cause(link_cause_of_errno(errno));
    *why = "cannot rebind " + port + ": /sys/bus/serio/devices/" + port + "/drvctl: " + strerror(errno) +
           (errno == EACCES ? " (needs root)" : "");
    return false;
  }
  // Locked before the port's driver is read: a program that holds it may
  // have it bound to serio_raw, which is not the PC's own set-up.
  if (!link_lock_keyboard(port, why)) return false;
  std::string had = sysfs_serio_driver(port);
  serio_port_was_raw = had == SERIO_DRIVER_RAW;
  // A port that had no driver gets the system's keyboard driver when we are
  // done: that is what it lacked.
  if (had.empty()) had = SERIO_DRIVER_KEYBOARD;
  if (drvctl.size() >= sizeof serio_drvctl_path || had.size() >= sizeof serio_restore_driver) {
    *why = "sysfs path of " + port + " too long";
    return false;
  }
  // Both fit: their sizes were checked above.
  (void)snprintf(serio_drvctl_path, sizeof serio_drvctl_path, "%s", drvctl.c_str());
  (void)snprintf(serio_restore_driver, sizeof serio_restore_driver, "%s", had.c_str());
  if (!sysfs_serio_raw_loaded() && !serio_load_module()) {
    link_note_cause(LINK_CAUSE_MODULE);
    *why = "the serio_raw driver is not loaded and \"modprobe serio_raw\" failed";
    return false;
  }
  if (!sysfs_serio_raw_loaded()) {
    link_note_cause(LINK_CAUSE_MODULE);
    *why = "the serio_raw driver did not register after \"modprobe serio_raw\"";
    return false;
  }
  return true;
}

// ---- Stream mode -----------------------------------------------------------------

// The keyboard behind an open stream is locked before anything is changed
// on it: a serio_raw node by its serio port (so that a binding-mode program
// on that port and this one exclude each other), any other device by its
// device number.
static bool serio_lock_stream(const struct stat& st, std::string* why) {
  const std::string port = sysfs_serio_port_of_node(st.st_rdev);
  if (!port.empty()) return link_lock_keyboard(port, why);
  return link_lock_keyboard("char-" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)), why);
}

static bool serio_open_stream(std::string* why) {
  // Opening writes nothing and never blocks (a FIFO, a modem line); what was
  // opened is looked at before anything else is done with it.
  const int fd = open(serio_link.target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    link_note_cause(link_cause_of_errno(errno));
    *why = "cannot open " + serio_link.target + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string refused = serio_refusal(st);
  if (!refused.empty()) {
    close(fd);
    link_note_cause(LINK_CAUSE_OPTION);
    *why = serio_refused_message(serio_link.target, refused);
    return false;
  }
  if (!serio_lock_stream(st, why)) {
    close(fd);
    return false;
  }
  serio_tty_saved = false;
  if (isatty(fd) && tcgetattr(fd, &serio_saved_tty) == 0) {
    // Every byte value as it is: no echo, no line editing, no CR/LF mapping.
    termios raw = serio_saved_tty;
    cfmakeraw(&raw);
    serio_tty_saved = tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  serio_open_stream_fd(fd);
  return true;
}

// ---- The seam ------------------------------------------------------------------------

static bool serio_open(std::string* why) {
  if (serio_link.mode == SERIO_BINDING) return serio_open_binding(why);
  if (serio_link.mode == SERIO_STREAM) return serio_open_stream(why);
  link_note_cause(LINK_CAUSE_OPTION);
  *why = "-link serio was not given a device";
  return false;
}

static unsigned char serio_read(unsigned char port) {
  if (port == KBC_STATUS_PORT) return serio_byte_waiting() ? KBC_STAT_OBF : 0;
  if (port == KBC_DATA_PORT) {
    if (serio_byte_waiting()) serio_data_latch = serio_in[serio_in_head++];
    return serio_data_latch;
  }
  if (port == SYSTEM_CONTROL_PORT) return serio_sysctl_shadow;
  return 0xFF;
}

static void serio_deliver();

static void serio_write(unsigned char port, unsigned char value) {
  if (port == KBC_DATA_PORT) {
    // A byte for the keyboard while the system holds it (the utility's reset
    // writes 0xFF without taking the keyboard over): the kernel offers no way
    // to pass a byte to a keyboard that atkbd drives, so the port is bound to
    // serio_raw for the rest of this use; giving the keyboard back, or the
    // end of the program, returns it.
    if (serio_link.mode == SERIO_BINDING && serio_fd < 0) serio_take_port();
    serio_write_byte(value);
    // serio_raw keeps 64 bytes and drops what comes while they wait. A
    // transfer writes its bytes back to back, with no wait in between, and
    // the keyboard acknowledges each: taken only at the next wait, all but
    // the last 64 of those would be lost. What has come is taken at every
    // byte written, as a controller's interrupt would take it.
    if (serio_handler != serio_system_handler) serio_deliver();
  } else if (port == SYSTEM_CONTROL_PORT) {
    serio_sysctl_shadow = value;
  }
  // KBC_CMD_PORT (0xA7/0xA8): the pointing device has its own serio port.
  // PIC1_CMD_PORT: the kernel acknowledges its interrupts itself.
}

static kbd_handler serio_get_handler() { return serio_handler; }

static void serio_set_handler(kbd_handler handler) {
  // Called from signal handlers too (the exit guards give the keyboard back):
  // the give-back path is async-signal-safe.
  const bool take = handler != serio_system_handler;
  if (take && serio_link.mode == SERIO_BINDING) serio_take_port();
  serio_handler = handler;
  if (!take && serio_link.mode == SERIO_BINDING) serio_give_back_port();
}

// Hands every waiting byte to the installed handler, which reads it at port
// 0x60. Bounded by one read's worth, so a flood cannot hold a wait.
static void serio_deliver() {
  for (size_t i = 0; i < SERIO_READ_CHUNK && serio_byte_waiting(); ++i) {
    const size_t before = serio_in_head;
    serio_handler();
    if (serio_in_head == before) return;  // a handler that does not read the port
  }
}

static void serio_wait_until(uint64_t deadline_us) {
  const uint64_t now = link_monotonic_us();
  const int fd = serio_fd;
  const bool capturing = serio_handler != serio_system_handler && fd >= 0 && !serio_device_gone;
  if (!capturing) {
    if (now < deadline_us) link_sleep_us(deadline_us - now);
    return;
  }
  if (serio_in_head == serio_in_tail && now < deadline_us) {
    // A hang-up also ends the poll; the read in serio_byte_waiting then sees
    // it and the next waits sleep instead.
    pollfd p{fd, POLLIN, 0};
    const timespec ts = link_timespec_us(deadline_us - now);
    ppoll(&p, 1, &ts, nullptr);
  }
  serio_deliver();
}

// A pseudo-terminal's settings outlive the process that changed them.
// Async-signal-safe (tcsetattr).
static void serio_restore_tty() {
  const int fd = serio_fd;
  if (fd >= 0 && serio_tty_saved) tcsetattr(fd, TCSANOW, &serio_saved_tty);
}

// The keyboard is given back first: the next program must find it as the PC
// has it.
static void serio_close() {
  if (serio_link.mode == SERIO_BINDING) {
    serio_give_back_port();
  } else {
    serio_restore_tty();
    serio_tty_saved = false;
    const int fd = serio_fd.exchange(-1);
    if (fd >= 0) close(fd);
  }
  link_unlock();
}

// Binding mode holds a kernel resource that outlives the process: the port
// stays with serio_raw, and the PC without its keyboard, unless it is given
// back. Stream mode holds the device's settings (a pseudo-terminal's), which
// outlive it too; the device itself is a file, which the kernel closes.
static void serio_emergency_release() {
  if (serio_link.mode == SERIO_BINDING) {
    serio_give_back_port();
  } else {
    serio_restore_tty();
  }
}

extern const LinkBackend serio_backend = {
    .name = "serio",
    .options = SERIO_OPTIONS,
    .configure = serio_configure,
    .open = serio_open,
    .read_port = serio_read,
    .write_port = serio_write,
    .get_handler = serio_get_handler,
    .set_handler = serio_set_handler,
    .now_us = link_monotonic_us,
    .wait_until = serio_wait_until,
    .emergency_release = serio_emergency_release,
    .close = serio_close,
    .key_capture = nullptr,
};
