// A fresh emulated PC per test, and small IRQ1 handlers that do (or forget)
// the steps of a keyboard interrupt handler.
#pragma once

#include "emu/emu.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace emutest {

constexpr unsigned char DATA = 0x60;
constexpr unsigned char STATUS = 0x64;
constexpr unsigned char SYSCTL = 0x61;
constexpr unsigned char PIC = 0x20;
constexpr unsigned char EOI = 0x20;

inline std::vector<uint8_t> got;  // bytes the test handlers took
inline int depth = 0;             // handler nesting, to catch re-entry
inline int max_depth = 0;

inline void enter() { max_depth = std::max(max_depth, ++depth); }
inline void leave() { --depth; }

inline void pulse_61() {
  const unsigned char v = emu_inb(SYSCTL) | 0x82;
  emu_outb(SYSCTL, v);
  emu_outb(SYSCTL, v & 0x7F);
}

// Every step, as the link's handler does them.
inline void handler_good() {
  enter();
  const unsigned char b = emu_inb(DATA);
  pulse_61();
  got.push_back(b);
  emu_outb(PIC, EOI);
  leave();
}
inline void handler_no_pulse() {
  got.push_back(emu_inb(DATA));
  emu_outb(PIC, EOI);
}
// Pulses bit 7 but clears bit 1 on the way down.
inline void handler_pulse_drops_bit1() {
  got.push_back(emu_inb(DATA));
  emu_outb(SYSCTL, 0x80);
  emu_outb(SYSCTL, 0x00);
  emu_outb(PIC, EOI);
}
inline void handler_no_eoi() {
  got.push_back(emu_inb(DATA));
  pulse_61();
}
inline void handler_no_read() {
  pulse_61();
  emu_outb(PIC, EOI);
}

// The controller's and the keyboard's logic is tested with instant bytes
// (what arrives when is the wire's, tested with a byte time of its own).
inline EmuConfig virtual_pc() {
  EmuConfig cfg;
  cfg.byte_time_us = 0;
  return cfg;
}

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    got.clear();
    depth = max_depth = 0;
    emu_reset(virtual_pc());
  }

  // A fresh PC with a changed configuration.
  template <typename F>
  void pc(F change) {
    EmuConfig cfg = virtual_pc();
    change(cfg);
    emu_reset(cfg);
  }
  // Let virtual time run by dt and deliver what falls due.
  static void run_for(uint64_t dt_us) {
    const uint64_t end = emu_now_us() + dt_us;
    while (emu_now_us() < end) emu_wait_until(end);
  }
  // Poll port 0x60 the way a drain does; the bytes that were waiting.
  static std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    while (emu_inb(STATUS) & 0x01) out.push_back(emu_inb(DATA));
    return out;
  }
};

// CPU bounds hold for the optimised build; sanitised or unoptimised builds
// run the same code several times slower.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr double CPU_SLACK = 1.0;
#else
constexpr double CPU_SLACK = 5.0;
#endif

}  // namespace emutest
