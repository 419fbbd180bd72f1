// Scan codes to position codes: getPositionCode against the emulated
// controller, the bytes injected as the controller delivers them.

#include "emu/emu.h"
#include "link/link.h"
#include "link/link_testing.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how getPositionCode turns scan codes into key positions, and how it takes the keyboard
// over and returns it. The first test runs a table through scan, one fresh emulated PC per row,
// setting prev_p beforehand and comparing both the result and prev_p afterwards, since that
// variable carries the last key from one call to the next. The other tests send timed key events
// over several calls and also look at the IRQ 1 handler and at what reached the system.
constexpr int NOTHING_YET = 0;  // no key qualified before the test's closing Esc

// Runs one call of getPositionCode with prev_p set to `before`, the bytes
// arriving after the call has emptied its buffer. When nothing qualifies, an
// Esc sent well after them ends the call (result 1), which the row then
// reads as "nothing yet".
int scan(const Bytes& bytes, unsigned char before, bool* ended_by_esc) {
  start_emulated_pc();
  prev_p = before;
  emu_inject(emu_now_us() + 1 * MS, bytes);
  // The bytes under test arrive by 1 ms and this Esc half a second later, so the time of return
  // shows which of them ended the call. The result alone could not, as 0x29 and a genuine Esc also
  // give 1.
  emu_inject(emu_now_us() + 500 * MS, {0x01});
  const uint64_t start = emu_now_us();
  const int result = getPositionCode(nullptr);
  *ended_by_esc = emu_now_us() - start >= 500 * MS;
  return result;
}

TEST(PositionCodes, the_scan_rules_turn_buffers_into_position_codes) {
  struct Row {
    const char* what;
    Bytes bytes;
    unsigned char prev_before;
    int result;  // NOTHING_YET when only the closing Esc ended the call
    unsigned char prev_after;
  };
  // A release code is the position with the top bit set: left Shift 0x2C gives 0xAC, right Alt
  // 0x3E gives 0xBE. The last column matters as much as the result, because some keys leave prev_p
  // alone: Esc returns 1 and keeps 0x1F, while 0x29 also returns 1 but stores it. Since Esc does
  // not touch prev_p, the closing Esc cannot hide what the row's own bytes did to it.
  const Row rows[] = {
      {"A pressed gives its position", {0x1E}, 0x00, 0x1F, 0x1F},
      {"the release of the key that ended the last call, alone, is dropped", {0x9E}, 0x1F, NOTHING_YET, 0x1F},
      {"after that release the next key counts", {0x9E, 0x30}, 0x1F, 0x32, 0x32},
      {"the key returned last, pressed again, waits for its release", {0x9E, 0x1E}, 0x1F, NOTHING_YET, 0x1F},
      {"the key pressed again counts once its release has come", {0x9E, 0x1E, 0x9E}, 0x1F, 0x1F, 0x1F},
      {"a held key's repeats are suppressed", {0x1E, 0x1E, 0x1E}, 0x1F, NOTHING_YET, 0x1F},
      {"a held key counts again when it is let go", {0x1E, 0x1E, 0x1E, 0x9E}, 0x1F, 0x1F, 0x1F},
      {"left Shift released as the first byte gives its release code", {0xAA}, 0x00, 0xAC, 0x00},
      {"left Shift released after the first byte gives its release code", {0x9E, 0xAA}, 0x1F, 0xAC, 0xAC},
      {"right Alt pressed", {0xE0, 0x38}, 0x00, 0x3E, 0x3E},
      {"right Alt released", {0xE0, 0xB8}, 0x00, 0xBE, 0xBE},
      {"right Ctrl pressed", {0xE0, 0x1D}, 0x00, 0x40, 0x40},
      {"right Ctrl released", {0xE0, 0x9D}, 0x00, 0xC0, 0xC0},
      {"right Alt after left Alt: left Alt's position is compared first", {0xE0, 0x38}, 0x3C, NOTHING_YET, 0x3C},
      {"cursor left with the keyboard's extra shift bytes", {0xE0, 0x2A, 0xE0, 0x4B}, 0x00, 0x7F, 0x00},
      {"cursor left after left Shift: the extra shift byte is a repeat and the prefix cancels",
       {0xE0, 0x2A, 0xE0, 0x4B},
       0x2C,
       NOTHING_YET,
       0x2C},
      {"Delete, the extended key", {0xE0, 0x53}, 0x00, 0x4C, 0x00},
      {"keypad point (Del)", {0x53}, 0x00, 0x68, 0x00},
      {"the key left of 1 shares Esc's position", {0x29}, 0x00, 0x01, 0x01},
      {"Esc gives 1 whatever key came last", {0x01}, 0x1F, 0x01, 0x1F},
      {"the keyboard's acknowledge is dropped", {0xFA, 0x1E}, 0x00, 0x1F, 0x1F},
      {"cursor up has no position", {0xE0, 0x48}, 0x00, NOTHING_YET, 0x00},
      {"keypad asterisk has no position", {0x37}, 0x00, NOTHING_YET, 0x00},
      {"two prefixes cancel: left Alt", {0xE0, 0xE0, 0x38}, 0x00, 0x3C, 0x3C},
      {"keypad Enter takes Enter's position", {0xE0, 0x1C}, 0x00, 0x2B, 0x2B},
      {"Pause gives left Ctrl's position from its 0x1D byte", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x00, 0x3A, 0x3A},
  };
  for (const Row& row : rows) {
    bool ended_by_esc = false;
    const int result = scan(row.bytes, row.prev_before, &ended_by_esc);
    const std::string name = std::string(row.what) + " (" + testing::PrintToString(row.bytes) + " prev_p " +
                             std::to_string(row.prev_before) + ")";
    if (row.result == NOTHING_YET) {
      // Both conditions are needed: the call must have lasted until the closing Esc, and it must
      // have returned that Esc's code.
      EXPECT_TRUE(ended_by_esc && result == 1) << name << ": got " << result;
    } else {
      EXPECT_EQ(result, row.result) << name;
      EXPECT_FALSE(ended_by_esc) << name;
    }
    EXPECT_EQ(prev_p, row.prev_after) << name;
  }
}

