// The 8042 keyboard controller, as the host meets it at ports 0x60 and 0x64,
// with the two ports beside it that a keyboard interrupt handler touches:
// the system control port 0x61 and the primary interrupt controller's
// command port 0x20.
//
// One output buffer holds one byte. Bytes wait on their senders' wires (the
// keyboard, the pointing device, and bytes a test injects) until the buffer
// is empty; the byte that moves in raises IRQ1 (keyboard side) or IRQ12
// (pointing device). Delivery happens between the host's port accesses and
// in its waits, never inside one, and never while a handler runs.
#include "emu/internal.h"

#include <algorithm>
#include <limits>

// The PC's I/O ports this emulation decodes.
constexpr unsigned char CTL_PORT_DATA = 0x60;     // 8042 data
constexpr unsigned char CTL_PORT_STATUS = 0x64;   // 8042 status (read)
constexpr unsigned char CTL_PORT_COMMAND = 0x64;  // 8042 command (write)
constexpr unsigned char CTL_PORT_SYSCTL = 0x61;   // system control port B
constexpr unsigned char CTL_PORT_PIC1 = 0x20;     // primary 8259 command

// Status register bits (port 0x64) this controller shows.
constexpr uint8_t CTL_STAT_OBF = 0x01;
constexpr uint8_t CTL_STAT_IBF = 0x02;
constexpr uint8_t CTL_STAT_AUXB = 0x20;
constexpr uint8_t CTL_STAT_DAMAGE = 0xC0;  // receive time-out | parity error

// Controller commands (port 0x64) the controller acts on.
constexpr uint8_t CTL_CMD_AUX_DISABLE = 0xA7;
constexpr uint8_t CTL_CMD_AUX_ENABLE = 0xA8;

// Non-specific end of interrupt, written to the PIC's command port.
constexpr uint8_t CTL_PIC_EOI = 0x20;
// Port 0x61: bit 7 high then low acknowledges the keyboard on the PC/XT
// design; bit 1 (speaker data) is left as the handler found it plus set.
constexpr uint8_t CTL_P61_ACK = 0x80;
constexpr uint8_t CTL_P61_SPEAKER = 0x02;
// Port 0x61 after power-on as this PC reads it (speaker and gates off).
constexpr uint8_t CTL_P61_INITIAL = 0x00;
// What an undecoded port (or a PC without a controller) reads: a floating bus.
constexpr uint8_t CTL_FLOATING_BUS = 0xFF;

constexpr uint64_t CTL_NEVER = std::numeric_limits<uint64_t>::max();

enum CtlSource { CTL_SRC_INJECT, CTL_SRC_KBD, CTL_SRC_AUX };

// What one run of the host's IRQ1 handler did, checked when it returns.
struct CtlIrqWatch {
  bool read_data = false;
  bool ack_high = false;  // 0x61 written with bit 7 set
  bool ack_done = false;  // then written with bit 7 clear and bit 1 set
  bool eoi = false;
};

// Everything the controller holds; a fresh PC starts from the defaults.
struct CtlState {
  EmuConfig cfg;

  // Output buffer.
  bool ob_full = false;
  bool ob_aux = false;
  uint8_t ob_byte = 0;
  uint8_t ob_flags = 0;
  uint8_t last_data = 0;      // port 0x60 keeps showing the last byte
  uint64_t ob_free_us = 0;    // when the buffer last became empty
  bool xlat_release = false;  // translation: 0xF0 seen
  // Bytes taken from the output buffer by anyone: a wait that delivered one
  // returns at once instead of sleeping on.
  long bytes_taken = 0;

  // Input buffer: busy (status bit 1) until this time.
  uint64_t ibf_until_us = 0;
  uint64_t ibf_stuck_until_us = 0;
  // The keyboard's wire carries the controller's last byte to the keyboard
  // until this time; the keyboard holds its own bytes until then.
  uint64_t host_wire_until_us = 0;

  bool aux_enabled = true;
  EmuLine inject_line;
  EmuLine aux_line;

  // Interrupts.
  emu_handler irq1 = emu_system_handler;
  bool irq1_request = false;  // raised by a byte, not yet taken
  bool pic_in_service = false;
  bool in_irq = false;      // a handler runs: CPU interrupts off
  bool delivering = false;  // emu_run_due is on the stack
  CtlIrqWatch watch;
  std::string last_fault;

