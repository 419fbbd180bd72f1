// The emulated PC: an 8042 keyboard controller with its status register,
// one-byte output buffer and IRQ1 delivery, the system control port 0x61 and
// the primary interrupt controller's command port 0x20, a PS/2 keyboard behind
// it (scan code set 2, translated to set 1 by the controller as a real one
// does), a pointing device on the auxiliary port, and a clock that is either
// real (monotonic) or virtual (advanced only by waits).
//
// Test equipment with a user-facing face (-link sim). Single-threaded:
// "interrupts" are delivered between the host's port accesses and clock
// waits, never inside one, and a handler is never re-entered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using emu_handler = void (*)();

// The PS/2 rate: about a millisecond a byte.
constexpr uint64_t EMU_PS2_BYTE_US = 1000;

struct EmuConfig {
  bool virtual_clock = true;       // tests: virtual; -link sim default: real time
  uint64_t start_us = 1000000;     // clock reading at start (virtual clock)
  bool keyboard_present = true;    // "absent": no keyboard attached
  bool controller_present = true;  // false: ports float, every read gives 0xFF
  bool translate = true;           // controller translates set 2 to set 1
  // Time one byte takes on the keyboard's PS/2 wire, either way: 11 bits at
  // a clock of 10 to 16.7 kHz, about a millisecond. The wire is one pair of
  // lines, so a byte to the keyboard and a byte from it never overlap. 0
  // makes every byte instant.
  uint64_t byte_time_us = EMU_PS2_BYTE_US;
  uint64_t ibf_time_us = 0;  // time the controller needs to take a write
};

// Build a fresh PC (the previous one, if any, is discarded, its firmware
// with it). The IRQ1 vector holds the emulated system's keyboard handler.
void emu_reset(const EmuConfig& cfg);

// ---- The host's side: the seam ------------------------------------------------------
unsigned char emu_inb(unsigned char port);
void emu_outb(unsigned char port, unsigned char value);
emu_handler emu_get_irq1();
void emu_set_irq1(emu_handler h);
uint64_t emu_now_us();
// Virtual clock: advance to the earlier of deadline and the next scheduled
// event, deliver what is due, return. Real clock: sleep likewise.
void emu_wait_until(uint64_t deadline_us);
// Deliver every event that is due now (bytes into the output buffer, IRQ1 to
// the installed handler). Called by emu_inb/emu_outb/emu_wait_until.
void emu_run_due();
// When the PC next does something by itself (a byte moving into the empty
// output buffer, the input buffer freeing): a host that waits on other
// things too (a peer process on a real byte stream) sleeps until then.
// UINT64_MAX when nothing happens until the host acts (a byte waits in the
// output buffer, or nothing is queued).
uint64_t emu_next_event_us();

// The emulated system's keyboard handler: what the IRQ1 vector holds when
// nothing has been taken over. Bytes it receives are "keystrokes that reached
// the system".
void emu_system_handler();

// ---- Faults and stimuli for tests ---------------------------------------------------
// Bytes that the controller delivers at port 0x60 exactly as given (already
// set 1, no translation), starting at time t_us, one after another.
// status_flags are ORed into the status register while each byte waits
// (KBC_STAT_TIMEOUT / KBC_STAT_PARITY mark it damaged).
void emu_inject(uint64_t t_us, const std::vector<uint8_t>& bytes, uint8_t status_flags = 0);
// The pointing device sends these bytes at t_us (only while its interface is
// enabled; held in the device while disabled, as a real one does).
void emu_inject_aux(uint64_t t_us, const std::vector<uint8_t>& bytes);
// The controller's input buffer stays full (status bit 1) until t_us.
void emu_stick_ibf_until(uint64_t t_us);

// Keyboard typing: press or release a key given by its set-1 make code
// (0xE0-prefixed keys as 0xE000 | code). The keyboard sends the set-2 bytes.
void emu_key(unsigned int set1_code, bool down, uint64_t t_us);

// ---- The keyboard's firmware ---------------------------------------------------------
// Called for every byte the keyboard receives from the host, after the
// standard acknowledge 0xFA has been queued. Returns true when it handled the
// byte; false lets the standard PS/2 keyboard handle it (0xFF reset, 0xF2 ID,
// 0xFE for unknown commands). The device firmware installs itself here.
using emu_firmware_hook = std::function<bool(uint8_t byte, uint64_t now_us)>;
void emu_set_firmware(emu_firmware_hook hook);
// The keyboard sends these bytes, given as the controller will deliver them
// (set 1): key codes are encoded in set 2 (0xF0 before a release) when the
// controller translates; 0xFA, 0xFE, 0xFF, 0xAA, 0xAB, 0xEE go as they are.
// Sent one after another from t_us, each as soon as the output buffer is free.
void emu_kbd_send(uint64_t t_us, const std::vector<uint8_t>& set1_bytes);
// True when the keyboard has nothing left to send.
bool emu_kbd_idle();
// Raw set-2 bytes on the keyboard's wire (what the controller translates).
void emu_kbd_send_raw(uint64_t t_us, const std::vector<uint8_t>& set2_bytes);

// ---- Observation for tests --------------------------------------------------------------
struct EmuStats {
  long host_data_writes = 0;   // bytes written to port 0x60
  long host_cmd_writes = 0;    // bytes written to port 0x64
  long data_reads = 0;         // reads of port 0x60 that took a waiting byte
  long empty_data_reads = 0;   // reads of port 0x60 with nothing waiting
  long status_reads = 0;       // reads of port 0x64
  long irq_delivered = 0;      // IRQ1 deliveries to a handler other than the system's
  long irq_faults = 0;         // handler runs without the 0x61 pulse or without EOI
  long system_keystrokes = 0;  // bytes that reached the emulated system
  bool aux_enabled = true;     // state of the auxiliary interface
  // Writes to port 0x60 or 0x64 made while status bit 1 was set (a
  // host that does not wait for the controller; a real 8042 may lose them).
  long busy_writes = 0;
  // End-of-interrupt writes (0x20 to port 0x20), whoever made them.
  long eoi_writes = 0;
  // Bytes that crossed the keyboard's wire, either way (a translated
  // release's 0xF0 included): times byte_time_us, the time the wire was busy.
  long wire_bytes = 0;
};
const EmuStats& emu_stats();
// Bytes written to port 0x60 / commands written to port 0x64, in order.
const std::vector<uint8_t>& emu_host_bytes();
const std::vector<uint8_t>& emu_host_commands();
// Bytes that reached the emulated system's handler.
const std::vector<uint8_t>& emu_system_bytes();
// Bytes of the pointing device that reached the system's mouse driver
// (IRQ12), in order.
const std::vector<uint8_t>& emu_mouse_bytes();
// Values written to port 0x61, in order.
const std::vector<uint8_t>& emu_port61_writes();
// Why the last handler run counted in irq_faults ("" when none did).
const std::string& emu_last_irq_fault();
