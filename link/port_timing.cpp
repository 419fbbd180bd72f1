// Port access, the controller primitives, the clock and the link settings.

#include "link/link_internal.h"
#include "link/trace.h"

#include <cstdio>
#include <ctime>
#include <string>

bool VERBOSE = false;
bool DEBUG = false;
int READ_TIMEOUT = 1500;
int UNIT_TIMEOUT = 50;
int RETRY_TIME = 5;

kbd_handler old_key_handler = nullptr;
bool kbc_unavailable = false;

static bool Initiate = false;
static bool first_time = true;     // the debug banner is still to be printed
static bool link_open_ok = false;  // the backend could be opened

// kbd_clear_input gives up after this many bytes: a controller that keeps a
// byte waiting forever (a stuck line, a missing controller reading 0xFF) must
// not hold the program; what is left is read by whatever reads next.
constexpr int CLEAR_INPUT_MAX_BYTES = 1000;

// While the controller shows "input buffer full", re-read the status this many
// times at once before sleeping between reads: a working 8042 takes a byte in
// a few microseconds, and a code update writes 65535 of them back to back.
constexpr int KBC_READY_SPIN_READS = 64;
// Sleep between status reads of a busy controller.
constexpr uint64_t KBC_READY_POLL_US = 1000;

void setVerbose(bool on) { VERBOSE = on; }
void setDebug(bool on) { DEBUG = on; }
void setReadTimeout(int ms) { READ_TIMEOUT = ms; }
int getReadTimeout() { return READ_TIMEOUT; }
void setRetry(int count) { RETRY_TIME = count; }
int getRetry() { return RETRY_TIME; }

// The wire log is written here, above the seam, the same for every backend.
// The link reads port 0x60 only when a byte waits (kbd_read_data tests the
// status first, the handler runs once per waiting byte), so every read of it
// is a byte taken. A write is logged before it is made: what the byte sets
// off (an answer delivered at once) comes after it in the log.
unsigned char ReadPort(unsigned char port) {
  if (!link_open_ok) return 0xFF;  // a floating bus reads all ones
  const unsigned char value = link_active_backend()->read_port(port);
  if (port == KBC_DATA_PORT) link_trace_byte(LINK_TRACE_READ, value);
  return value;
}

void WritePort(unsigned char port, unsigned char value) {
  if (!link_open_ok) return;
  if (port == KBC_DATA_PORT) link_trace_byte(LINK_TRACE_WRITTEN, value);
  if (port == KBC_CMD_PORT) link_trace_byte(LINK_TRACE_COMMAND, value);
  link_active_backend()->write_port(port, value);
}

uint64_t link_now_us() { return link_active_backend()->now_us(); }

void link_wait_until(uint64_t deadline_us) { link_active_backend()->wait_until(deadline_us); }

int kbd_read_data() {
  unsigned char status = ReadPort(KBC_STATUS_PORT);
  if (!(status & KBC_STAT_OBF)) return -1;
  unsigned char data = ReadPort(KBC_DATA_PORT);
  if (status & (KBC_STAT_TIMEOUT | KBC_STAT_PARITY)) return -1;  // damaged on the wire
  return data;
}

void kbd_clear_input() {
  for (int i = 0; i < CLEAR_INPUT_MAX_BYTES; ++i) {
    if (kbd_read_data() == -1) return;
  }
}

void wait_keyboard_ready() {
  if (!initDevice()) return;
  const uint64_t limit = link_now_us() + uint64_t{KBC_READY_TIMEOUT_MS} * 1000;
  for (int reads = 0;; ++reads) {
    if (!(ReadPort(KBC_STATUS_PORT) & KBC_STAT_IBF)) return;
    const uint64_t now = link_now_us();
    if (now >= limit) {
      // No controller answers like this: treat it as unavailable for the
      // rest of this take-over instead of waiting forever.
      kbc_unavailable = true;
      link_note_controller_lost("the keyboard controller took no byte for " + std::to_string(KBC_READY_TIMEOUT_MS) +
                                " ms");
      if (VERBOSE) printf("keyboard controller not ready after %u ms\n", KBC_READY_TIMEOUT_MS);
      return;
    }
    if (reads >= KBC_READY_SPIN_READS) {
      const uint64_t next = now + KBC_READY_POLL_US;
      link_wait_until(next < limit ? next : limit);
    }
  }
}

uint64_t link_monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

void link_sleep_us(uint64_t us) {
  const timespec ts = link_timespec_us(us);
  nanosleep(&ts, nullptr);
}

unsigned int getCurrentTime() {
  // Milliseconds of a monotonic clock, cut to 32 bits: only differences of two
  // readings mean anything, and a wall-clock step (NTP, a user setting the
  // date) never ends a wait early or stretches it.
  return static_cast<unsigned int>(link_now_us() / 1000);
}

void delay(unsigned int ms) {
  if (ms == 0) return;
  // The deadline is kept in microseconds so that the wait is never shorter
  // than asked, whatever fraction of a millisecond the start fell on. The
  // backend's wait sleeps and keeps capturing meanwhile.
  const uint64_t deadline = link_now_us() + uint64_t{ms} * 1000;
  while (link_now_us() < deadline) link_wait_until(deadline);
}

void DebugInfo() {
  if (!DEBUG || !first_time) return;
  printf("***Debug****\n");
  printf("ReadTimeout : %ld ms", static_cast<long>(READ_TIMEOUT));
  printf("\tRetry : %ld ", static_cast<long>(RETRY_TIME));
  printf(VERBOSE ? "\tVerbose mode : on" : "\tVerbose mode : off");
  printf("\tDEBUG mode : on");
  printf("\n************\n");
  first_time = false;
}

bool initDevice() {
  if (!Initiate) {
    Initiate = true;
    const LinkBackend* backend = link_active_backend();
    std::string why;
    link_open_ok = backend->open(&why);
    link_note_open(link_open_ok, why);
    if (link_open_ok) {
      old_key_handler = backend->get_handler();
      link_arm_guards();
    }
    DebugInfo();
    if (VERBOSE) {
      printf("Link : %s\n", link_description().c_str());
      if (!link_open_ok) printf("Link : not available: %s\n", why.c_str());
    }
  }
  return link_open_ok && !kbc_unavailable;
}

void link_open_again_if_busy() {
  // Any other failure stands: nothing about it changes while the program runs.
  if (!Initiate || link_open_ok || link_status().cause != LINK_CAUSE_BUSY) return;
  Initiate = false;
  link_note_open_again();
}

void closeDevice() {
  // The ports need no release and the keyboard has been given back by
  // enableMouse; the backend's own end of use runs at process exit.
}

void link_timing_reset_for_tests() {
  VERBOSE = false;
  DEBUG = false;
  READ_TIMEOUT = 1500;
  UNIT_TIMEOUT = 50;
  RETRY_TIME = 5;
  old_key_handler = nullptr;
  kbc_unavailable = false;
  Initiate = false;
  first_time = true;
  link_open_ok = false;
}