  uint8_t port61 = CTL_P61_INITIAL;
  std::vector<uint8_t> port61_writes;

  EmuStats stats;
  std::vector<uint8_t> host_bytes;
  std::vector<uint8_t> host_commands;
};

static CtlState ctl;

void emu_ctl_reset(const EmuConfig& cfg) {
  ctl = {};
  ctl.cfg = cfg;
  ctl.ob_free_us = cfg.start_us;
}

EmuStats& emu_stats_rw() { return ctl.stats; }
const EmuStats& emu_stats() { return ctl.stats; }
const std::vector<uint8_t>& emu_host_bytes() { return ctl.host_bytes; }
const std::vector<uint8_t>& emu_host_commands() { return ctl.host_commands; }
const std::vector<uint8_t>& emu_port61_writes() { return ctl.port61_writes; }
const std::string& emu_last_irq_fault() { return ctl.last_fault; }

emu_handler emu_get_irq1() { return ctl.irq1; }
void emu_set_irq1(emu_handler h) { ctl.irq1 = h; }

// ---- Senders --------------------------------------------------------------------------

// When the next byte of a line can land in the empty output buffer: not
// before it is ready, nor before the wire has finished the previous byte or
// the controller stopped inhibiting the wire (buffer emptied), plus the time
// the byte takes on a PS/2 wire. The keyboard's wire also waits for a byte
// the controller is clocking out to the keyboard. Injected bytes appear in
// the buffer as they are, with no wire time.
static uint64_t ctl_line_due(const EmuLine& line, CtlSource src) {
  const uint64_t ready = emu_line_head(line).t_us;
  if (src == CTL_SRC_INJECT) return std::max(ready, ctl.ob_free_us);
  const uint64_t wire_free = src == CTL_SRC_KBD ? std::max(line.free_us, ctl.host_wire_until_us) : line.free_us;
  return std::max({ready, wire_free, ctl.ob_free_us}) + ctl.cfg.byte_time_us;
}

struct CtlPick {
  EmuLine* line = nullptr;
  CtlSource src = CTL_SRC_INJECT;
  uint64_t due = CTL_NEVER;
};

// The line whose next byte lands first (call order among equal times).
static CtlPick ctl_pick() {
  CtlPick best;
  uint64_t best_seq = 0;
  auto consider = [&](EmuLine& line, CtlSource src) {
    if (emu_line_empty(line)) return;
    const uint64_t due = ctl_line_due(line, src);
    const uint64_t seq = emu_line_head(line).seq;
    if (best.line == nullptr || due < best.due || (due == best.due && seq < best_seq)) {
      best = {&line, src, due};
      best_seq = seq;
    }
  };
  consider(ctl.inject_line, CTL_SRC_INJECT);
  if (ctl.cfg.keyboard_present) consider(emu_kbd_line(), CTL_SRC_KBD);
  // With its interface disabled the pointing device holds its bytes.
  if (ctl.aux_enabled) consider(ctl.aux_line, CTL_SRC_AUX);
  return best;
}

// Move due bytes into the empty output buffer until one stays there. A
// translated 0xF0 is swallowed by the controller and the next byte follows.
static void ctl_fill(uint64_t now) {
  while (!ctl.ob_full) {
    const CtlPick pick = ctl_pick();
    if (pick.line == nullptr || pick.due > now) return;
    uint8_t flags = 0;
    int byte = emu_line_pop(*pick.line, &flags);
    if (pick.src != CTL_SRC_INJECT) pick.line->free_us = pick.due;
    if (pick.src == CTL_SRC_KBD) ++ctl.stats.wire_bytes;
    if (pick.src == CTL_SRC_KBD && ctl.cfg.translate) {
      byte = emu_xlat_to_set1(static_cast<uint8_t>(byte), &ctl.xlat_release);
      if (byte < 0) continue;
    }
    ctl.ob_full = true;
    ctl.ob_aux = pick.src == CTL_SRC_AUX;
    ctl.ob_byte = static_cast<uint8_t>(byte);
    ctl.ob_flags = flags & CTL_STAT_DAMAGE;
    if (!ctl.ob_aux) ctl.irq1_request = true;
  }
}

