// Benchmark: the device commands in real time on the emulated keyboard,
// against the protocol's own minimum (its silence times and settle steps)
// plus the time their bytes spend on the wire, and the CPU time they cost.
// Once with instant bytes, once at the PS/2 rate (about 1 ms a byte each
// way; the 64 KiB code update, which takes over two minutes on that wire,
// only with instant bytes).

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "protocol/protocol.h"

#include "tests/support/fixtures.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Minimum of each command: reset_keyboard's 50 ms, the silence after each
// answered byte (READ_TIMEOUT, 1500 ms) and the settle step (100 + 50 ms).
constexpr double RESET_S = 0.050, SILENCE_S = 1.500, SETTLE_S = 0.150;

static bool bench_one(const std::string& name, double protocol_s, uint64_t byte_us,
                      const std::function<bool()>& command) {
  const long wire0 = emu_stats().wire_bytes;
  const double wall0 = wall_seconds(), cpu0 = cpu_seconds();
  disableMouse();
  const bool ok = command();
  enableMouse();
  const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
  const double minimum_s = protocol_s + double(emu_stats().wire_bytes - wire0) * double(byte_us) / 1e6;
  const double over = 100.0 * (wall - minimum_s) / minimum_s, share = 100.0 * cpu / wall;
  // A wait sleeps; on the PS/2 wire it wakes once for every byte that comes
  // (about a thousand times a second), which a polled keyboard costs.
  const bool good = ok && over < 5.0 && share < (byte_us ? 5.0 : 2.0);
  printf("%-30s wall %.3f s, minimum %.3f s (+%.2f%%), cpu %.4f s (%.2f%% of wall)%s\n", name.c_str(), wall, minimum_s,
         over, cpu, share, good ? "" : "  <-- outside the bounds");
  return good;
}

int main() {
  static unsigned char image[1280] = {};
  std::vector<unsigned char> code(65535, 0x02);
  bool all = true;
  for (uint64_t byte_us : {uint64_t{0}, EMU_PS2_BYTE_US}) {
    EmuConfig cfg;
    cfg.virtual_clock = false;
    cfg.byte_time_us = byte_us;
    start_emulated_pc(cfg, DeviceFirmware::INSTALLED);
    const std::string wire = byte_us ? ", PS/2 wire" : "";
    all &= bench_one("query" + wire, RESET_S + SILENCE_S + SETTLE_S, byte_us,
                     [] { return TolvaSystem_queryDevice() >= 0; });
    all &= bench_one("upload" + wire, RESET_S + SILENCE_S + SETTLE_S, byte_us, [] {
      unsigned char* up = TolvaSystem_uploadProfile();
      delete[] up;
      return up != nullptr;
    });
    all &= bench_one("download" + wire, RESET_S + 2 * SILENCE_S, byte_us,
                     [] { return TolvaSystem_downloadProfile(image) == 0; });
    if (byte_us == 0) {
      all &= bench_one("code update 64 KiB", RESET_S + 2 * SILENCE_S, byte_us,
                       [&] { return TolvaSystem_codeUpdate(code.data(), int(code.size())) == 0; });
    }
  }
  return all ? 0 : 1;
}
