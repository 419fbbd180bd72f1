// Taking the keyboard over, the interrupt handler and the receive buffer.

#include "link/link_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

bool isTOLVA = false;
int TOLVA_LAYOUT = -1;
int MSR_FUNCTION = -1;
unsigned char VERSION[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

// The receive buffer and what the answer waits keep about it.
struct CaptureState {
  unsigned char buf[RECEIVE_BUFFER_SIZE] = {};
  // Written by the handler, read by the main flow at every test: volatile so
  // that each test fetches it afresh.
  volatile int buf_pos = 0;
  volatile long dropped_bytes = 0;
  // Where the answer to the last awaited byte begins in buf: what came
  // before the byte was sent is no part of its answer.
  int answer_start = 0;
  // Command bytes written since the buffer was last emptied: each one is
  // answered by one status byte, which may still be on its way.
  int bytes_sent_since_reset = 0;
  // The last answer wait ended at its bound with the keyboard still sending.
  bool answer_overdue = false;
};

static CaptureState capture;

kbd_handler new_key_handler = key_interrupt;

// Controller commands of the auxiliary (pointing device) interface.
constexpr unsigned char KBC_CMD_AUX_DISABLE = 0xA7;
constexpr unsigned char KBC_CMD_AUX_ENABLE = 0xA8;
// The 8259's non-specific end of interrupt.
constexpr unsigned char PIC_EOI = 0x20;
// Port 0x61: bit 7 pulsed high acknowledges the keyboard (the XT-era
// "clear keyboard" strobe that AT BIOS handlers still give); bit 1 stays set.
constexpr unsigned char SYSCTL_KBD_ACK = 0x80;
constexpr unsigned char SYSCTL_KEEP = 0x02;
// Bytes the drains around a take-over throw away at most: a controller that
// never runs dry (a flood, a stuck line) must not hold the program.
constexpr int TAKEOVER_DRAIN_MAX_BYTES = 10000;

// How long the take-in before an awaited byte may go on. What a keyboard
// still had to send comes at its clock rate (about a byte a millisecond, a
// keyboard's own queue is 16 bytes or so); a queue in the kernel or a
// controller's waiting byte is there at once.
constexpr uint64_t CAPTURE_TAKE_IN_MAX_US = 20000;

// Set while the auxiliary interface is off by our doing, for the guards.
// Apart from the state above: the exit guards clear it in a signal handler,
// and an atomic flag cannot be assigned with the rest.
static std::atomic<bool> aux_disabled_by_us{false};

// No bound on an answer's length (read_input_buf, send_cmd): only the
// buffer's own end.
constexpr int ANSWER_UNBOUNDED = RECEIVE_BUFFER_SIZE;

void key_interrupt() {
  const unsigned char data = ReadPort(KBC_DATA_PORT);
  const unsigned char ctl = ReadPort(SYSTEM_CONTROL_PORT);
  const unsigned char strobe = ctl | SYSCTL_KBD_ACK | SYSCTL_KEEP;
  WritePort(SYSTEM_CONTROL_PORT, strobe);
  WritePort(SYSTEM_CONTROL_PORT, strobe & static_cast<unsigned char>(~SYSCTL_KBD_ACK));
  const int pos = capture.buf_pos;
  if (pos < RECEIVE_BUFFER_SIZE) {
    capture.buf[pos] = data;  // stored before buf_pos moves, so readers of buf_pos may read it
    capture.buf_pos = pos + 1;
  } else {
    capture.dropped_bytes = capture.dropped_bytes + 1;  // a full buffer drops, never stores past its end
  }
  WritePort(PIC1_CMD_PORT, PIC_EOI);
}

long link_dropped_bytes() { return capture.dropped_bytes; }

bool link_taken_over() {
  const LinkBackend* b = link_backend();
  return b && b->get_handler() == new_key_handler;
}

static void capture_drain() {
  for (int i = 0; i < TAKEOVER_DRAIN_MAX_BYTES; ++i) {
    if (kbd_read_data() == -1) return;
  }
}

void disableMouse() {
  kbc_unavailable = false;  // a new take-over tries the controller afresh
  if (!initDevice()) return;
  // From here to the give-back a stop waits: the PC must never stay without
  // its keyboard behind a stopped program.
  link_hold_stops();
  // Marked first: a signal from here on enables the interface again.
  aux_disabled_by_us = true;
  WritePort(KBC_CMD_PORT, KBC_CMD_AUX_DISABLE);
  wait_keyboard_ready();
  capture_drain();
  link_active_backend()->set_handler(new_key_handler);
}

void enableMouse() {
  const bool ready = initDevice();  // may wait for the keyboard's lock: not held off
  {
    // A signal that comes now waits until the keyboard is back: the give-back
    // is not cut off halfway (a port left with serio_raw).
    const LinkSignalHold hold;
    if (ready) {
      WritePort(KBC_CMD_PORT, KBC_CMD_AUX_ENABLE);
      aux_disabled_by_us = false;
      wait_keyboard_ready();
      capture_drain();
    }
    // The system gets its keyboard back even when the controller stopped
    // answering in the middle of the take-over.
    const LinkBackend* b = link_backend();
    if (b && old_key_handler) b->set_handler(old_key_handler);
  }
  link_release_stops();
}

// Hands the handler every byte the backend holds already (a polled
// controller's waiting byte, what a device node has queued, bytes due on
// the emulated wire): they came before whatever is sent next. A device
// that never runs dry would keep this going until the buffer is full, with
// the keyboard taken over all the while: what it still sends after
// CAPTURE_TAKE_IN_MAX_US lands in the answer, which then fails as too long.
static void capture_take_waiting() {
  const uint64_t until = link_now_us() + CAPTURE_TAKE_IN_MAX_US;
  for (int pos = capture.buf_pos, before = -1; pos != before && pos < RECEIVE_BUFFER_SIZE && link_now_us() < until;
       pos = capture.buf_pos) {
    before = pos;
    link_wait_until(link_now_us());
  }
}

// The answer wait. It ends when the keyboard has been silent for `timeout`
// ms: the quiet-time clock restarts at every new byte. It ends early when
// nothing more can be stored, or once the answer (the compat view from
// answer_start, the one the commands judge) is longer than `end_after`
// compat bytes: keys pressed while a transfer went out lie below
// answer_start and cut no answer short. And it ends at the latest when the keyboard has had time for
// an answer of `legit` bytes (ANSWER_SILENCES_IN_BOUND); the answer is then
// overdue (link_answer_overdue).
static int capture_wait(int end_after, int legit, int timeout) {
  const uint64_t quiet = timeout > 0 ? uint64_t(timeout) * 1000 : 0;
  const uint64_t start = link_now_us();
  int status_held = 0;  // status bytes in the buffer now: those answered already
  for (int i = 0; i < capture.buf_pos; ++i) status_held += link_is_status_byte(capture.buf[i]) ? 1 : 0;
  const int owed = capture.bytes_sent_since_reset > status_held ? capture.bytes_sent_since_reset - status_held : 0;
  const uint64_t bound = ANSWER_SILENCES_IN_BOUND * quiet + uint64_t(legit > 0 ? legit : 0) * ANSWER_BYTE_TIME_US +
                         uint64_t(owed) * ANSWER_BYTE_TIME_US;
  capture.answer_overdue = false;
  int seen = 0;
  int counted = capture.answer_start, compat = 0;  // compat bytes from answer_start up to `counted`
  uint64_t quiet_start = start;
  for (;;) {
    const int pos = capture.buf_pos;
    if (pos != seen) {
      seen = pos;
      quiet_start = link_now_us();
      for (; counted < pos; ++counted) compat += link_is_status_byte(capture.buf[counted]) ? 0 : 1;
      if (compat > end_after || pos >= RECEIVE_BUFFER_SIZE) break;
    }
    const uint64_t now = link_now_us();
    if (now - quiet_start >= quiet) break;
    if (now - start >= bound) {
      capture.answer_overdue = true;
      break;
    }
    const uint64_t quiet_end = quiet_start + quiet, bound_end = start + bound;
    link_wait_until(quiet_end < bound_end ? quiet_end : bound_end);
  }
  const int n = capture.buf_pos;
  if (DEBUG) {
    printf("Get %ld scancode:", static_cast<long>(n));
    for (int i = 0; i < n; ++i) printf(" 0x%x", capture.buf[i]);
    printf("\n");
  }
  return n;
}

static void capture_send(unsigned char cmd, int end_after, int legit, int timeout) {
  if (!initDevice()) return;
  wait_keyboard_ready();
  if (kbc_unavailable) return;  // the controller never took the last byte
  const bool awaited = timeout > UNIT_TIMEOUT;
  if (awaited) {
    capture_take_waiting();
    capture.answer_start = capture.buf_pos;
  }
  WritePort(KBC_DATA_PORT, cmd);
  ++capture.bytes_sent_since_reset;
  if (awaited) capture_wait(end_after, legit, timeout);
}

void send_cmd_answer(unsigned char cmd, int longest, int timeout) { capture_send(cmd, longest, longest, timeout); }

void send_cmd(unsigned char cmd, int expected, int timeout) { capture_send(cmd, ANSWER_UNBOUNDED, expected, timeout); }

int read_input_buf(int expected, int timeout) { return capture_wait(ANSWER_UNBOUNDED, expected, timeout); }

int read_answer(int longest, int timeout) { return capture_wait(longest, longest, timeout); }

bool link_answer_whole() { return !capture.answer_overdue && capture.buf_pos < RECEIVE_BUFFER_SIZE; }

bool link_answer_overdue() { return capture.answer_overdue; }

void reset_buf() {
  // Cleared before buf_pos drops to 0: a byte that arrives meanwhile lands
  // beyond the cleared part and is discarded with it, or, arriving after,
  // stays as the first byte; it never survives with a changed value.
  const int n = capture.buf_pos;
  memset(capture.buf, 0, static_cast<size_t>(n));
  capture.buf_pos = 0;
  capture.answer_start = 0;
  capture.bytes_sent_since_reset = 0;
}

void reset_keyboard() {
  if (!initDevice()) return;
  wait_keyboard_ready();
  delay(50);
  kbd_clear_input();
  reset_buf();
  if (!isTOLVA) memset(VERSION, 0, sizeof VERSION);
}

int get_buf_size() { return capture.buf_pos; }

int link_buf_pos() { return capture.buf_pos; }

unsigned char link_buf_byte(int i) { return capture.buf[i]; }

unsigned char* get_buf() {
  const int n = capture.buf_pos;
  if (n == 0) return nullptr;
  unsigned char* copy = new unsigned char[n];
  memcpy(copy, capture.buf, static_cast<size_t>(n));
  return copy;
}

// The compat view of buf from `from` on: its size, and a copy of it (null
// when no byte at all lies there).
static int capture_compat_size(int from) {
  const int n = capture.buf_pos;
  if (n <= from) return 0;
  int count = 0;
  for (int i = from; i < n; ++i) count += link_is_status_byte(capture.buf[i]) ? 0 : 1;
  if (VERBOSE) printf("compat size :%ld\n", static_cast<long>(count));
  return count;
}

static unsigned char* capture_compat_copy(int from) {
  if (capture.buf_pos <= from) return nullptr;
  const int size = capture_compat_size(from);
  // Bytes may arrive between the count and the copy: copy no more than counted.
  unsigned char* copy = new unsigned char[size > 0 ? size : 1];
  const int n = capture.buf_pos;
  int j = 0;
  for (int i = from; i < n && j < size; ++i) {
    if (!link_is_status_byte(capture.buf[i])) copy[j++] = capture.buf[i];
  }
  return copy;
}

int get_compat_buf_size() { return capture_compat_size(0); }

unsigned char* get_compat_buf() { return capture_compat_copy(0); }

int link_answer_start() { return capture.answer_start; }

int get_compat_answer_size() { return capture_compat_size(capture.answer_start); }

unsigned char* get_compat_answer() { return capture_compat_copy(capture.answer_start); }

void link_capture_reset_for_tests() {
  capture = {};
  aux_disabled_by_us = false;
  isTOLVA = false;
  TOLVA_LAYOUT = -1;
  MSR_FUNCTION = -1;
  memset(VERSION, 0, sizeof VERSION);
}

// ---- The PC always gets its keyboard back ------------------------------------

void link_emergency_release() {
  const LinkBackend* b = link_backend();
  if (!b) return;
  // WritePort reaches b (the active backend, chosen already) and logs the
  // byte with write(2) alone: as safe in a signal handler as the rest.
  if (aux_disabled_by_us.exchange(false)) WritePort(KBC_CMD_PORT, KBC_CMD_AUX_ENABLE);
  if (old_key_handler && b->get_handler() == new_key_handler) b->set_handler(old_key_handler);
  if (b->emergency_release) b->emergency_release();
}