uint64_t emu_ctl_next_event_us(uint64_t now_us) {
  uint64_t next = CTL_NEVER;
  for (uint64_t t : {ctl.ibf_until_us, ctl.ibf_stuck_until_us})
    if (t > now_us) next = std::min(next, t);
  if (!ctl.cfg.controller_present || ctl.ob_full || ctl.delivering) return next;
  // A byte already due counts too: on the real clock time moves on between
  // the last delivery and this look, and the wait must not sleep past it.
  const CtlPick pick = ctl_pick();
  if (pick.line != nullptr) next = std::min(next, pick.due);
  return next;
}

void emu_inject(uint64_t t_us, const std::vector<uint8_t>& bytes, uint8_t status_flags) {
  emu_line_add(ctl.inject_line, t_us, bytes.data(), bytes.size(), status_flags);
}

void emu_inject_aux(uint64_t t_us, const std::vector<uint8_t>& bytes) {
  emu_line_add(ctl.aux_line, t_us, bytes.data(), bytes.size());
}

void emu_stick_ibf_until(uint64_t t_us) { ctl.ibf_stuck_until_us = t_us; }

// ---- Delivery -------------------------------------------------------------------------

long emu_ctl_bytes_taken() { return ctl.bytes_taken; }

static int ctl_take(bool by_host) {
  if (!ctl.ob_full) {
    if (by_host) ++ctl.stats.empty_data_reads;
    return -1;
  }
  ctl.ob_full = false;
  ctl.ob_aux = false;
  ctl.ob_flags = 0;
  ++ctl.bytes_taken;
  ctl.ob_free_us = emu_now_us();
  ctl.last_data = ctl.ob_byte;
  if (by_host) ++ctl.stats.data_reads;
  return ctl.ob_byte;
}

int emu_ctl_take_for_system() { return ctl_take(false); }

static void ctl_eoi() {
  ctl.pic_in_service = false;
  ++ctl.stats.eoi_writes;
}

void emu_ctl_system_eoi() { ctl_eoi(); }

// The host's handler must do what a keyboard interrupt handler on this PC
// has to: take the byte, pulse the keyboard acknowledge on port 0x61, and
// end the interrupt at the PIC (without that no further IRQ1 comes).
static const char* ctl_irq_fault(const CtlIrqWatch& w) {
  if (!w.read_data) return "handler did not read port 0x60";
  if (!w.ack_done) return "handler did not pulse bit 7 of port 0x61 (high, then low with bit 1 set)";
  if (!w.eoi) return "handler did not write the end of interrupt to port 0x20";
  return nullptr;
}

static void ctl_call_irq1() {
  const emu_handler handler = ctl.irq1;
  ctl.irq1_request = false;
  ctl.pic_in_service = true;
  ctl.watch = {};
  ctl.in_irq = true;
  handler();
  ctl.in_irq = false;
  if (handler == emu_system_handler) return;
  ++ctl.stats.irq_delivered;
  if (const char* why = ctl_irq_fault(ctl.watch)) {
    ++ctl.stats.irq_faults;
    ctl.last_fault = why;
  }
}

void emu_run_due() {
  if (ctl.delivering || ctl.in_irq || !ctl.cfg.controller_present) return;
  ctl.delivering = true;
  for (;;) {
    // Read afresh: a handler that waits moves time on.
    ctl_fill(emu_now_us());
    // IRQ12 sits on the second PIC, below IRQ1 in priority: an IRQ1 still
    // in service (no end of interrupt yet) holds it off.
    if (ctl.ob_full && ctl.ob_aux) {
      if (ctl.pic_in_service) break;
      emu_system_mouse_handler();
      continue;
    }
    if (ctl.irq1_request && !ctl.pic_in_service && ctl.irq1 != nullptr) {
      ctl_call_irq1();
      continue;
    }
    break;
  }
  ctl.delivering = false;
}

// ---- Ports ----------------------------------------------------------------------------

static bool ctl_ibf(uint64_t now) { return now < ctl.ibf_until_us || now < ctl.ibf_stuck_until_us; }

// A write to port 0x60 or 0x64: the controller shows "input buffer full"
// until it has taken the byte. Returns when it takes it.
static uint64_t ctl_accept_write() {
  const uint64_t now = emu_now_us();
  if (ctl_ibf(now)) ++ctl.stats.busy_writes;
  const uint64_t taken = std::max({now, ctl.ibf_until_us, ctl.ibf_stuck_until_us});
  ctl.ibf_until_us = taken + ctl.cfg.ibf_time_us;
  return ctl.ibf_until_us;
}

