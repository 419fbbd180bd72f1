// The controller link against the emulated PC, on virtual time.

#include "link/link.h"
#include "emu/emu.h"
#include "link/link_testing.h"
#include "tests/link/raw_view.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the controller link against an emulated PC whose clock is virtual, so a wait that would
// take seconds is measured to the exact millisecond. A test builds its own EmulatedPc, queues
// bytes or key events at chosen times, makes link calls, then compares the virtual time passed,
// the receive buffer, the controller commands and the handler on IRQ 1. Bytes land in the buffer
// only between disableMouse, which installs the link's handler, and enableMouse, which puts the
// system's back. Tests that poll the controller themselves remove the handler first, or it would
// take the bytes before them.
EmuConfig config_with(bool keyboard = true, bool controller = true) {
  EmuConfig cfg;
  cfg.keyboard_present = keyboard;
  cfg.controller_present = controller;
  return cfg;
}

// Takes a plain function pointer, so only a lambda without captures converts to it. A call that
// depends on a local variable needs CaptureStdout and GetCapturedStdout written out in the test.
std::string captured(void (*fn)()) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Virtual time allows equality here where a real clock would only allow a lower bound: delay(50)
// must move the clock by exactly 50 ms, and delay(0) must leave it where it was.
TEST(Timing, delay_waits_exactly_as_asked_and_zero_not_at_all) {
  EmulatedPc pc;
  const uint64_t t0 = pc.now();
  delay(0);
  EXPECT_EQ(pc.now(), t0);
  for (unsigned ms : {1u, 50u, 1500u, 8000u}) {
    const uint64_t start = pc.now();
    delay(ms);
    EXPECT_EQ(pc.now() - start, ms * MS) << "delay(" << ms << ")";
  }
}

TEST(Timing, waits_are_unaffected_by_the_32_bit_wrap_of_the_millisecond_clock) {
  EmuConfig cfg;
  cfg.start_us = (uint64_t{1} << 32) * MS - 700 * MS;  // 700 ms before the count wraps
  EmulatedPc pc(cfg);
  // The count starts 700 below 2^32, so after 1000 ms it reads about 300. That is smaller than
  // before, yet the unsigned difference 300 - (2^32 - 700) still comes to 1000, which is why
  // elapsed time has to be computed by unsigned subtraction and not by comparing two readings.
  const unsigned int before = getCurrentTime();
  const uint64_t start = pc.now();
  delay(1000);
  EXPECT_EQ(pc.now() - start, 1000 * MS);
  EXPECT_LT(getCurrentTime(), before) << "the 32-bit count wrapped";
  EXPECT_EQ(getCurrentTime() - before, 1000u);

  disableMouse();
  emu_inject(pc.now() + 400 * MS, {0x41});
  const uint64_t wait_start = pc.now();
  // The byte comes 400 ms into the wait and the 1500 ms of silence start again from it, which
  // gives 1900 ms.
  read_input_buf(1, 1500);
  EXPECT_EQ(pc.now() - wait_start, 1900 * MS) << "quiet time restarted by the byte, across the wrap";
  enableMouse();
}

// The result -1 stands both for "nothing there" and for "damaged byte dropped", so the read
// counter tells the two apart: it stays at 0 for an empty controller and goes to 1 once a damaged
// byte has been taken out.
TEST(ControllerPrimitives, kbd_read_data_takes_valid_bytes_and_drops_damaged_ones) {
  EmulatedPc pc;
  initDevice();
  emu_set_irq1(nullptr);  // no handler takes the bytes: the host polls
  EXPECT_EQ(kbd_read_data(), -1);
  EXPECT_EQ(emu_stats().data_reads + emu_stats().empty_data_reads, 0) << "status 0: port 0x60 not read";

  emu_inject(pc.now(), {0x5A}, KBC_STAT_TIMEOUT);  // status 0x41
  emu_run_due();
  EXPECT_EQ(kbd_read_data(), -1);
  EXPECT_EQ(emu_stats().data_reads, 1) << "the damaged byte was taken from the controller";
  emu_inject(pc.now(), {0x5B}, KBC_STAT_PARITY);
  emu_inject(pc.now(), {0x1E});
  emu_run_due();
  // One call handles one byte. The damaged 0x5B uses up this call, and the good 0x1E behind it is
  // returned only by the next.
  EXPECT_EQ(kbd_read_data(), -1);
  EXPECT_EQ(kbd_read_data(), 0x1E);
}

