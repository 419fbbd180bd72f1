// The user's terminal as the emulated keyboard (-link sim on a terminal).
//
// While getPositionCode waits for a key, keys typed at the terminal become
// the emulated keyboard's scan codes, make then break, Shift or Ctrl around
// them where the character needs it. The keyboard sends one key action (a
// press or a release) each time the scan has gone idle, as a person pressing
// and releasing keys would: each press and release meets its own scan, and
// none is lost to the buffer reset at the start of the next call. Only one
// typed key is read from the terminal at a time; keys typed ahead stay in
// the terminal's input, where the editor flushes them when the box closes.

#include "link/sim.h"

#include "link/link_internal.h"

#include <poll.h>
#include <unistd.h>
#include <csignal>
#include <deque>

struct SimKeyAction {
  unsigned int code;  // set-1 make code; 0xE0xx for extended keys
  bool down;
};

constexpr unsigned int SC_LSHIFT = 0x2A;
constexpr unsigned int SC_LCTRL = 0x1D;
constexpr unsigned int SC_ESCAPE = 0x01;
constexpr unsigned int SC_BACKSPACE = 0x0E;
constexpr unsigned int SC_TAB = 0x0F;
constexpr unsigned int SC_ENTER = 0x1C;
constexpr unsigned int SC_EXT = 0xE000;
// How long the rest of an escape sequence may take to arrive after ESC; a
// lone ESC is the Esc key.
constexpr int SIM_ESC_SEQUENCE_MS = 30;
// The longest a wait blocks on the terminal before the emulation runs on.
constexpr int SIM_TYPING_POLL_MS = 50;
constexpr int SIM_CSI_MAX_BYTES = 8;

struct SimTyping {
  bool on = false;         // the terminal is the emulated keyboard
  bool capturing = false;  // getPositionCode is waiting
  std::deque<SimKeyAction> pending;
};

static SimTyping typing;
// Set when the keyboard goes back to the system: the rest of a typed key not
// sent yet (the release of a Shift around the key that closed a capture box)
// is the system's, as a real keyboard's would be, and never reaches the next
// box. Dropped at the next capture: the give-back may run in a signal
// handler, where the queue's memory cannot be freed.
static volatile sig_atomic_t sim_pending_stale = 0;