// The controller clocks a byte the host wrote out to the keyboard once the
// wire is free (the keyboard is not in the middle of a byte), and the
// keyboard has it one byte time later. The controller then waits for the
// keyboard's response (its acknowledge), one more byte time on the same
// wire, before it takes a further byte: the host sees "input buffer full"
// meanwhile, which paces every byte it sends to two byte times, as on a
// real controller. (The response is taken to come at once; a byte the
// keyboard had queued before it only delays it on the wire.)
static void ctl_send_to_keyboard(uint8_t value, uint64_t taken) {
  const uint64_t byte_us = ctl.cfg.byte_time_us;
  if (byte_us == 0) {
    if (ctl.cfg.keyboard_present) emu_kbd_receive(value, taken);
    return;
  }
  const uint64_t start = std::max({taken, emu_kbd_line().free_us, ctl.host_wire_until_us});
  const uint64_t received = start + byte_us;
  ctl.host_wire_until_us = received;
  ++ctl.stats.wire_bytes;
  ctl.ibf_until_us = std::max(ctl.ibf_until_us, ctl.cfg.keyboard_present ? received + byte_us : received);
  if (ctl.cfg.keyboard_present) emu_kbd_receive(value, received);
}

static unsigned char ctl_read(unsigned char port) {
  switch (port) {
    case CTL_PORT_DATA: {
      const int byte = ctl_take(true);
      if (ctl.in_irq) ctl.watch.read_data = true;
      return byte >= 0 ? static_cast<unsigned char>(byte) : ctl.last_data;
    }
    case CTL_PORT_STATUS: {
      ++ctl.stats.status_reads;
      uint8_t status = 0;
      if (ctl.ob_full) status |= CTL_STAT_OBF | ctl.ob_flags;
      if (ctl.ob_aux) status |= CTL_STAT_AUXB;
      if (ctl_ibf(emu_now_us())) status |= CTL_STAT_IBF;
      return status;
    }
    case CTL_PORT_SYSCTL: return ctl.port61;
    default: return CTL_FLOATING_BUS;
  }
}

unsigned char emu_inb(unsigned char port) {
  emu_run_due();
  unsigned char value = CTL_FLOATING_BUS;
  if (ctl.cfg.controller_present) {
    value = ctl_read(port);
  } else if (port == CTL_PORT_STATUS) {
    ++ctl.stats.status_reads;
  } else if (port == CTL_PORT_DATA) {
    ++ctl.stats.empty_data_reads;
  }
  emu_run_due();
  return value;
}

static void ctl_write(unsigned char port, unsigned char value) {
  switch (port) {
    case CTL_PORT_DATA: {
      const uint64_t taken = ctl_accept_write();
      ctl_send_to_keyboard(value, taken);
      break;
    }
    case CTL_PORT_COMMAND:
      ctl_accept_write();
      if (value == CTL_CMD_AUX_DISABLE) {
        ctl.aux_enabled = false;
      } else if (value == CTL_CMD_AUX_ENABLE && !ctl.aux_enabled) {
        ctl.aux_enabled = true;
        // The held bytes go from now, not from when they were queued.
        ctl.aux_line.free_us = std::max(ctl.aux_line.free_us, emu_now_us());
      }
      ctl.stats.aux_enabled = ctl.aux_enabled;
      break;
    case CTL_PORT_SYSCTL:
      ctl.port61 = value;
      ctl.port61_writes.push_back(value);
      if (ctl.in_irq) {
        if (value & CTL_P61_ACK)
          ctl.watch.ack_high = true;
        else if (ctl.watch.ack_high && (value & CTL_P61_SPEAKER))
          ctl.watch.ack_done = true;
      }
      break;
    case CTL_PORT_PIC1:
      if (value == CTL_PIC_EOI) {
        ctl_eoi();
        if (ctl.in_irq) ctl.watch.eoi = true;
      }
      break;
    default: break;
  }
}

void emu_outb(unsigned char port, unsigned char value) {
  emu_run_due();
  // The host's bytes are observed even when nothing is there to take them.
  if (port == CTL_PORT_DATA) {
    ++ctl.stats.host_data_writes;
    ctl.host_bytes.push_back(value);
  } else if (port == CTL_PORT_COMMAND) {
    ++ctl.stats.host_cmd_writes;
    ctl.host_commands.push_back(value);
  }
  if (ctl.cfg.controller_present) ctl_write(port, value);
  emu_run_due();
}