TEST(ControllerPrimitives, kbd_clear_input_stops_after_1000_bytes) {
  EmulatedPc pc;
  initDevice();
  emu_set_irq1(nullptr);  // no handler takes the bytes: the host polls
  // Five times the limit is queued, so it is the limit and not an empty controller that ends the
  // clearing.
  emu_inject(pc.now(), Bytes(5000, 0x33));
  kbd_clear_input();
  EXPECT_EQ(emu_stats().data_reads, 1000);
}

TEST(ControllerPrimitives, a_stuck_controller_is_given_up_after_500_ms_and_nothing_hangs) {
  EmulatedPc pc;
  // Busy for an hour of virtual time, far beyond what the link may wait, so a loop without its own
  // limit would show up as a huge elapsed time.
  emu_stick_ibf_until(pc.now() + 3600 * 1000 * MS);
  const uint64_t start = pc.now();
  wait_keyboard_ready();
  EXPECT_EQ(pc.now() - start, KBC_READY_TIMEOUT_MS * MS);
  // The failed wait is remembered. From here on neither initDevice nor send_cmd waits again, so
  // the time since the start stays at one timeout, and no byte is written to the data port.
  EXPECT_FALSE(initDevice()) << "the controller counts as unavailable for this take-over";
  send_cmd(0xE2, 10, 1500);
  EXPECT_EQ(emu_stats().host_data_writes, 0);
  EXPECT_EQ(pc.now() - start, KBC_READY_TIMEOUT_MS * MS) << "later operations return at once";
}

TEST(ControllerPrimitives, a_pc_without_controller_reads_ff_and_the_keyboard_comes_back) {
  EmulatedPc pc(config_with(true, false));
  const emu_handler system_handler = emu_get_irq1();
  const uint64_t start = pc.now();
  disableMouse();
  reset_keyboard();
  send_cmd(0xE2, 10, 1500);
  enableMouse();
  // Four calls share a budget of two ready timeouts. If each waited for the missing controller
  // afresh, the total could pass it.
  EXPECT_LE(pc.now() - start, 2 * KBC_READY_TIMEOUT_MS * MS);
  EXPECT_EQ(emu_get_irq1(), system_handler);
  EXPECT_EQ(get_buf_size(), 0);
}

// The second initDevice must print nothing, since the banner belongs to the first link operation
// and not to each one.
TEST(DebugBanner, printed_once_on_the_first_link_operation_when_debug_is_on) {
  EmulatedPc pc;
  setDebug(true);
  setRetry(7);
  EXPECT_EQ(captured([] { initDevice(); }),
            "***Debug****\nReadTimeout : 1500 ms\tRetry : 7 \tVerbose mode : off\tDEBUG mode : on\n************\n");
  EXPECT_EQ(captured([] { initDevice(); }), "");
}

TEST(DebugBanner, not_printed_when_debug_comes_on_after_the_first_operation) {
  EmulatedPc pc;
  // The first operation runs with debug off and uses up the one chance for the banner, so
  // switching debug on later brings none.
  initDevice();
  emu_set_irq1(nullptr);  // no handler takes the bytes: the host polls
  setDebug(true);
  EXPECT_EQ(captured([] { reset_keyboard(); }), "");
}

