// Virtual time jumps from event to event and never goes back; real time
// sleeps instead of spinning.
#include "tests/emu/emu_fixture.h"

using namespace emutest;

namespace {

class Clock : public EmuTest {};

TEST_F(Clock, virtual_wait_jumps_to_the_next_event_or_the_deadline) {
  const uint64_t t0 = emu_now_us();
  EXPECT_EQ(t0, 1000000u);
  emu_wait_until(t0 + 8000000);
  EXPECT_EQ(emu_now_us(), t0 + 8000000) << "nothing scheduled: straight to the deadline";

  const uint64_t t1 = emu_now_us();
  emu_set_irq1(handler_good);
  // A wait ends at the first event before its deadline. The same deadline of t1 + 5000 therefore
  // takes three calls, which stop at +300, +700 and +5000.
  emu_inject(t1 + 300, {0x01});
  emu_inject(t1 + 700, {0x02});
  emu_wait_until(t1 + 5000);
  EXPECT_EQ(emu_now_us(), t1 + 300);
  EXPECT_EQ(got.size(), 1u);
  emu_wait_until(t1 + 5000);
  EXPECT_EQ(emu_now_us(), t1 + 700);
  emu_wait_until(t1 + 5000);
  EXPECT_EQ(emu_now_us(), t1 + 5000);

  emu_wait_until(t1);  // a deadline in the past
  EXPECT_EQ(emu_now_us(), t1 + 5000) << "time never goes back";
}

TEST_F(Clock, a_waiting_byte_nobody_takes_does_not_stall_the_wait) {
  // With no handler installed the first byte stays in the output buffer. Each wait must still
  // reach its own deadline, +1000, +2000 and +3000, instead of returning at once because a byte is
  // there.
  emu_set_irq1(nullptr);
  const uint64_t t0 = emu_now_us();
  emu_inject(t0, {0x01, 0x02});
  for (int i = 0; i < 3; ++i) emu_wait_until(t0 + 1000 * (i + 1));
  EXPECT_EQ(emu_now_us(), t0 + 3000);
  EXPECT_EQ(emu_inb(DATA), 0x01);
}

TEST_F(Clock, start_time_is_configurable) {
  // The start lies 5000 us before the point where a millisecond count reaches the 32-bit maximum.
  // The ull suffix keeps the product in 64 bits.
  pc([](EmuConfig& c) { c.start_us = 0xFFFFFFFFull * 1000 - 5000; });
  EXPECT_EQ(emu_now_us(), 0xFFFFFFFFull * 1000 - 5000);
}

TEST_F(Clock, real_clock_wait_sleeps) {
  pc([](EmuConfig& c) {
    c.virtual_clock = false;
    c.start_us = 5000000;
  });
  const uint64_t t0 = emu_now_us();
  EXPECT_GE(t0, 5000000u);
  EXPECT_LT(t0, 5000000u + 100000);
  const double wall0 = wall_seconds();
  const double cpu0 = cpu_seconds();
  // The wait is repeated until the deadline has passed, so a call that returns early does not
  // spoil the measurement.
  const uint64_t deadline = t0 + 200000;
  while (emu_now_us() < deadline) emu_wait_until(deadline);
  const double wall = wall_seconds() - wall0;
  const double cpu = cpu_seconds() - cpu0;
  EXPECT_GE(wall, 0.2);
  // For a wait of 0.2 s this allows about 20 ms of processor time, which a busy loop would exceed
  // many times over.
  EXPECT_LT(cpu, wall * 0.1) << "a wait must not spin";
}

TEST_F(Clock, real_clock_wait_ends_at_the_next_event) {
  pc([](EmuConfig& c) { c.virtual_clock = false; });
  emu_set_irq1(handler_good);
  const uint64_t t0 = emu_now_us();
  emu_inject(t0 + 30000, {0x42});
  emu_wait_until(t0 + 2000000);
  const uint64_t woke = emu_now_us();
  EXPECT_GE(woke, t0 + 30000);
  // The bound of one second sits between the event at 30 ms and the deadline at 2 s, so it tells
  // which of them ended the wait and still leaves room for a slow machine.
  EXPECT_LT(woke, t0 + 1000000);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x42}));
}

}  // namespace
