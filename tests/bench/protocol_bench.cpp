// Benchmark: the device commands in real time on the emulated keyboard,
// against the protocol's own minimum (its silence times and settle steps),
// and the CPU time they cost.

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "protocol/protocol.h"

#include "tests/bench/bench_clock.h"

#include <cstdio>
#include <functional>
#include <vector>


// Minimum of each command: reset_keyboard's 50 ms, the silence after each
// answered byte (READ_TIMEOUT, 1500 ms) and the settle step (100 + 50 ms).
constexpr double RESET_S = 0.050, SILENCE_S = 1.500, SETTLE_S = 0.150;

static bool bench_one(const char* name, double minimum_s, const std::function<bool()>& command) {
  const double wall0 = bench_wall_seconds(), cpu0 = bench_cpu_seconds();
  disableMouse();
  const bool ok = command();
  enableMouse();
  const double wall = bench_wall_seconds() - wall0, cpu = bench_cpu_seconds() - cpu0;
  const double over = 100.0 * (wall - minimum_s) / minimum_s, share = 100.0 * cpu / wall;
  const bool good = ok && over < 5.0 && share < 2.0;
  printf("%-22s wall %.3f s, minimum %.3f s (+%.2f%%), cpu %.4f s (%.2f%% of wall)%s\n", name, wall, minimum_s, over,
         cpu, share, good ? "" : "  <-- outside the bounds");
  return good;
}

int main() {
  EmuConfig cfg;
  cfg.virtual_clock = false;
  emu_reset(cfg);
  firmware_install(FirmwareConfig{});
  link_test_restart();

  static unsigned char image[1280] = {};
  std::vector<unsigned char> code(65535, 0x02);
  bool all = true;
  all &= bench_one("query", RESET_S + SILENCE_S + SETTLE_S, [] { return TolvaSystem_queryDevice() >= 0; });
  all &= bench_one("upload", RESET_S + SILENCE_S + SETTLE_S, [] {
    unsigned char* up = TolvaSystem_uploadProfile();
    delete[] up;
    return up != nullptr;
  });
  all &= bench_one("download", RESET_S + 2 * SILENCE_S, [] { return TolvaSystem_downloadProfile(image) == 0; });
  all &= bench_one("code update 64 KiB", RESET_S + 2 * SILENCE_S,
                   [&] { return TolvaSystem_codeUpdate(code.data(), int(code.size())) == 0; });
  return all ? 0 : 1;
}
