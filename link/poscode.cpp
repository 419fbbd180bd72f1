// Scan codes to the keyboard's position codes, one key at a time.

#include "link/link_internal.h"

// Position code of the key whose set-1 make code is the index, or -1.
const signed char Scancode2Poscode[128] = {
    -1,  1,   2,   3,   4,   5,  6,  7,   8,   9,  10, 11,  12,  13,  15,  16,   // 0x00
    17,  18,  19,  20,  21,  22, 23, 24,  25,  26, 27, 28,  43,  58,  31,  32,   // 0x10
    33,  34,  35,  36,  37,  38, 39, 40,  41,  1,  44, 42,  46,  47,  48,  49,   // 0x20
    50,  51,  52,  53,  54,  55, 57, -1,  60,  61, 30, 112, 113, 114, 115, 116,  // 0x30
    117, 118, 119, 120, 121, -1, -1, -1,  -1,  -1, -1, -1,  -1,  -1,  -1,  -1,   // 0x40
    -1,  -1,  -1,  76,  -1,  -1, -1, 122, 123, -1, -1, -1,  -1,  -1,  -1,  -1,   // 0x50
    -1,  -1,  -1,  -1,  -1,  -1, -1, -1,  -1,  -1, -1, -1,  -1,  -1,  -1,  -1,   // 0x60
    -1,  -1,  -1,  -1,  -1,  -1, -1, -1,  -1,  -1, -1, -1,  104, -1,  -1,  -1,   // 0x70
};

unsigned char prev_p = 0;

static bool keys_held = false;                  // link_hold_keys: keep the take-over between calls
static bool (*poscode_wait_check)() = nullptr;  // link_set_key_wait_check

// The only codes with bit 7 set that come back: releases of the six
// modifiers (left and right Shift, left and right Ctrl, left and right Alt),
// so that the capture box can store them as separate events.
constexpr int RELEASE_CODES[6] = {0xAC, 0xB9, 0xBA, 0xBC, 0xBE, 0xC0};
constexpr int BREAK_BIT = 0x80;
constexpr unsigned char SC_ESC = 0x01;
constexpr unsigned char SC_EXTENDED = 0xE0;
constexpr unsigned char SC_DELETE = 0x53;       // keypad "." / Delete after 0xE0
constexpr unsigned char SC_CURSOR_LEFT = 0x4B;  // after 0xE0
constexpr int POS_ESC = 1;
constexpr int POS_DELETE = 0x4C;
constexpr int POS_KEYPAD_DEL = 0x68;
constexpr int POS_CURSOR_LEFT = 0x7F;
constexpr int POS_RIGHT_ALT = 0x3E;
constexpr int POS_RIGHT_CTRL = 0x40;
// A pass that found nothing sleeps at most this long before looking again;
// the backend wakes it earlier when a byte arrives.
constexpr uint64_t POSCODE_IDLE_WAIT_US = 50000;

static bool poscode_is_release_code(int p) {
  for (int code : RELEASE_CODES) {
    if (p == code) return true;
  }
  return false;
}

