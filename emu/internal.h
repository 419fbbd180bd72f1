// Internals shared by the files of the emulated PC; the host sees only emu.h.
//
//  - line.cpp: a sender's queue of bytes still to go over its wire, kept as
//    runs (one per call that queued them) so a flood of 300000 bytes is one
//    vector, not 300000 events.
//  - controller.cpp: the 8042 and its ports, the PIC's in-service state, IRQ1
//    and IRQ12 delivery, the injected bytes and the pointing device's line.
//  - keyboard.cpp: the PS/2 keyboard and its firmware hook.
//  - translate.cpp: set 2 to set 1, and back for emu_kbd_send.
//  - clock.cpp: virtual or real time, the waits.
//  - system.cpp: the emulated system's drivers.
#pragma once

#include "emu/emu.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// ---- line.cpp ---------------------------------------------------------------------
// Bytes queued by one call: store[begin, end) become ready at t_us, then go
// one after another. seq orders runs of equal time across lines (call order).
struct EmuRun {
  uint64_t t_us;
  uint64_t seq;
  size_t begin;
  size_t end;
  uint8_t flags;  // status bits 6/7 shown while each byte waits (injection)
  bool started;   // some bytes already sent: later runs may not overtake it
};

struct EmuLine {
  std::deque<EmuRun> runs;     // sorted by t_us, stable for equal times
  std::vector<uint8_t> store;  // bytes of all runs; emptied when runs is
  uint64_t free_us = 0;        // when the wire finished its last byte
};

void emu_line_clear(EmuLine& line);
// Queue n bytes ready at t_us. Returns a mark for emu_line_retract.
size_t emu_line_add(EmuLine& line, uint64_t t_us, const uint8_t* bytes, size_t n, uint8_t flags = 0);
bool emu_line_empty(const EmuLine& line);
const EmuRun& emu_line_head(const EmuLine& line);
// Take the next byte; its status flags go to *flags.
uint8_t emu_line_pop(EmuLine& line, uint8_t* flags);
// Take back the last queued byte if nothing was queued after the mark that
// emu_line_add returned for it and it is still waiting. True when taken back.
bool emu_line_retract(EmuLine& line, size_t mark);

// ---- clock.cpp --------------------------------------------------------------------
void emu_clock_reset(const EmuConfig& cfg);

// ---- controller.cpp ---------------------------------------------------------------
void emu_ctl_reset(const EmuConfig& cfg);
// Earliest time at which something can happen without the host doing
// anything: a byte moving into the empty output buffer (possibly already
// due), or IBF clearing (only if later than now_us). UINT64_MAX when nothing
// can: an occupied output buffer waits for the host.
uint64_t emu_ctl_next_event_us(uint64_t now_us);
// Take the waiting byte from the output buffer as the emulated system's
// drivers do (traced, not counted as a host read). -1 when nothing waits.
int emu_ctl_take_for_system();
// End of interrupt from the emulated system's handler.
void emu_ctl_system_eoi();
EmuStats& emu_stats_rw();

// ---- keyboard.cpp -----------------------------------------------------------------
void emu_kbd_reset(const EmuConfig& cfg);
// The keyboard's outgoing wire (set-2 bytes).
EmuLine& emu_kbd_line();
// The keyboard has received a byte from the host at t_us.
void emu_kbd_receive(uint8_t byte, uint64_t t_us);

// ---- translate.cpp ----------------------------------------------------------------
// One set-2 byte through the controller's translation. *release carries the
// 0xF0 prefix from one byte to the next. -1: nothing reaches the output
// buffer (the prefix itself).
int emu_xlat_to_set1(uint8_t set2, bool* release);
// Set-2 bytes that the translating controller delivers as these set-1 bytes.
std::vector<uint8_t> emu_xlat_encode(const std::vector<uint8_t>& set1);
// Set-2 bytes of a key given by its set-1 make code (0xE000 | code for the
// 0xE0-prefixed keys), pressed or released.
std::vector<uint8_t> emu_xlat_key(unsigned int set1_code, bool down);

// ---- system.cpp -------------------------------------------------------------------
void emu_system_reset();
// The system's pointing-device driver, entered on IRQ12.
void emu_system_mouse_handler();

// Bytes taken from the controller's output buffer so far, by any reader.
long emu_ctl_bytes_taken();
