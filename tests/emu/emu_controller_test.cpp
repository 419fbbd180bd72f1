// The 8042 as the host meets it: status bits, the output buffer, IRQ1 to the
// installed handler with the PIC, the pointing device, the fault modes.
#include "tests/emu/emu_fixture.h"

using namespace emutest;

namespace {

class Controller : public EmuTest {};

TEST_F(Controller, handler_gets_bytes_in_order_one_at_a_time) {
  emu_set_irq1(handler_good);
  const uint64_t t0 = emu_now_us();
  // The later bytes are injected first on purpose: delivery follows the due time, not the order of
  // the calls.
  emu_inject(t0 + 500, {0x03, 0x04});
  emu_inject(t0, {0x01, 0x02});
  emu_kbd_send(t0 + 900, {0x05});
  run_for(1000);
  EXPECT_EQ(got, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(emu_stats().irq_delivered, 5);
  EXPECT_EQ(emu_stats().irq_faults, 0) << emu_last_irq_fault();
  EXPECT_EQ(emu_stats().system_keystrokes, 0);
  // Each handler run writes 0x82 and then 0x02, raising and dropping bit 7 while bit 1 stays set.
  // Five bytes make ten writes.
  EXPECT_EQ(emu_port61_writes(), (Bytes{0x82, 0x02, 0x82, 0x02, 0x82, 0x02, 0x82, 0x02, 0x82, 0x02}));
}

// A handler that waits, polls and writes is still never entered twice.
void handler_busy() {
  // enter() and leave() bracket the run, so a second entry before the first has left would show in
  // max_depth.
  enter();
  emu_inb(STATUS);
  const unsigned char b = emu_inb(DATA);
  emu_inb(STATUS);
  // Time passes inside the handler here, which gives the emulator an occasion to deliver the next
  // byte too early.
  emu_wait_until(emu_now_us() + 10);
  pulse_61();
  got.push_back(b);
  // The EOI comes before leave(), so the PIC is free again while this run is still going. The next
  // byte must wait until the handler has returned, even though the status read below touches the
  // controller once more.
  emu_outb(PIC, EOI);
  emu_inb(STATUS);
  leave();
}

TEST_F(Controller, handler_is_never_reentered) {
  emu_set_irq1(handler_busy);
  // All 50 bytes are due at the same moment, so another one is pending during every run but the
  // last.
  emu_inject(emu_now_us(), Bytes(50, 0x33));
  run_for(10000);
  EXPECT_EQ(got.size(), 50u);
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(emu_stats().irq_faults, 0) << emu_last_irq_fault();
}

TEST_F(Controller, protocol_faults_are_counted_per_handler_run) {
  struct Case {
    const char* name;
    emu_handler handler;
    long faults;
    long delivered;
  };
  const Case cases[] = {
      {"all steps", handler_good, 0, 3},
      {"no 0x61 pulse", handler_no_pulse, 3, 3},
      {"pulse clears bit 1", handler_pulse_drops_bit1, 3, 3},
      {"no read of 0x60", handler_no_read, 1, 1},  // byte stays, no new IRQ
      {"no EOI", handler_no_eoi, 1, 1},            // PIC blocks the rest
  };
  for (const Case& c : cases) {
    // SetUp() is called by hand to give each case a fresh PC; otherwise the fault counts and an
    // interrupt still in service would carry over from the case before.
    SetUp();
    emu_set_irq1(c.handler);
    emu_inject(emu_now_us(), {0x10, 0x11, 0x12});
    run_for(100);
    // Faults are counted per run, not per byte injected. Without the pulse all three bytes still
    // arrive and give three faults, while a handler that skips the read or the EOI runs only once
    // and gives one.
    EXPECT_EQ(emu_stats().irq_faults, c.faults) << c.name;
    EXPECT_EQ(emu_stats().irq_delivered, c.delivered) << c.name;
    EXPECT_EQ(emu_last_irq_fault().empty(), c.faults == 0) << c.name;
  }
}

TEST_F(Controller, without_eoi_no_further_irq1_until_one_comes) {
  emu_set_irq1(handler_no_eoi);
  emu_inject(emu_now_us(), {0x10, 0x11});
  run_for(100);
  EXPECT_EQ(got, (Bytes{0x10}));
  EXPECT_EQ(emu_inb(STATUS), 0x01) << "the next byte waits, unserved";
  // The EOI alone releases the waiting byte: the handler has run by the time this write returns,
  // with no run_for() in between.
  emu_outb(PIC, EOI);
  EXPECT_EQ(got, (Bytes{0x10, 0x11}));
  EXPECT_EQ(emu_stats().irq_delivered, 2);
}

TEST_F(Controller, system_handler_takes_bytes_until_taken_over) {
  emu_inject(emu_now_us(), {0x1E, 0x9E});
  run_for(10);
  EXPECT_EQ(emu_get_irq1(), emu_system_handler);
  EXPECT_EQ(emu_system_bytes(), (Bytes{0x1E, 0x9E}));
  EXPECT_EQ(emu_stats().system_keystrokes, 2);
  // Bytes the system handler takes count as system keystrokes and leave the delivery count for
  // installed handlers at zero.
  EXPECT_EQ(emu_stats().irq_delivered, 0);
  EXPECT_EQ(emu_stats().data_reads, 0) << "the system's reads are not the host's";

  emu_set_irq1(handler_good);
  emu_inject(emu_now_us(), {0x30});
  run_for(10);
  emu_set_irq1(emu_system_handler);
  emu_inject(emu_now_us(), {0x31});
  run_for(10);
  EXPECT_EQ(got, (Bytes{0x30}));
  // The system's record goes on across the takeover: 0x31 joins the two earlier bytes, and 0x30 is
  // missing because the installed handler had it.
  EXPECT_EQ(emu_system_bytes(), (Bytes{0x1E, 0x9E, 0x31}));
}

TEST_F(Controller, status_register_shows_what_waits_and_how) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint8_t status;
  };
  const Case cases[] = {
      {"clean byte", 0, 0x01},
      {"receive time-out", 0x40, 0x41},
      {"parity error", 0x80, 0x81},
      {"both", 0xC0, 0xC1},
  };
  for (const Case& c : cases) {
    SetUp();
    emu_set_irq1(nullptr);  // nobody takes the byte: the host polls
    EXPECT_EQ(emu_inb(STATUS), 0x00) << c.name;
    emu_inject(emu_now_us(), {0x55, 0x66}, c.flags);
    // The status is the flags with bit 0, output buffer full, added: 0x40 gives 0x41 and 0xC0
    // gives 0xC1.
    EXPECT_EQ(emu_inb(STATUS), c.status) << c.name;
    EXPECT_EQ(emu_inb(DATA), 0x55) << c.name;
    EXPECT_EQ(emu_inb(STATUS), c.status) << c.name << ": second byte, same flags";
    EXPECT_EQ(emu_inb(DATA), 0x66) << c.name;
    EXPECT_EQ(emu_inb(STATUS), 0x00) << c.name;
    // A read with nothing waiting repeats the last byte and is counted as an empty read, so
    // data_reads stays at 2 after three reads.
    EXPECT_EQ(emu_inb(DATA), 0x66) << c.name << ": port 0x60 keeps its last byte";
    EXPECT_EQ(emu_stats().data_reads, 2) << c.name;
    EXPECT_EQ(emu_stats().empty_data_reads, 1) << c.name;
  }
}