// One pass over the buffer from index 0. Returns the position code chosen,
// or 0 when none was; *changed tells whether prev_p moved.
static int poscode_pass(bool* changed) {
  int e0 = 0;
  for (int i = 0; i < link_buf_pos(); ++i) {
    const unsigned char b = link_buf_byte(i);
    // Esc anywhere in the buffer is the answer at once: it cancels the box.
    if (b == SC_ESC) return POS_ESC;
    // The key's position, with bit 7 set for a release.
    // The table's -1 ("no position") is read as a signed value on purpose.
    int p = Scancode2Poscode[b & 0x7F];  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
    if (p != -1 && b != SC_EXTENDED && (b & BREAK_BIT)) p |= BREAK_BIT;
    // The keyboard's acknowledge, resend request and error code are no key.
    if (link_is_status_byte(b)) continue;
    // A modifier released first in the buffer is an event of its own, and
    // any key may be pressed again after it.
    if (i == 0 && poscode_is_release_code(p)) {
      *changed = *changed || prev_p != 0;
      prev_p = 0;
      return p;
    }
    // Any other release first in the buffer ends a key reported before.
    if (i == 0 && (b & BREAK_BIT) && b != SC_EXTENDED) continue;
    // 0xE0 opens an extended code; a second one closes it again.
    if (b == SC_EXTENDED) {
      e0 = !e0;
      continue;
    }
    // A code with no position counts only as part of an extended code.
    if (p == -1 && e0 == 0) continue;
    // The key reported last, still held (its typematic repeats), is not
    // reported again.
    if (p == prev_p) continue;
    // Delete: the extended key and the keypad's have positions of their own.
    if (b == SC_DELETE) return e0 ? POS_DELETE : POS_KEYPAD_DEL;
    // The extended cursor left has a position of its own.
    if (e0 && b == SC_CURSOR_LEFT) return POS_CURSOR_LEFT;
    // After 0xE0, right Alt and right Ctrl (pressed or released) have
    // positions of their own, and the extra shift bytes the keyboard sends
    // around some extended keys are no key.
    if (e0) {
      switch (b) {
        case 0x38:
          p = POS_RIGHT_ALT;
          e0 = 0;
          break;
        case 0x1D:
          p = POS_RIGHT_CTRL;
          e0 = 0;
          break;
        case 0x2A:
        case 0xAA: e0 = 0; continue;  // the keyboard's extra shift bytes
        case 0xB8:
          p = POS_RIGHT_ALT | BREAK_BIT;
          e0 = 0;
          break;
        case 0x9D:
          p = POS_RIGHT_CTRL | BREAK_BIT;
          e0 = 0;
          break;
        default: break;
      }
    }
    // A release (a code with no position too) lets any key be reported
    // again; of the releases only the six modifiers' are events.
    if (p & BREAK_BIT) {
      *changed = *changed || prev_p != 0;
      prev_p = 0;
      if (!poscode_is_release_code(p)) {
        e0 = 0;
        continue;
      }
    }
    // Nor is the key reported last when the extended code above turned out
    // to be it (right Alt or right Ctrl still held).
    if (p == prev_p) continue;
    // A new key: reported, and remembered as the one held.
    *changed = true;
    prev_p = static_cast<unsigned char>(p);
    return p;
  }
  return 0;
}

static int poscode_scan() {
  for (;;) {
    const int seen = link_buf_pos();
    bool changed = false;
    if (const int p = poscode_pass(&changed)) return p;
    // A pass that moved prev_p is followed at once by another: a make code
    // it skipped before may qualify now (9E 1E 9E gives the 1E). Otherwise
    // sleep until a new byte arrives.
    if (changed) continue;
    while (link_buf_pos() == seen) {
      if (poscode_wait_check && poscode_wait_check()) return 0;
      link_wait_until(link_now_us() + POSCODE_IDLE_WAIT_US);
    }
  }
}

void link_set_key_wait_check(bool (*check)()) { poscode_wait_check = check; }

int getPositionCode(FILE* /*stream*/) {
  // The link is started here when no earlier command has (direct port access
  // has no port access before that). Without it no key can ever come.
  kbc_unavailable = false;
  if (!initDevice()) return -1;
  const LinkBackend* backend = link_active_backend();
  if (!(keys_held && link_taken_over())) {
    link_hold_stops();
    old_key_handler = backend->get_handler();
    backend->set_handler(new_key_handler);
  }
  reset_buf();
  if (backend->key_capture) backend->key_capture(true);
  const int result = poscode_scan();
  if (backend->key_capture) backend->key_capture(false);
  if (!keys_held) {
    {
      const LinkSignalHold hold;  // the give-back runs to its end
      backend->set_handler(old_key_handler);
    }
    link_release_stops();
  }
  return result;
}

void link_hold_keys(bool on) {
  keys_held = on;
  const LinkBackend* backend = link_backend();
  if (!on && backend && link_taken_over() && old_key_handler) {
    const LinkSignalHold hold;
    backend->set_handler(old_key_handler);
  }
  if (!on && !link_taken_over()) link_release_stops();
}