// Unlike disableMouse, which sends 0xA7 to the controller, this take-over only swaps the IRQ 1
// handler, so the command list has to stay empty.
TEST(PositionCodes, a_call_takes_one_key_over_and_puts_the_handler_back) {
  start_emulated_pc();
  const emu_handler system_handler = emu_get_irq1();
  emu_key(0x1E, true, emu_now_us() + 10 * MS);
  emu_key(0x1E, false, emu_now_us() + 90 * MS);
  EXPECT_EQ(getPositionCode(nullptr), 0x1F);
  EXPECT_EQ(emu_get_irq1(), system_handler);
  EXPECT_TRUE(emu_host_commands().empty()) << "no controller command";
  EXPECT_TRUE(emu_system_bytes().empty()) << "the key did not reach the system";
  // The release comes during the next call and is dropped (first byte).
  emu_key(0x30, true, emu_now_us() + 200 * MS);
  emu_key(0x30, false, emu_now_us() + 280 * MS);
  EXPECT_EQ(getPositionCode(nullptr), 0x32);
  EXPECT_EQ(emu_stats().irq_faults, 0);
}

TEST(PositionCodes, modifiers_give_a_code_when_pressed_and_when_released) {
  start_emulated_pc();
  std::vector<int> got;
  const uint64_t t = emu_now_us();
  emu_key(0x2A, true, t + 10 * MS);   // Shift down
  emu_key(0x1E, true, t + 100 * MS);  // A
  emu_key(0x1E, false, t + 180 * MS);
  emu_key(0x2A, false, t + 260 * MS);  // Shift up
  // Four events give three codes. The third call first meets A's release, 0x9E, which is dropped
  // because A ended the call before, and then returns 0xAC for Shift let go.
  for (int i = 0; i < 3; ++i) got.push_back(getPositionCode(nullptr));
  EXPECT_EQ(got, (std::vector<int>{0x2C, 0x1F, 0xAC}));
}

TEST(PositionCodes, a_held_capture_keeps_the_keyboard_between_calls_and_gives_it_back_after) {
  start_emulated_pc();
  const emu_handler system_handler = emu_get_irq1();
  // Without the hold, each call would put the system's handler back on return, and bytes arriving
  // between two calls would go to the system.
  link_hold_keys(true);
  emu_key(0x1E, true, emu_now_us() + 10 * MS);
  EXPECT_EQ(getPositionCode(nullptr), 0x1F);
  EXPECT_NE(emu_get_irq1(), system_handler) << "still taken over between two keys";
  emu_key(0x1E, false, emu_now_us() + 10 * MS);
  emu_key(0x30, true, emu_now_us() + 90 * MS);
  // The held capture follows the same scan rules: the release of 0x1E is dropped and the next key,
  // 0x30, gives 0x32.
  EXPECT_EQ(getPositionCode(nullptr), 0x32);
  // Ending the hold is what restores the system's handler here, as the calls made under it left
  // the link's own in place.
  link_hold_keys(false);
  EXPECT_EQ(emu_get_irq1(), system_handler);
  EXPECT_TRUE(emu_system_bytes().empty());
}

}  // namespace