TEST_F(Controller, damaged_byte_reaches_the_handler_like_any_other) {
  emu_set_irq1(handler_good);
  emu_inject(emu_now_us(), {0x77}, 0x80);
  emu_inject(emu_now_us(), {0x78});
  run_for(10);
  EXPECT_EQ(got, (Bytes{0x77, 0x78}));
}

TEST_F(Controller, input_buffer_full_until_the_controller_takes_the_write) {
  pc([](EmuConfig& c) { c.ibf_time_us = 200; });
  const uint64_t t0 = emu_now_us();
  emu_outb(DATA, 0xF4);
  EXPECT_EQ(emu_inb(STATUS) & 0x02, 0x02);
  // Virtual time has not moved since the first write, so bit 1 is still set and this write counts
  // as busy. It does not lengthen the busy time, which still ends at t0 + 200.
  emu_outb(DATA, 0xF4);  // too early
  EXPECT_EQ(emu_stats().busy_writes, 1);
  emu_wait_until(t0 + 10000);
  EXPECT_EQ(emu_now_us(), t0 + 200) << "the first write's IBF release wakes the wait";

  emu_stick_ibf_until(t0 + 5000);
  EXPECT_EQ(emu_inb(STATUS) & 0x02, 0x02);
  // This runs from t0 + 200 to t0 + 4200, still short of the release at t0 + 5000. The wait after
  // it has a far later deadline and must end at the release.
  run_for(4000);
  EXPECT_EQ(emu_inb(STATUS) & 0x02, 0x02);
  emu_wait_until(t0 + 100000);
  EXPECT_EQ(emu_now_us(), t0 + 5000);
  EXPECT_EQ(emu_inb(STATUS) & 0x02, 0x00);
}