TEST(Capture, send_cmd_with_unit_timeout_or_less_does_not_wait) {
  EmulatedPc pc;
  setDebug(true);
  // Debug is already on, so the banner goes out here, ahead of the captures below. In the loop an
  // empty capture then also shows that no answer wait ran, because such a wait prints its dump in
  // debug mode.
  initDevice();
  disableMouse();
  for (int timeout : {50, 0, -5}) {
    const uint64_t start = pc.now();
    testing::internal::CaptureStdout();
    send_cmd(0xF2, 2, timeout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "timeout " << timeout;
    // Only the controller's readiness: the byte before on the wire and its
    // acknowledge coming back, two byte times.
    EXPECT_LE(pc.now() - start, 2 * EMU_PS2_BYTE_US) << "timeout " << timeout;
  }
  enableMouse();
}

TEST(Capture, the_answer_wait_lasts_until_the_keyboard_was_silent_for_the_timeout) {
  struct Case {
    const char* name;
    std::vector<uint64_t> byte_times_ms;  // after the start of the wait
    uint64_t expected_ms;
  };
  // The expected time is the last byte's arrival plus 1500 ms: 1000 + 1500 = 2500, and 1500 + 1500
  // = 3000. Two bytes at once fill the requested count of 2, yet the wait still lasts its full
  // 1500 ms, so reaching the count does not end it.
  const Case cases[] = {
      {"no byte", {}, 1500},
      {"two bytes at once", {0, 0}, 1500},
      {"one byte late", {1000}, 2500},
      {"bytes every half timeout", {750, 1500}, 3000},
  };
  for (const Case& c : cases) {
    EmulatedPc pc;
    disableMouse();
    const uint64_t start = pc.now();
    for (uint64_t t : c.byte_times_ms) emu_inject(start + t * MS, {0x41});
    EXPECT_EQ(read_input_buf(2, 1500), int(c.byte_times_ms.size())) << c.name;
    EXPECT_EQ(pc.now() - start, c.expected_ms * MS) << c.name;
    enableMouse();
  }
}

// An answer longer than its command can bring ends the wait at the byte that
// makes it so; the keyboard's status bytes are no part of it. A full buffer
// ends any wait, bounded or not.
TEST(Capture, the_answer_wait_ends_at_once_when_the_answer_is_too_long_or_the_buffer_full) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint8_t>> bytes;  // ms after the start of the wait
    int longest;
    int received;
    uint64_t expected_ms;
  };
  // With a longest answer of 2, the third 0x41 at 200 ms ends the wait and the fourth is not
  // received. In the last row 0xFA, 0xFE and 0xFF are left out of that comparison but included in
  // the returned 5, and the wait ends by silence at 400 + 1500 = 1900 ms.
  const Case cases[] = {
      {"as long as the longest", {{0, 0x41}, {100, 0x41}}, 2, 2, 1600},
      {"one byte longer", {{0, 0x41}, {100, 0x41}, {200, 0x41}, {300, 0x41}}, 2, 3, 200},
      {"status bytes not counted", {{0, 0x41}, {100, 0xFA}, {200, 0xFE}, {300, 0xFF}, {400, 0x41}}, 2, 5, 1900},
  };
  for (const Case& c : cases) {
    EmulatedPc pc;
    disableMouse();
    const uint64_t start = pc.now();
    for (const auto& [t, b] : c.bytes) emu_inject(start + t * MS, {b});
    EXPECT_EQ(read_answer(c.longest, 1500), c.received) << c.name;
    EXPECT_EQ(pc.now() - start, c.expected_ms * MS) << c.name;
    enableMouse();
  }
  EmulatedPc pc;
  disableMouse();
  const uint64_t start = pc.now();
  // The buffer is filled with status bytes, which do not count towards an answer's length, so only
  // the full buffer can end this wait at 100 ms.
  emu_inject(start + 100 * MS, Bytes(RECEIVE_BUFFER_SIZE, 0xFA));
  EXPECT_EQ(read_input_buf(0, 1500), RECEIVE_BUFFER_SIZE);
  EXPECT_EQ(pc.now() - start, 100 * MS) << "a full buffer";
  enableMouse();
}

