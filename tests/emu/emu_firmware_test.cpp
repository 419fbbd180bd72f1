// The emulated keyboard's firmware and the memory it keeps where it lives
// (the state file of -link sim:state=FILE).
#include "tests/emu/emu_fixture.h"

#include "emu/firmware.h"

#include <algorithm>
#include <string>

using namespace emutest;

namespace {

const Bytes ACK = {0x02, 0x82};
const Bytes REFUSAL = {0x31, 0xB1};

class Firmware : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    firmware_install(FirmwareConfig{});
    emu_set_irq1(handler_good);
  }
  // Sends the bytes and returns what the firmware answered (the keyboard's
  // 0xFA of each byte left out).
  static Bytes command(const Bytes& sent) {
    got.clear();
    for (uint8_t b : sent) {
      while (emu_inb(STATUS) & 0x02) emu_wait_until(emu_now_us() + 10);
      emu_outb(DATA, b);
    }
    run_for(100 * MS);
    Bytes answer;
    std::copy_if(got.begin(), got.end(), std::back_inserter(answer), [](uint8_t b) { return b != 0xFA; });
    return answer;
  }
  // The application firmware version the query reports, as "X.Y.Z".
  static std::string application_version() {
    const Bytes answer = command({0xE1, 0x3C, 0xC3, 0xE2});
    // Prefix (6), layout (2), MSR (2), then one digit pair per number.
    const size_t at = 10 + 2 * VERSION_APPLICATION_AT;
    if (answer.size() != 28) return "no identification answer: " + hex(answer);
    std::string text;
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t key = answer[at + 2 * i];
      text += std::to_string(key == 0x0B ? 0 : key - 1) + (i < 2 ? "." : "");
    }
    return text;
  }
};

Bytes download(const Bytes& image) { return cat({{0xE3, 0x5A, 0xA5, 0x69}, image, {0xE5}}); }

Bytes code_update(const Bytes& code) {
  Bytes out = {0xE6, 0x5A, 0xA5, 0x69, uint8_t(code.size() >> 8), uint8_t(code.size())};
  uint8_t check = out[4] ^ out[5];
  for (uint8_t b : code) check ^= b;
  return cat({out, code, {check}});
}

Bytes profile_memory() { return Bytes(firmware_profile(), firmware_profile() + 1280); }
Bytes code_memory() { return firmware_code(); }

Bytes image_of(uint8_t fill) { return with_lrc(Bytes(1280, fill)); }
Bytes code_naming(const std::string& version) {
  const std::string text = "boot code; Application Firmware v" + version + "; more code";
  return Bytes(text.begin(), text.end());
}

// The memory changes only when it can be kept where it lives (a state file
// in a folder that is full cannot take it): the download or code update that
// could not be kept is refused, and the keyboard has the memory and runs the
// firmware it had before.
TEST_F(Firmware, a_change_that_cannot_be_kept_is_refused_and_undone) {
  struct Case {
    const char* what;
    Bytes (*send)(const Bytes&);
    Bytes (*memory)();
    Bytes first, second;  // kept, then not
    const char* version_after_first;
  } cases[] = {
      {"download", download, profile_memory, image_of(0x11), image_of(0x22), "1.1.0"},
      {"code update", code_update, code_memory, code_naming("1.2.0"), code_naming("2.0.1"), "1.2.0"},
  };
  for (const Case& c : cases) {
    SetUp();
    Bytes at_keep;  // the memory when it was handed over to be kept
    int keeps = 0;
    bool can_keep = true;
    firmware_on_change([&] {
      ++keeps;
      at_keep = c.memory();
      return can_keep;
    });

    EXPECT_EQ(hex(command(c.send(c.first))), hex(cat({ACK, ACK}))) << c.what << ": kept";
    EXPECT_EQ(keeps, 1) << c.what;
    EXPECT_EQ(at_keep, c.first) << c.what << ": what is kept is the new memory";
    EXPECT_EQ(c.memory(), c.first) << c.what;

    can_keep = false;
    EXPECT_EQ(hex(command(c.send(c.second))), hex(cat({ACK, REFUSAL}))) << c.what << ": the guard taken, then refused";
    EXPECT_EQ(keeps, 2) << c.what;
    EXPECT_EQ(at_keep, c.second) << c.what << ": the keep was tried with the new memory";
    EXPECT_EQ(c.memory(), c.first) << c.what << ": undone";
    EXPECT_EQ(application_version(), c.version_after_first) << c.what << ": the firmware it ran before";

    can_keep = true;
    EXPECT_EQ(hex(command(c.send(c.second))), hex(cat({ACK, ACK}))) << c.what << ": the same again, once it can keep";
    EXPECT_EQ(c.memory(), c.second) << c.what;
  }
  EXPECT_EQ(application_version(), "2.0.1") << "the code update kept at last runs";
}

}  // namespace