TEST_F(Controller, port_61_reads_back_what_was_written) {
  EXPECT_EQ(emu_inb(SYSCTL), 0x00);
  emu_outb(SYSCTL, 0x83);
  EXPECT_EQ(emu_inb(SYSCTL), 0x83);
  emu_outb(SYSCTL, 0x03);
  EXPECT_EQ(emu_inb(SYSCTL), 0x03);
  EXPECT_EQ(emu_port61_writes(), (Bytes{0x83, 0x03}));
}

TEST_F(Controller, aux_bytes_go_to_the_mouse_driver_never_to_irq1) {
  emu_set_irq1(handler_good);
  const uint64_t t0 = emu_now_us();
  emu_inject_aux(t0, {0x08, 0x01, 0x02});
  emu_inject(t0, {0x1E});
  run_for(100);
  EXPECT_EQ(got, (Bytes{0x1E}));
  EXPECT_EQ(emu_mouse_bytes(), (Bytes{0x08, 0x01, 0x02}));
  EXPECT_EQ(emu_stats().irq_delivered, 1);
}

TEST_F(Controller, aux_bytes_are_held_while_the_interface_is_disabled) {
  emu_set_irq1(handler_good);
  // A write to the status port is a command to the controller: 0xA7 disables the pointing device's
  // interface and 0xA8 enables it again.
  emu_outb(STATUS, 0xA7);
  EXPECT_FALSE(emu_stats().aux_enabled);
  const uint64_t t0 = emu_now_us();
  emu_inject_aux(t0 + 10, {0x09, 0x05, 0x06});
  emu_inject(t0 + 20, {0x2A});
  run_for(1000);
  EXPECT_TRUE(emu_mouse_bytes().empty());
  EXPECT_EQ(got, (Bytes{0x2A}));
  // The held bytes stay outside the output buffer, which is why the keyboard byte due after them
  // could still get through.
  EXPECT_EQ(emu_inb(STATUS), 0x00) << "nothing waits in the controller";

  emu_outb(STATUS, 0xA8);
  run_for(10);
  EXPECT_TRUE(emu_stats().aux_enabled);
  EXPECT_EQ(emu_mouse_bytes(), (Bytes{0x09, 0x05, 0x06}));
  EXPECT_EQ(got, (Bytes{0x2A}));
  EXPECT_EQ(emu_host_commands(), (Bytes{0xA7, 0xA8}));
}

TEST_F(Controller, aux_byte_waits_with_auxb_while_irq1_is_in_service) {
  // This handler sends no EOI, so after its one byte IRQ1 stays in service for the rest of the
  // test.
  emu_set_irq1(handler_no_eoi);
  emu_inject(emu_now_us(), {0x10});
  run_for(10);
  emu_inject_aux(emu_now_us(), {0x08});
  run_for(10);
  // 0x21 is bit 0, a byte is waiting, with bit 5, which marks it as coming from the pointing
  // device. The host's own read then takes the byte, so the mouse driver does not see it.
  EXPECT_EQ(emu_inb(STATUS), 0x21);
  EXPECT_EQ(emu_inb(DATA), 0x08);
  EXPECT_TRUE(emu_mouse_bytes().empty());
  EXPECT_EQ(got, (Bytes{0x10}));
}

