// The emulated PC's clock. Virtual: time stands still between waits and a
// wait jumps straight to the next thing that can happen, so a test of an
// eight-second quiet time costs microseconds and every time is exact. Real:
// CLOCK_MONOTONIC (never steps with the wall clock), and a wait sleeps.
#include "emu/internal.h"

#include <sys/prctl.h>
#include <time.h>
#include <algorithm>

constexpr uint64_t CLOCK_US_PER_S = 1000000;
constexpr uint64_t CLOCK_NS_PER_US = 1000;
constexpr unsigned long CLOCK_TIMER_SLACK_NS = 1000;

struct ClockState {
  bool virtual_time = true;
  uint64_t virtual_us = EmuConfig{}.start_us;
  // Real clock: monotonic reading at emu_reset, and the time it stands for.
  uint64_t mono_base_us = 0;
  uint64_t start_us = 0;
};

static ClockState clk;

static uint64_t clock_mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * CLOCK_US_PER_S + static_cast<uint64_t>(ts.tv_nsec) / CLOCK_NS_PER_US;
}

void emu_clock_reset(const EmuConfig& cfg) {
  clk.virtual_time = cfg.virtual_clock;
  // On the real clock a byte of the keyboard's wire is due every
  // millisecond, and each wait ends when it is: the kernel's default timer
  // slack (50 us) would end every one of them late and stretch a transfer of
  // thousands of bytes by a few percent, which no keyboard does.
  if (!clk.virtual_time) (void)prctl(PR_SET_TIMERSLACK, CLOCK_TIMER_SLACK_NS);
  clk.virtual_us = cfg.start_us;
  clk.start_us = cfg.start_us;
  clk.mono_base_us = clock_mono_us();
}

uint64_t emu_now_us() {
  if (clk.virtual_time) return clk.virtual_us;
  return clock_mono_us() - clk.mono_base_us + clk.start_us;
}

// Sleep on the monotonic clock until the emulated time target_us. A signal
// ends the sleep early; the caller's loop decides what then.
static void clock_sleep_until(uint64_t target_us) {
  const uint64_t mono_us = target_us - clk.start_us + clk.mono_base_us;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(mono_us / CLOCK_US_PER_S);
  ts.tv_nsec = static_cast<long>((mono_us % CLOCK_US_PER_S) * CLOCK_NS_PER_US);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void emu_wait_until(uint64_t deadline_us) {
  const long taken = emu_ctl_bytes_taken();
  emu_run_due();
  if (emu_ctl_bytes_taken() != taken) return;  // something arrived: let the caller look
  const uint64_t now = emu_now_us();
  if (deadline_us <= now) return;
  const uint64_t target = std::min(deadline_us, emu_ctl_next_event_us(now));
  if (target > now) {
    if (clk.virtual_time)
      clk.virtual_us = target;
    else
      clock_sleep_until(target);
  }
  emu_run_due();
}

uint64_t emu_next_event_us() { return emu_ctl_next_event_us(emu_now_us()); }