// Whatever the keyboard sends, a wait ends once the keyboard has had time for
// all it may send for the command: two silences, and 5 ms for every byte of
// its longest answer and every status byte still owed for the command bytes
// sent. A wait cut there reports its answer overdue; one that ends by
// silence within it does not.
TEST(Capture, every_answer_wait_ends_at_its_bound_whatever_the_keyboard_sends) {
  constexpr int TIMEOUT_MS = 1500;
  constexpr uint64_t BYTE_MS = ANSWER_BYTE_TIME_US / MS;
  // A byte every `every_ms` from `from_ms` to `until_ms` (after the start).
  const auto stream = [](uint64_t from_ms, uint64_t until_ms, uint64_t every_ms, uint8_t b) {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (uint64_t t = from_ms; t < until_ms; t += every_ms) out.push_back({t, b});
    return out;
  };
  const auto with = [](std::vector<std::pair<uint64_t, uint8_t>> a,
                       const std::vector<std::pair<uint64_t, uint8_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint8_t>> bytes;  // ms after the start of the wait
    int longest;
    int sent_before;  // command bytes sent unanswered just before the wait
    uint64_t expected_ms;
    bool overdue;
  };
  const uint64_t query_bound = 2 * TIMEOUT_MS + 28 * BYTE_MS;
  // At 5 ms a byte, query_bound is 3000 + 28 * 5 = 3140 ms. The slow late answer has its last byte
  // at 1454 and ends by silence at 2954, inside the bound, so it is not overdue. With 2000 command
  // bytes unanswered the bound grows to 3000 + 2012 * 5 = 13060 ms, which leaves room for their
  // acknowledges and the answer ending at 5522.
  const Case cases[] = {
      {"nothing at all", {}, 28, 0, TIMEOUT_MS, false},
      {"a status byte every 2 ms", stream(0, 60000, 2, 0xFE), 28, 0, query_bound, true},
      {"status bytes every 20 ms", stream(0, 60000, 20, 0xFF), 28, 0, query_bound, true},
      {"an answer, then status bytes", with(stream(5, 61, 2, 0x41), stream(61, 60000, 2, 0xFA)), 28, 0, query_bound,
       true},
      {"answer bytes every half timeout", stream(750, 60000, 750, 0x41), 28, 0, query_bound, true},
      {"a slow answer late", stream(1400, 1456, 2, 0x41), 28, 0, 1454 + TIMEOUT_MS, false},
      {"the acknowledges of 2000 bytes sent, then the answer",
       with(stream(0, 4000, 2, 0xFA), stream(4000, 4024, 2, 0x41)), 12, 2000, 4022 + TIMEOUT_MS, false},
      {"status bytes past what 2000 bytes sent are owed", stream(0, 60000, 2, 0xFE), 12, 2000,
       2 * TIMEOUT_MS + (12 + 2000) * BYTE_MS, true},
  };
  for (const Case& c : cases) {
    EmuConfig cfg;
    cfg.keyboard_present = false;  // the bytes sent go nowhere: only the injected ones come
    EmulatedPc pc(cfg);
    disableMouse();
    // A timeout of UNIT_TIMEOUT makes send_cmd return without waiting for an answer, so the status
    // bytes owed add up until read_answer is called.
    for (int i = 0; i < c.sent_before; ++i) send_cmd(0x77, 0, UNIT_TIMEOUT);
    const uint64_t start = pc.now();
    for (const auto& [t, b] : c.bytes) emu_inject(start + t * MS, {b});
    read_answer(c.longest, TIMEOUT_MS);
    EXPECT_EQ((pc.now() - start) / MS, c.expected_ms) << c.name;
    EXPECT_EQ(link_answer_overdue(), c.overdue) << c.name;
    enableMouse();
  }
}

TEST(Capture, debug_dump_lists_every_raw_byte) {
  EmulatedPc pc;
  // The first link operation comes before setDebug, which keeps the banner out of the captured
  // text.
  disableMouse();
  emu_inject(pc.now(), {0xFA, 0xAB, 0x41});
  setDebug(true);
  EXPECT_EQ(captured([] { read_input_buf(2, 100); }), "Get 3 scancode: 0xfa 0xab 0x41\n");
  enableMouse();
}