TEST_F(Controller, without_keyboard_writes_are_taken_and_nothing_answers) {
  pc([](EmuConfig& c) {
    c.keyboard_present = false;
    c.ibf_time_us = 50;
  });
  emu_set_irq1(handler_good);
  emu_outb(DATA, 0xFF);
  emu_outb(DATA, 0xF2);
  emu_key(0x1E, true, emu_now_us());
  emu_kbd_send(emu_now_us(), {0xFA});
  // Three seconds of virtual time would give a late answer to the reset or to the identify command
  // ample time to show up.
  run_for(3000000);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(emu_inb(STATUS), 0x00) << "input buffer empty, nothing waiting";
  // Both writes are recorded, although the second falls within the 50 us the first one keeps the
  // input buffer full.
  EXPECT_EQ(emu_host_bytes(), (Bytes{0xFF, 0xF2}));
}

TEST_F(Controller, without_controller_every_read_floats_and_writes_vanish) {
  pc([](EmuConfig& c) { c.controller_present = false; });
  emu_set_irq1(handler_good);
  emu_inject(emu_now_us(), {0x01});
  emu_outb(DATA, 0xFF);
  emu_outb(STATUS, 0xA7);
  emu_outb(SYSCTL, 0x00);
  run_for(1000);
  for (unsigned char port : {DATA, STATUS, SYSCTL, PIC}) EXPECT_EQ(emu_inb(port), 0xFF) << "port " << int(port);
  EXPECT_TRUE(got.empty());
  // The 0xA7 written above had no controller to act on it, so the interface still reads as
  // enabled.
  EXPECT_TRUE(emu_stats().aux_enabled);
  // The write to the data port is counted even though nothing receives it; those to the command
  // port and to port 0x61 do not add to this count.
  EXPECT_EQ(emu_stats().host_data_writes, 1);
}

TEST_F(Controller, reset_discards_the_previous_pc) {
  emu_set_irq1(handler_good);
  // These bytes are due only after the reset, so they are still pending when the old PC is
  // dropped.
  emu_inject(emu_now_us() + 100, {0x01});
  emu_kbd_send(emu_now_us() + 100, {0x02});
  emu_outb(STATUS, 0xA7);
  emu_set_firmware([](uint8_t, uint64_t) { return true; });

  emu_reset(virtual_pc());
  EXPECT_EQ(emu_get_irq1(), emu_system_handler);
  EXPECT_TRUE(emu_stats().aux_enabled);
  EXPECT_TRUE(emu_host_commands().empty());
  // The reset put the system handler back, so the test's own handler must be installed again to
  // catch any leftover byte. The run of 1000 us goes well past the 100 us at which they were due.
  emu_set_irq1(handler_good);
  run_for(1000);
  EXPECT_TRUE(got.empty());
  emu_outb(DATA, 0xFF);
  // The emulated keyboard itself answers the reset command again, with the acknowledgement 0xFA
  // and the self-test result 0xAA.
  EXPECT_EQ(got, (Bytes{0xFA, 0xAA})) << "the firmware went with the old PC";
}

// The host must not pay much for a flood: 300000 bytes, each through the
// handler with its five port accesses.
TEST_F(Controller, flood_of_300000_bytes_is_cheap) {
  emu_set_irq1(handler_good);
  Bytes flood(300000);
  // The values count up and wrap at 256, so a lost, doubled or swapped byte shows in the
  // comparison.
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i);
  // Reserving the space first keeps the vector's regrowth out of the measured time.
  got.reserve(flood.size());
  const double cpu0 = cpu_seconds();
  emu_inject(emu_now_us(), flood);
  run_for(10);
  const double cpu = cpu_seconds() - cpu0;
  EXPECT_EQ(got, flood);
  EXPECT_EQ(emu_stats().irq_faults, 0);
  // Before the slack factor, a quarter of a second for 300000 bytes allows about 0.8 us for each
  // byte.
  EXPECT_LT(cpu, 0.25 * CPU_SLACK) << "CPU seconds for the flood";
  RecordProperty("flood_cpu_ms", static_cast<int>(cpu * 1000));
}

}  // namespace
