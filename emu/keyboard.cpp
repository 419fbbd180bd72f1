// The PS/2 keyboard on the controller's keyboard port. It speaks scan code
// set 2 and answers what any PS/2 keyboard answers: 0xFA for each byte it
// takes, 0xAA after a reset, its ID 0xAB 0x83, 0xFE for what it does not
// understand. A firmware hook (the device's own firmware) sees every byte
// first and may take it over.
#include "emu/internal.h"
#include "wire/ps2.h"

// Commands F4 to FD are acknowledged and answer nothing more.
constexpr uint8_t KBD_CMD_LAST_PLAIN = 0xFD;
// Argument bytes are below 0x80; a byte from 0x80 up is never one.
constexpr uint8_t KBD_ARG_LIMIT = 0x80;
constexpr uint8_t KBD_SCAN_SET = 0x02;  // the only set this keyboard speaks

// Everything the keyboard holds; a fresh PC starts from the defaults.
struct KbdState {
  bool present = true;
  bool translated = true;
  EmuLine out;
  emu_firmware_hook firmware;
  uint8_t pending_cmd = 0;  // command waiting for its argument, or 0
  uint8_t last_sent = KBD_BAT_OK;
  // A keyboard told to stop scanning (0xF5) sends no key until it is told
  // to start again (0xF4) or reset; a driver that probes it relies on that.
  bool scanning = true;
};

static KbdState kbd;

void emu_kbd_reset(const EmuConfig& cfg) {
  kbd = {};
  kbd.present = cfg.keyboard_present;
  kbd.translated = cfg.translate;
}

EmuLine& emu_kbd_line() { return kbd.out; }

bool emu_kbd_idle() { return emu_line_empty(kbd.out); }

static size_t kbd_queue(uint64_t t_us, const uint8_t* bytes, size_t n) {
  if (n > 0) kbd.last_sent = bytes[n - 1];
  return emu_line_add(kbd.out, t_us, bytes, n);
}

static void kbd_queue_byte(uint64_t t_us, uint8_t byte) { kbd_queue(t_us, &byte, 1); }

// Answer in place of the acknowledge already queued (echo, resend, error):
// a keyboard sends one of them, not 0xFA first.
static void kbd_answer_instead(uint64_t t_us, size_t ack_mark, uint8_t byte) {
  emu_line_retract(kbd.out, ack_mark);
  kbd_queue_byte(t_us, byte);
}

static void kbd_standard(uint8_t byte, uint64_t t_us, size_t ack_mark, uint8_t resend_byte) {
  if (kbd.pending_cmd != 0 && byte < KBD_ARG_LIMIT) {
    const uint8_t cmd = kbd.pending_cmd;
    kbd.pending_cmd = 0;
    if (cmd == KBD_CMD_SCAN_SET && byte == 0) kbd_queue_byte(t_us, KBD_SCAN_SET);
    return;
  }
  kbd.pending_cmd = 0;
  switch (byte) {
    case KBD_CMD_RESET:
      kbd.scanning = true;
      kbd_queue_byte(t_us, KBD_BAT_OK);
      return;
    case KBD_CMD_ENABLE: kbd.scanning = true; return;
    case KBD_CMD_DISABLE: kbd.scanning = false; return;
    case KBD_CMD_READ_ID: kbd_queue(t_us, KBD_ID_MF2, sizeof KBD_ID_MF2); return;
    case KBD_CMD_ECHO: kbd_answer_instead(t_us, ack_mark, KBD_CMD_ECHO); return;
    case KBD_CMD_RESEND: kbd_answer_instead(t_us, ack_mark, resend_byte); return;
    case KBD_CMD_SET_LEDS:
    case KBD_CMD_SCAN_SET:
    case KBD_CMD_TYPEMATIC: kbd.pending_cmd = byte; return;
    default:
      if (byte >= KBD_CMD_ENABLE && byte <= KBD_CMD_LAST_PLAIN) return;
      kbd_answer_instead(t_us, ack_mark, KBD_RESEND);
      return;
  }
}

void emu_kbd_receive(uint8_t byte, uint64_t t_us) {
  if (!kbd.present) return;
  const uint8_t resend_byte = kbd.last_sent;
  const size_t ack_mark = kbd_queue(t_us, &KBD_ACK, 1);
  if (kbd.firmware && kbd.firmware(byte, t_us)) {
    kbd.pending_cmd = 0;
    return;
  }
  kbd_standard(byte, t_us, ack_mark, resend_byte);
}

void emu_set_firmware(emu_firmware_hook hook) { kbd.firmware = std::move(hook); }

void emu_kbd_send_raw(uint64_t t_us, const std::vector<uint8_t>& set2_bytes) {
  if (!kbd.present) return;
  kbd_queue(t_us, set2_bytes.data(), set2_bytes.size());
}

void emu_kbd_send(uint64_t t_us, const std::vector<uint8_t>& set1_bytes) {
  if (!kbd.translated) {
    emu_kbd_send_raw(t_us, set1_bytes);
    return;
  }
  emu_kbd_send_raw(t_us, emu_xlat_encode(set1_bytes));
}

void emu_key(unsigned int set1_code, bool down, uint64_t t_us) {
  if (!kbd.scanning) return;  // a key pressed on a disabled keyboard is lost
  emu_kbd_send_raw(t_us, emu_xlat_key(set1_code, down));
}
