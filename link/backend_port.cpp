// Backend: direct port access on a real PC (-link port).
//
// User space cannot hook IRQ1, so capture takes the polling form: while the
// keyboard is taken over, every wait polls the controller's status register
// at a short interval (sleeping in between) and hands each waiting keyboard
// byte to the installed handler. Bytes flagged as the pointing device's
// (status bit 5) are read and dropped. The 0x61 acknowledge and the
// end-of-interrupt write belong to the interrupt-hook form and are not passed
// to the hardware: an EOI behind the kernel's back would confuse its PIC
// bookkeeping, and port 0x61 also drives the speaker and timer gate.
//
// Port access needs ioperm (root, or CAP_SYS_RAWIO, on a kernel built with
// it). The kernel's own i8042 driver, when bound, takes every byte on IRQ1:
// polling behind its back would race it, so the link refuses then. Unbinding
// it (/sys/bus/platform/drivers/i8042/unbind) frees the controller; binding it
// again gives the PC its keyboard back. When sysfs cannot say whether the
// driver is bound (not mounted, as in a bare chroot), the link refuses too:
// a race with the kernel loses keystrokes and answers at random. One program
// at a time: the controller is locked from open on.

#include "link/link_internal.h"
#include "link/sysfs.h"

#include <sys/io.h>
#include <cerrno>
#include <cstring>
#include <string>

// Interval of the status poll while the keyboard is taken over. A PS/2
// keyboard sends at most about one byte per millisecond and holds further
// bytes while the controller's output buffer is full, so nothing is lost;
// 500 us keeps a waiting link far below 1% of a core.
constexpr long PORT_POLL_INTERVAL_US = 500;
// Bytes handed to the handler per poll at most, so a stuck "output buffer
// full" cannot hold a wait past its deadline.
constexpr int PORT_POLL_MAX_BYTES = 64;

// Stands for the kernel's handler: while it is "installed" the link leaves
// the controller alone.
static void port_system_handler() {}

// The lock of the PC's one keyboard controller, named after the kernel's
// driver of it.
constexpr const char* PORT_LOCK_NAME = "i8042";

static kbd_handler port_handler = port_system_handler;
static unsigned char port_sysctl_shadow = 0;

static bool port_configure(const std::string& options, std::string* why) {
  return link_read_options("port", options, {}, why);
}

static bool port_open(std::string* why) {
  bool known = false;
  if (sysfs_i8042_bound(&known)) {
    link_note_cause(LINK_CAUSE_BUSY);
    *why = "the kernel's i8042 driver owns the keyboard controller";
    return false;
  }
  if (!known) {
    link_note_cause(LINK_CAUSE_ABSENT);
    *why = "cannot tell whether the kernel's i8042 driver owns the keyboard controller (no /sys/bus/platform)";
    return false;
  }
  // Access first: it touches no hardware, and without it the lock is of no
  // use (and its folder root's).
  if (ioperm(KBC_DATA_PORT, KBC_STATUS_PORT - KBC_DATA_PORT + 1, 1) != 0) {
    const int err = errno;
    // ENOSYS, EINVAL: a kernel (or sandbox) without port access, which no
    // permission mends.
    link_note_cause(err == ENOSYS || err == EINVAL ? LINK_CAUSE_ABSENT : LINK_CAUSE_ACCESS);
    *why = std::string("no access to ports 0x60-0x64 (ioperm: ") + strerror(err) + ")";
    return false;
  }
  return link_lock_keyboard(PORT_LOCK_NAME, why);
}

static unsigned char port_read(unsigned char port) {
  if (port == KBC_DATA_PORT || port == KBC_STATUS_PORT) return inb(port);
  if (port == SYSTEM_CONTROL_PORT) return port_sysctl_shadow;
  return 0xFF;
}

static void port_write(unsigned char port, unsigned char value) {
  if (port == KBC_DATA_PORT || port == KBC_CMD_PORT) {
    outb(value, port);
  } else if (port == SYSTEM_CONTROL_PORT) {
    port_sysctl_shadow = value;
  }
  // PIC1_CMD_PORT: the EOI is the kernel's business.
}

static kbd_handler port_get_handler() { return port_handler; }
static void port_set_handler(kbd_handler h) { port_handler = h; }

static void port_deliver() {
  if (port_handler == port_system_handler) return;
  for (int i = 0; i < PORT_POLL_MAX_BYTES; ++i) {
    const unsigned char status = inb(KBC_STATUS_PORT);
    if (!(status & KBC_STAT_OBF)) return;
    if (status & KBC_STAT_AUXB) {
      (void)inb(KBC_DATA_PORT);  // the pointing device's: never part of an answer
      continue;
    }
    port_handler();
  }
}

static void port_wait_until(uint64_t deadline_us) {
  port_deliver();
  const uint64_t now = link_monotonic_us();
  if (now >= deadline_us) return;
  uint64_t sleep_us = deadline_us - now;
  if (port_handler != port_system_handler && sleep_us > uint64_t(PORT_POLL_INTERVAL_US))
    sleep_us = PORT_POLL_INTERVAL_US;
  link_sleep_us(sleep_us);
  port_deliver();
}

extern const LinkBackend port_backend = {
    .name = "port",
    .options = {},
    .configure = port_configure,
    .open = port_open,
    .read_port = port_read,
    .write_port = port_write,
    .get_handler = port_get_handler,
    .set_handler = port_set_handler,
    .now_us = link_monotonic_us,
    .wait_until = port_wait_until,
    .emergency_release = nullptr,
    .close = link_unlock,
    .key_capture = nullptr,
};