TEST(Capture, compat_view_drops_acknowledge_resend_and_error_codes) {
  struct Case {
    Bytes raw;
    int compat_size;
    Bytes compat;
    bool compat_null;
  };
  // A null pointer means that nothing was received. When only status bytes came, the compat view
  // is a real array of size 0, so callers can tell the two cases apart by the pointer but not by
  // the size.
  const Case cases[] = {
      {{}, 0, {}, true},
      {{0xFA, 0xFA}, 0, {}, false},
      {{0xFA, 0x41, 0xFE, 0xAB, 0xFF}, 2, {0x41, 0xAB}, false},
  };
  for (const Case& c : cases) {
    EmulatedPc pc;
    disableMouse();
    emu_inject(pc.now(), c.raw);
    delay(1);
    EXPECT_EQ(raw_view(), c.raw);
    EXPECT_EQ(get_compat_buf_size(), c.compat_size);
    unsigned char* compat = get_compat_buf();
    EXPECT_EQ(compat == nullptr, c.compat_null);
    EXPECT_EQ(Bytes(compat, compat + (compat ? c.compat_size : 0)), c.compat);
    // Both get_compat_buf and get_buf hand over a new array that the caller must free with
    // delete[].
    delete[] compat;
    const std::unique_ptr<unsigned char[]> raw(get_buf());
    EXPECT_EQ(raw == nullptr, c.raw.empty());
    enableMouse();
  }
}

// The two 0xFA bytes make the raw buffer non-empty but the compat size 0, so the line appears with
// a zero. Fetching the size and fetching the buffer print one line each.
TEST(Capture, verbose_compat_size_line_is_printed_per_call_and_not_for_an_empty_buffer) {
  EmulatedPc pc;
  disableMouse();
  setVerbose(true);
  EXPECT_EQ(captured([] { get_compat_buf_size(); }), "");
  emu_inject(pc.now(), {0xFA, 0xFA});
  delay(1);
  EXPECT_EQ(captured([] {
              get_compat_buf_size();
              delete[] get_compat_buf();
            }),
            "compat size :0\ncompat size :0\n");
  enableMouse();
}

TEST(Capture, reset_keyboard_sends_nothing_and_empties_the_buffer) {
  EmulatedPc pc;
  disableMouse();
  emu_inject(pc.now(), {0x11, 0x22});
  delay(1);
  const long data = emu_stats().host_data_writes, cmds = emu_stats().host_cmd_writes;
  reset_keyboard();
  EXPECT_EQ(emu_stats().host_data_writes, data);
  EXPECT_EQ(emu_stats().host_cmd_writes, cmds);
  EXPECT_EQ(get_buf_size(), 0);
  enableMouse();
}

TEST(Capture, reset_keyboard_clears_the_firmware_versions_until_a_keyboard_is_recognised) {
  EmulatedPc pc;
  VERSION[0] = 1;
  reset_keyboard();
  EXPECT_EQ(VERSION[0], 0);
  // This flag decides whether reset_keyboard wipes VERSION: while it is false the versions go back
  // to 0, and once it is true they survive.
  isTOLVA = true;
  VERSION[0] = 1;
  reset_keyboard();
  EXPECT_EQ(VERSION[0], 1);
}

// A release is the press code with the top bit set, so 0x1E comes back as 0x9E. After enableMouse
// the next key goes to the system, while the two captured bytes stay in the buffer, because giving
// the keyboard back does not empty it.
TEST(TakeOver, keystrokes_reach_the_buffer_while_taken_over_and_the_system_otherwise) {
  EmulatedPc pc;
  const emu_handler system_handler = emu_get_irq1();
  disableMouse();
  EXPECT_NE(emu_get_irq1(), system_handler);
  EXPECT_EQ(emu_host_commands(), Bytes{0xA7});
  emu_key(0x1E, true, pc.now());
  emu_key(0x1E, false, pc.now() + 80 * MS);
  delay(200);
  EXPECT_EQ(raw_view(), (Bytes{0x1E, 0x9E}));
  EXPECT_TRUE(emu_system_bytes().empty());
  EXPECT_EQ(emu_stats().irq_faults, 0) << "handler pulses port 0x61 and sends the EOI";
  enableMouse();
  EXPECT_EQ(emu_get_irq1(), system_handler);
  EXPECT_EQ(emu_host_commands(), (Bytes{0xA7, 0xA8}));
  emu_key(0x30, true, pc.now());
  delay(10);
  EXPECT_EQ(emu_system_bytes(), Bytes{0x30});
  EXPECT_EQ(get_buf_size(), 2);
}

