// The PS/2 keyboard behind the controller: its answers, typing, the
// firmware hook, and scan code translation set 2 -> set 1.
#include "tests/emu/emu_fixture.h"

#include <string>

using namespace emutest;

namespace {

class Keyboard : public EmuTest {
 protected:
  // Send the bytes to the keyboard and collect all it answers.
  static Bytes exchange(const Bytes& sent) {
    emu_set_irq1(handler_good);
    for (uint8_t b : sent) emu_outb(DATA, b);
    run_for(100000);
    return got;
  }
};

TEST_F(Keyboard, answers_what_a_ps2_keyboard_answers) {
  struct Case {
    const char* name;
    Bytes sent;
    bool translate;
    Bytes answer;
  };
  const Case cases[] = {
      {"reset", {0xFF}, true, {0xFA, 0xAA}},
      {"read ID, translated", {0xF2}, true, {0xFA, 0xAB, 0x41}},
      {"read ID, untranslated", {0xF2}, false, {0xFA, 0xAB, 0x83}},
      {"enable", {0xF4}, true, {0xFA}},
      {"LEDs and their argument", {0xED, 0x07}, true, {0xFA, 0xFA}},
      {"typematic and its argument", {0xF3, 0x20}, true, {0xFA, 0xFA}},
      {"scan code set asked", {0xF0, 0x00}, false, {0xFA, 0xFA, 0x02}},
      {"echo", {0xEE}, true, {0xEE}},
      {"resend repeats the last byte", {0xF2, 0xFE}, false, {0xFA, 0xAB, 0x83, 0x83}},
      {"unknown command", {0xE1}, true, {0xFE}},
      {"unknown data byte", {0x3C}, true, {0xFE}},
      {"command in place of an argument", {0xED, 0xFF}, true, {0xFA, 0xFA, 0xAA}},
  };
  for (const Case& c : cases) {
    SetUp();
    pc([&](EmuConfig& cfg) { cfg.translate = c.translate; });
    EXPECT_EQ(hex(exchange(c.sent)), hex(c.answer)) << c.name;
  }
}

TEST_F(Keyboard, answers_follow_the_wire_timing) {
  pc([](EmuConfig& c) {
    c.byte_time_us = 1000;
    c.ibf_time_us = 100;
  });
  emu_set_irq1(handler_good);
  const uint64_t t0 = emu_now_us();
  emu_outb(DATA, 0xFF);
  std::vector<uint64_t> arrivals;
  while (got.size() < 2 && emu_now_us() < t0 + 100000) {
    const size_t before = got.size();
    emu_wait_until(t0 + 100000);
    if (got.size() > before) arrivals.push_back(emu_now_us() - t0);
  }
  // IBF 100, out to the keyboard 1000, back 1000; then the next byte.
  EXPECT_EQ(arrivals, (std::vector<uint64_t>{2100, 3100}));
  EXPECT_EQ(got, (Bytes{0xFA, 0xAA}));
}

// One wire, one byte at a time: a byte to the keyboard holds the keyboard's
// own bytes back, and the controller takes the next byte only two byte times
// after it took the last (the byte out, its acknowledge back).
TEST_F(Keyboard, the_wire_carries_one_byte_at_a_time_either_way) {
  pc([](EmuConfig& c) { c.byte_time_us = 1000; });
  emu_set_irq1(handler_good);
  const uint64_t t0 = emu_now_us();
  emu_outb(DATA, 0xF4);      // enable: acknowledged, no answer
  emu_kbd_send(t0, {0x1E});  // a key pressed meanwhile
  std::vector<uint64_t> arrivals, ready;
  for (int sent = 1; got.size() < 4 && emu_now_us() < t0 + 100000;) {
    const size_t before = got.size();
    emu_wait_until(t0 + 100000);
    if (got.size() > before) arrivals.push_back(emu_now_us() - t0);
    if (sent < 2 && !(emu_inb(STATUS) & 0x02)) {
      ready.push_back(emu_now_us() - t0);
      emu_outb(DATA, 0xF4);
      ++sent;
    }
  }
  // Out 0-1 ms; the key 1-2, held back while the byte went out; the
  // controller takes the second byte at 2 ms: out 2-3, while the first
  // byte's acknowledge waits; that one 3-4, the second's 4-5.
  EXPECT_EQ(got, (Bytes{0x1E, 0xFA, 0xFA}));
  EXPECT_EQ(arrivals, (std::vector<uint64_t>{2000, 4000, 5000}));
  EXPECT_EQ(ready, (std::vector<uint64_t>{2000}));
  EXPECT_EQ(emu_stats().wire_bytes, 5);
  EXPECT_EQ(emu_stats().busy_writes, 0) << "no write while the controller was busy";
}

TEST_F(Keyboard, typing_delivers_set_1) {
  struct Stroke {
    unsigned int code;
    bool down;
  };
  struct Case {
    const char* name;
    std::vector<Stroke> strokes;
    bool translate;
    Bytes delivered;
  };
  const Case cases[] = {
      {"a", {{0x1E, true}, {0x1E, false}}, true, {0x1E, 0x9E}},
      {"left arrow", {{0xE04B, true}, {0xE04B, false}}, true, {0xE0, 0x4B, 0xE0, 0xCB}},
      {"shift+a", {{0x2A, true}, {0x1E, true}, {0x1E, false}, {0x2A, false}}, true, {0x2A, 0x1E, 0x9E, 0xAA}},
      {"F7, the eight-bit set-2 code", {{0x41, true}, {0x41, false}}, true, {0x41, 0xC1}},
      {"right ctrl", {{0xE01D, true}, {0xE01D, false}}, true, {0xE0, 0x1D, 0xE0, 0x9D}},
      {"a untranslated", {{0x1E, true}, {0x1E, false}}, false, {0x1C, 0xF0, 0x1C}},
      {"F7 untranslated", {{0x41, true}}, false, {0x83}},
  };
  for (const Case& c : cases) {
    SetUp();
    pc([&](EmuConfig& cfg) { cfg.translate = c.translate; });
    emu_set_irq1(handler_good);
    uint64_t t = emu_now_us();
    for (const Stroke& s : c.strokes) emu_key(s.code, s.down, t += 1000);
    run_for(100000);
    EXPECT_EQ(hex(got), hex(c.delivered)) << c.name;
  }
}

// A driver probing the keyboard stops its scanning (0xF5) and starts it
// again (0xF4) when done: keys pressed in between are never sent, so a
// give-back that left the keyboard disabled shows as a keyboard that types
// nothing, as on a counter.
TEST_F(Keyboard, a_disabled_keyboard_sends_no_key_until_enabled_or_reset) {
  struct Case {
    const char* name;
    Bytes before;  // commands sent before the key is pressed
    Bytes delivered;
  };
  const Case cases[] = {
      {"disabled", {0xF5}, {0xFA}},
      {"disabled, then enabled", {0xF5, 0xF4}, {0xFA, 0xFA, 0x1E, 0x9E}},
      {"disabled, then reset", {0xF5, 0xFF}, {0xFA, 0xFA, 0xAA, 0x1E, 0x9E}},
  };
  for (const Case& c : cases) {
    SetUp();
    emu_set_irq1(handler_good);
    for (uint8_t b : c.before) {
      emu_outb(DATA, b);
      run_for(10000);
    }
    emu_key(0x1E, true, emu_now_us());
    emu_key(0x1E, false, emu_now_us() + 1000);
    run_for(100000);
    EXPECT_EQ(hex(got), hex(c.delivered)) << c.name;
  }
}

TEST_F(Keyboard, controller_translates_raw_set_2) {
  struct Case {
    const char* name;
    Bytes set2;
    Bytes set1;
  };
  const Case cases[] = {
      {"Esc", {0x76}, {0x01}},
      {"1 and 0", {0x16, 0x45}, {0x02, 0x0B}},
      {"Q, Enter, Space", {0x15, 0x5A, 0x29}, {0x10, 0x1C, 0x39}},
      {"Z, /, right shift", {0x1A, 0x4A, 0x59}, {0x2C, 0x35, 0x36}},
      {"F1, F10, F11, F12", {0x05, 0x09, 0x78, 0x07}, {0x3B, 0x44, 0x57, 0x58}},
      {"Caps, Num, Scroll Lock", {0x58, 0x77, 0x7E}, {0x3A, 0x45, 0x46}},
      {"keypad 7, ., *", {0x6C, 0x71, 0x7C}, {0x47, 0x53, 0x37}},
      {"release prefix", {0xF0, 0x5A}, {0x9C}},
      {"keypad enter release", {0xE0, 0xF0, 0x5A}, {0xE0, 0x9C}},
      {"F7 and Alt+SysRq", {0x83, 0x84, 0xF0, 0x83}, {0x41, 0x54, 0xC1}},
      {"Windows and Menu", {0xE0, 0x1F, 0xE0, 0x27, 0xE0, 0x2F}, {0xE0, 0x5B, 0xE0, 0x5C, 0xE0, 0x5D}},
      {"Print Screen", {0xE0, 0x12, 0xE0, 0x7C}, {0xE0, 0x2A, 0xE0, 0x37}},
      {"Pause", {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"answers pass", {0xFA, 0xAA, 0xAB, 0xEE, 0xFE, 0xFF}, {0xFA, 0xAA, 0xAB, 0xEE, 0xFE, 0xFF}},
  };
  for (const Case& c : cases) {
    SetUp();
    emu_set_irq1(handler_good);
    emu_kbd_send_raw(emu_now_us(), c.set2);
    run_for(1000);
    EXPECT_EQ(hex(got), hex(c.set1)) << c.name;
  }
}

// Whatever set-1 bytes the firmware sends, the host reads exactly those,
// translated or not.
TEST_F(Keyboard, kbd_send_delivers_every_byte_as_given) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (bool translate : {true, false}) {
    SetUp();
    pc([&](EmuConfig& cfg) { cfg.translate = translate; });
    emu_set_irq1(handler_good);
    emu_kbd_send(emu_now_us(), all);
    run_for(1000);
    EXPECT_EQ(hex(got), hex(all)) << "translate=" << translate;
  }
}

TEST_F(Keyboard, firmware_sees_each_byte_after_the_acknowledge) {
  std::vector<std::pair<uint8_t, uint64_t>> seen;
  emu_set_firmware([&](uint8_t byte, uint64_t now) {
    seen.emplace_back(byte, now);
    if (byte != 0xE1) return false;
    emu_kbd_send(now, {0x14, 0x94});
    return true;
  });
  const uint64_t t0 = emu_now_us();
  EXPECT_EQ(hex(exchange({0xE1, 0xFF, 0x99})), hex({0xFA, 0x14, 0x94, 0xFA, 0xAA, 0xFE}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(uint8_t{0xE1}, t0));
}

TEST_F(Keyboard, code_update_exchange_is_cheap) {
  // 65535 bytes written, each acknowledged, through the handler.
  emu_set_irq1(handler_good);
  emu_set_firmware([](uint8_t, uint64_t) { return true; });
  got.reserve(70000);
  const double cpu0 = cpu_seconds();
  for (int i = 0; i < 65535; ++i) {
    while (emu_inb(STATUS) & 0x02) emu_wait_until(emu_now_us() + 1000);
    emu_outb(DATA, static_cast<uint8_t>(i));
  }
  const double cpu = cpu_seconds() - cpu0;
  EXPECT_EQ(got.size(), 65535u);
  EXPECT_EQ(emu_stats().irq_faults, 0);
  EXPECT_LT(cpu, 0.1 * CPU_SLACK) << "CPU seconds for the exchange";
  RecordProperty("code_update_cpu_ms", static_cast<int>(cpu * 1000));
}

}  // namespace