// US layout: set-1 make code of each printable character, shifted or not.
struct SimCharKey {
  char ch;
  unsigned char code;
  bool shift;
};
static const SimCharKey SIM_CHAR_KEYS[] = {
    {'1', 0x02, false},  {'2', 0x03, false}, {'3', 0x04, false},  {'4', 0x05, false}, {'5', 0x06, false},
    {'6', 0x07, false},  {'7', 0x08, false}, {'8', 0x09, false},  {'9', 0x0A, false}, {'0', 0x0B, false},
    {'-', 0x0C, false},  {'=', 0x0D, false}, {'[', 0x1A, false},  {']', 0x1B, false}, {';', 0x27, false},
    {'\'', 0x28, false}, {'`', 0x29, false}, {'\\', 0x2B, false}, {',', 0x33, false}, {'.', 0x34, false},
    {'/', 0x35, false},  {' ', 0x39, false}, {'!', 0x02, true},   {'@', 0x03, true},  {'#', 0x04, true},
    {'$', 0x05, true},   {'%', 0x06, true},  {'^', 0x07, true},   {'&', 0x08, true},  {'*', 0x09, true},
    {'(', 0x0A, true},   {')', 0x0B, true},  {'_', 0x0C, true},   {'+', 0x0D, true},  {'{', 0x1A, true},
    {'}', 0x1B, true},   {':', 0x27, true},  {'"', 0x28, true},   {'~', 0x29, true},  {'|', 0x2B, true},
    {'<', 0x33, true},   {'>', 0x34, true},  {'?', 0x35, true},
};
// Letters a..z in alphabetical order.
static const unsigned char SIM_LETTER_CODES[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                   0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                   0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Final bytes of CSI / SS3 sequences without a number, and the number forms
// ESC [ n ~ of the function and editing keys.
struct SimSequenceKey {
  int number;  // 0 for a final letter
  char final;
  unsigned int code;
};
static const SimSequenceKey SIM_SEQUENCE_KEYS[] = {
    {0, 'D', SC_EXT | 0x4B}, {0, 'C', SC_EXT | 0x4D}, {0, 'A', SC_EXT | 0x48}, {0, 'B', SC_EXT | 0x50},
    {0, 'H', SC_EXT | 0x47}, {0, 'F', SC_EXT | 0x4F}, {0, 'P', 0x3B},          {0, 'Q', 0x3C},
    {0, 'R', 0x3D},          {0, 'S', 0x3E},          {1, '~', SC_EXT | 0x47}, {2, '~', SC_EXT | 0x52},
    {3, '~', SC_EXT | 0x53}, {4, '~', SC_EXT | 0x4F}, {5, '~', SC_EXT | 0x49}, {6, '~', SC_EXT | 0x51},
    {11, '~', 0x3B},         {12, '~', 0x3C},         {13, '~', 0x3D},         {14, '~', 0x3E},
    {15, '~', 0x3F},         {17, '~', 0x40},         {18, '~', 0x41},         {19, '~', 0x42},
    {20, '~', 0x43},         {21, '~', 0x44},         {23, '~', 0x57},         {24, '~', 0x58},
};

static void sim_tap(unsigned int code, bool shift = false, bool ctrl = false) {
  if (shift) typing.pending.push_back({SC_LSHIFT, true});
  if (ctrl) typing.pending.push_back({SC_LCTRL, true});
  typing.pending.push_back({code, true});
  typing.pending.push_back({code, false});
  if (ctrl) typing.pending.push_back({SC_LCTRL, false});
  if (shift) typing.pending.push_back({SC_LSHIFT, false});
}

// One byte from the terminal within timeout_ms, or -1.
static int sim_read_byte(int timeout_ms) {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0 || !(pfd.revents & POLLIN)) return -1;
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

static void sim_type_char(int c) {
  if (c >= 'a' && c <= 'z') return sim_tap(SIM_LETTER_CODES[c - 'a']);
  if (c >= 'A' && c <= 'Z') return sim_tap(SIM_LETTER_CODES[c - 'A'], true);
  if (c == '\r' || c == '\n') return sim_tap(SC_ENTER);
  if (c == '\t') return sim_tap(SC_TAB);
  if (c == 0x7F || c == 0x08) return sim_tap(SC_BACKSPACE);
  if (c >= 0x01 && c <= 0x1A) return sim_tap(SIM_LETTER_CODES[c - 1], false, true);
  for (const SimCharKey& k : SIM_CHAR_KEYS) {
    if (k.ch == c) return sim_tap(k.code, k.shift);
  }
  // Anything else (bytes of other character sets) has no key here.
}

static void sim_type_sequence(int introducer) {
  int number = 0;
  int c = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  for (int n = 0; introducer == '[' && c >= 0 && ((c >= '0' && c <= '9') || c == ';') && n < SIM_CSI_MAX_BYTES; ++n) {
    if (c != ';') number = number * 10 + (c - '0');
    c = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  }
  for (const SimSequenceKey& k : SIM_SEQUENCE_KEYS) {
    if (k.final == c && k.number == number) return sim_tap(k.code);
  }
}

// Reads one typed key (if one comes within timeout_ms) into typing.pending.
static void sim_read_key(int timeout_ms) {
  const int c = sim_read_byte(timeout_ms);
  if (c < 0) return;
  if (c != 0x1B) return sim_type_char(c);
  const int next = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  if (next == '[' || next == 'O') return sim_type_sequence(next);
  sim_tap(SC_ESCAPE);
  if (next >= 0) sim_type_char(next);
}

void sim_key_capture(bool on) {
  if (on && sim_pending_stale) {
    typing.pending.clear();
    sim_pending_stale = 0;
  }
  typing.capturing = on;
}

void sim_set_handler(kbd_handler handler) {
  if (handler != new_key_handler) sim_pending_stale = 1;
  emu_set_irq1(handler);
}

void sim_wait_until(uint64_t deadline_us) {
  // The next key action once the keyboard has sent the last one whole.
  if (typing.on && typing.capturing && emu_kbd_idle()) {
    if (typing.pending.empty()) {
      const uint64_t now = emu_now_us();
      const uint64_t left_ms = deadline_us > now ? (deadline_us - now + 999) / 1000 : 0;
      sim_read_key(left_ms < uint64_t(SIM_TYPING_POLL_MS) ? int(left_ms) : SIM_TYPING_POLL_MS);
    }
    if (!typing.pending.empty()) {
      const SimKeyAction action = typing.pending.front();
      typing.pending.pop_front();
      emu_key(action.code, action.down, emu_now_us());
      emu_run_due();
      return;
    }
  }
  emu_wait_until(deadline_us);
}

void sim_typing_start(bool on) {
  typing = {};
  typing.on = on;
  sim_pending_stale = 0;
}
