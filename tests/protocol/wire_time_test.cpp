// On the real clock, with the PS/2 wire's byte time, each device command
// takes the protocol's own minimum (its silence times and settle steps) plus
// the time its bytes spend on the wire, both ways: what it takes on a
// counter. Measured against the emulated keyboard's count of wire bytes,
// exactly on the virtual clock and in wall time on the real one.

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "protocol/protocol.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// reset_keyboard's 50 ms, the silence after an answer (READ_TIMEOUT, 1500
// ms) and the settle step (100 + 50 ms).
constexpr uint64_t RESET_US = 50000, SILENCE_US = 1500000, SETTLE_US = 150000;
// What a loaded machine adds on the real clock: every byte the host sends
// waits for the controller and every byte it gets ends a wait, and each such
// wait may end late when the machine is busy (the test runs beside every
// other); on a quiet machine about 1%. The exact sum is the virtual clock's
// to check: here each byte may take at most twice its time.
constexpr double REAL_CLOCK_BYTE_SLACK = 1.0;
// And the protocol's own few waits (silences, settle steps) as much again.
constexpr double REAL_CLOCK_WAITS_SLACK_S = 0.1;

// The command on a keyboard that a query has just recognised; the time it
// took (emulated microseconds on the virtual clock, wall time on the real
// one) and its bytes on the wire.
struct Took {
  double seconds;
  long wire;
};

Took run_timed(bool virtual_clock, const std::function<bool()>& command) {
  EmuConfig cfg;
  cfg.virtual_clock = virtual_clock;
  start_emulated_pc(cfg, DeviceFirmware::INSTALLED);
  disableMouse();
  EXPECT_EQ(TolvaSystem_queryDevice(), 0x11);
  const long wire_before = emu_stats().wire_bytes;
  const uint64_t emu_start = emu_now_us();
  const double start = wall_seconds();
  EXPECT_TRUE(command());
  const double wall = wall_seconds() - start;
  const uint64_t emulated = emu_now_us() - emu_start;
  const long wire = emu_stats().wire_bytes - wire_before;
  enableMouse();
  return {virtual_clock ? double(emulated) / 1e6 : wall, wire};
}

// On the virtual clock exactly the minimum and the wire time: nothing else
// takes time, and the wire carries one byte at a time. On the real clock at
// least that, and not much more.
void expect_minimum_plus_wire(const char* name, uint64_t minimum_us, const std::function<bool()>& command) {
  const Took exact = run_timed(true, command);
  EXPECT_GT(exact.wire, 0) << name;
  EXPECT_EQ(uint64_t(exact.seconds * 1e6 + 0.5), minimum_us + uint64_t(exact.wire) * EMU_PS2_BYTE_US)
      << name << ": " << exact.wire << " bytes on the wire";

  const Took real = run_timed(false, command);
  EXPECT_EQ(real.wire, exact.wire) << name;
  const double expected = double(minimum_us + uint64_t(real.wire) * EMU_PS2_BYTE_US) / 1e6;
  EXPECT_GE(real.seconds, expected) << name << ": " << real.wire << " bytes on the wire";
  const double slack =
      double(real.wire) * double(EMU_PS2_BYTE_US) / 1e6 * REAL_CLOCK_BYTE_SLACK + REAL_CLOCK_WAITS_SLACK_S;
  EXPECT_LE(real.seconds, expected + slack) << name << ": " << real.wire << " bytes on the wire";
  printf("%s: %.3f s, minimum %.3f s + %ld bytes on the wire\n", name, real.seconds, double(minimum_us) / 1e6,
         real.wire);
}

TEST(WireTime, a_query_takes_its_silence_and_its_bytes) {
  expect_minimum_plus_wire("query", RESET_US + SILENCE_US + SETTLE_US, [] { return TolvaSystem_queryDevice() >= 0; });
}

TEST(WireTime, an_upload_takes_its_silence_and_its_bytes) {
  expect_minimum_plus_wire("upload", RESET_US + SILENCE_US + SETTLE_US, [] {
    unsigned char* image = TolvaSystem_uploadProfile();
    delete[] image;
    return image != nullptr;
  });
}

TEST(WireTime, a_download_takes_its_two_silences_and_its_bytes) {
  expect_minimum_plus_wire("download", RESET_US + 2 * SILENCE_US, [] {
    static unsigned char image[1280] = {};
    return TolvaSystem_downloadProfile(image) == 0 && !TolvaSystem_downloadReadBack();
  });
}

}  // namespace
