// Benchmark: the CPU time a waiting link costs. The link waits out answers
// and delays of seconds; it must sleep, not spin. Runs the emulated PC in
// real time and reports CPU time as a share of wall time.

#include "emu/emu.h"
#include "link/link.h"
#include "link/link_testing.h"

#include "tests/support/fixtures.h"

#include <cstdio>

int main() {
  EmuConfig cfg;
  cfg.virtual_clock = false;
  start_emulated_pc(cfg);
  disableMouse();
  // A keyboard that sends a byte now and then keeps the answer wait going.
  const uint64_t now = emu_now_us();
  for (int i = 1; i <= 4; ++i) emu_inject(now + uint64_t(i) * 500000, {0x41});

  const double wall0 = wall_seconds(), cpu0 = cpu_seconds();
  read_input_buf(0, 1500);  // 2 s of bytes, then 1.5 s of silence
  delay(1500);
  const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
  enableMouse();
  printf("link wait: wall %.3f s, cpu %.4f s, cpu/wall %.3f%% (limit 2%%)\n", wall, cpu, 100.0 * cpu / wall);
  return cpu / wall < 0.02 ? 0 : 1;
}