TEST(TakeOver, enable_without_disable_and_disable_twice_leave_the_system_handler) {
  EmulatedPc pc;
  const emu_handler system_handler = emu_get_irq1();
  enableMouse();
  EXPECT_EQ(emu_host_commands(), Bytes{0xA8});
  EXPECT_EQ(emu_get_irq1(), system_handler);
  disableMouse();
  // The second call must not save the link's own handler as the system's. If it did, enableMouse
  // would put back the wrong one and the system would get no more keys.
  disableMouse();
  enableMouse();
  EXPECT_EQ(emu_get_irq1(), system_handler);
}

TEST(TakeOver, the_drains_around_a_take_over_are_bounded) {
  EmulatedPc pc;
  // More bytes than the drain may read, so that the limit is what stops it.
  emu_inject(pc.now(), Bytes(30000, 0x44));
  const long before = emu_stats().data_reads;
  disableMouse();
  EXPECT_LE(emu_stats().data_reads - before, 10000 + 1);
  enableMouse();
}

TEST(TakeOver, pointing_device_bytes_never_reach_the_buffer_while_its_interface_is_off) {
  EmulatedPc pc;
  disableMouse();
  emu_inject_aux(pc.now(), {0x08, 0x01, 0x02});
  emu_inject(pc.now() + 5 * MS, {0x02, 0x82});
  delay(100);
  EXPECT_EQ(raw_view(), (Bytes{0x02, 0x82}));
  enableMouse();
}

TEST(TakeOver, a_full_buffer_drops_further_bytes_and_never_stores_past_its_end) {
  EmulatedPc pc;
  disableMouse();
  // The surplus of 1234 bytes must be counted as dropped while the size stays at the buffer's
  // capacity.
  emu_inject(pc.now(), Bytes(RECEIVE_BUFFER_SIZE + 1234, 0x11));
  read_input_buf(0, 100);
  EXPECT_EQ(get_buf_size(), RECEIVE_BUFFER_SIZE);
  EXPECT_EQ(link_dropped_bytes(), 1234);
  enableMouse();
}

// Unlike kbd_read_data, which drops a byte with this same parity status, the interrupt handler
// stores it unchanged.
TEST(TakeOver, the_handler_keeps_damaged_bytes_as_they_come) {
  EmulatedPc pc;
  disableMouse();
  emu_inject(pc.now(), {0x66}, KBC_STAT_PARITY);
  delay(1);
  EXPECT_EQ(raw_view(), Bytes{0x66});
  enableMouse();
}

TEST(Keyboard, reset_byte_is_answered_by_a_standard_keyboard) {
  EmulatedPc pc;
  disableMouse();
  reset_keyboard();
  send_cmd(0xFF, 0, 600);
  EXPECT_EQ(raw_view(), (Bytes{0xFA, 0xAA}));
  // Empties the buffer between the commands, or the second comparison would still see 0xFA 0xAA in
  // front.
  reset_keyboard();
  send_cmd(0xF2, 2, 1200);
  EXPECT_EQ(raw_view(), (Bytes{0xFA, 0xAB, 0x41})) << "0xAB 0x83 as a translating controller delivers it";
  enableMouse();
}

TEST(Keyboard, no_keyboard_attached_means_silence) {
  EmulatedPc pc(config_with(false));
  disableMouse();
  reset_keyboard();
  send_cmd(0xF2, 2, 1200);
  EXPECT_EQ(get_buf_size(), 0);
  enableMouse();
}

}  // namespace
