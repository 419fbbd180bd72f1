// Fuzz target: getPositionCode over random scan-code streams.
//
// Input: one byte is prev_p before the call (what earlier calls left), one
// byte spaces the arrivals (0 to 255 tenths of a millisecond apart), the
// rest is the stream as the controller delivers it, at most 512 bytes, to
// which an Esc (0x01) is appended so that every call ends. Runs on the
// emulated controller with the virtual clock.
//
// Properties: the call ends (libFuzzer's time-out catches a scan that never
// does) and returns one of the results the interface allows: 1 (Esc, and
// the key at 0x29), 127 (cursor left), a position code of Scancode2Poscode,
// 0x3E, 0x40, 0x4C or 0x68 from the special rules, or one of the six
// release codes of the modifiers; never 0 and never -1. Afterwards the
// system's keyboard handler is in force again, no byte was dropped and no
// keystroke reached the system.

#include "emu/emu.h"
#include "link/link.h"
#include "link/link_testing.h"
#include "tests/fuzz/watchdog.h"
#include "tests/support/fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr size_t FUZZ_STREAM_MAX = 512;
constexpr uint64_t FUZZ_SPACING_UNIT_US = 100;
constexpr uint8_t SC_ESC = 0x01;
constexpr int FUZZ_SPECIAL_RESULTS[] = {1, 127, 0x3E, 0x40, 0x4C, 0x68, 0xAC, 0xB9, 0xBA, 0xBC, 0xBE, 0xC0};

static bool fuzz_allowed(int r) {
  for (int s : FUZZ_SPECIAL_RESULTS) {
    if (r == s) return true;
  }
  for (signed char p : Scancode2Poscode) {
    if (p > 0 && r == p) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_keep_the_watchdog();
  if (size < 2) return 0;
  start_emulated_pc();
  prev_p = data[0];
  const uint64_t spacing = data[1] * FUZZ_SPACING_UNIT_US;
  std::vector<uint8_t> stream(data + 2, data + 2 + (size - 2 < FUZZ_STREAM_MAX ? size - 2 : FUZZ_STREAM_MAX));
  stream.push_back(SC_ESC);
  uint64_t t = emu_now_us() + 1000;
  if (spacing == 0) {
    emu_inject(t, stream);
  } else {
    for (uint8_t b : stream) {
      emu_inject(t, {b});
      t += spacing;
    }
  }

  const int r = getPositionCode(nullptr);
  if (!fuzz_allowed(r)) abort();
  if (emu_get_irq1() != emu_system_handler) abort();
  if (link_dropped_bytes() != 0 || emu_stats().system_keystrokes != 0) abort();
  return 0;
}
