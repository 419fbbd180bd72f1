// On the real clock, with the PS/2 wire's byte time, each device command
// takes the protocol's own minimum (its silence times and settle steps) plus
// the time its bytes spend on the wire, both ways: what it takes on a
// counter. Measured against the emulated keyboard's count of wire bytes.

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace {

// reset_keyboard's 50 ms, the silence after an answer (READ_TIMEOUT, 1500
// ms) and the settle step (100 + 50 ms).
constexpr double RESET_S = 0.050, SILENCE_S = 1.500, SETTLE_S = 0.150;
// What a busy machine adds: every byte the host sends waits for the
// controller, a sleep that ends a little late, and the tests run side by
// side.
constexpr double SLACK = 0.08;

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void expect_minimum_plus_wire(const char* name, double minimum_s, const std::function<bool()>& command) {
  EmuConfig cfg;
  cfg.virtual_clock = false;
  emu_reset(cfg);
  firmware_install(FirmwareConfig{});
  link_test_restart();
  disableMouse();
  ASSERT_EQ(TolvaSystem_queryDevice(), 0x11);
  const long wire_before = emu_stats().wire_bytes;
  const double start = wall_seconds();
  const bool ok = command();
  const double took = wall_seconds() - start;
  enableMouse();
  ASSERT_TRUE(ok) << name;
  const long wire = emu_stats().wire_bytes - wire_before;
  const double expected = minimum_s + double(wire) * double(EMU_PS2_BYTE_US) / 1e6;
  EXPECT_GT(wire, 0) << name;
  EXPECT_GE(took, expected) << name << ": " << wire << " bytes on the wire";
  EXPECT_LE(took, expected * (1 + SLACK)) << name << ": " << wire << " bytes on the wire";
  printf("%s: %.3f s, minimum %.3f s + %ld bytes on the wire\n", name, took, minimum_s, wire);
}

TEST(WireTime, a_query_takes_its_silence_and_its_bytes) {
  expect_minimum_plus_wire("query", RESET_S + SILENCE_S + SETTLE_S, [] { return TolvaSystem_queryDevice() >= 0; });
}

TEST(WireTime, an_upload_takes_its_silence_and_its_bytes) {
  expect_minimum_plus_wire("upload", RESET_S + SILENCE_S + SETTLE_S, [] {
    unsigned char* image = TolvaSystem_uploadProfile();
    delete[] image;
    return image != nullptr;
  });
}

TEST(WireTime, a_download_takes_its_two_silences_and_its_bytes) {
  expect_minimum_plus_wire("download", RESET_S + 2 * SILENCE_S, [] {
    static unsigned char image[1280] = {};
    return TolvaSystem_downloadProfile(image) == 0 && !TolvaSystem_downloadReadBack();
  });
}

} // namespace
