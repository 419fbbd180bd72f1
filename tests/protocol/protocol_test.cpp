// The device commands against an emulated keyboard, on virtual time.

#include "protocol/protocol.h"
#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "tests/support/fixtures.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

Bytes pair(uint8_t make) { return {make, uint8_t(make | 0x80)}; }
uint8_t digit(int v) { return v == 0 ? 0x0B : uint8_t(v + 1); }

Bytes digits(std::vector<int> values) {
  Bytes out;
  for (int v : values) out = cat({out, pair(digit(v))});
  return out;
}
Bytes prefix() { return Bytes(IDENT_PREFIX, IDENT_PREFIX + 6); }
Bytes ident(uint8_t layout_key, int msr_key = -1, std::vector<int> versions = {}) {
  Bytes out = cat({prefix(), pair(layout_key)});
  if (msr_key >= 0) out = cat({out, pair(uint8_t(msr_key))});
  return cat({out, digits(versions)});
}

// A keyboard whose answers the test scripts: after each byte in `script`
// (the answers are used in turn, the last one again), the keyboard sends the
// answer. Every byte is acknowledged with 0xFA by the PS/2 layer first.
struct ScriptedKeyboard {
  std::map<uint8_t, std::vector<Bytes>> script;
  std::map<uint8_t, int> count;
};
ScriptedKeyboard* scripted = nullptr;

struct Pc : EmulatedPc {
  ScriptedKeyboard keyboard;
  explicit Pc(bool with_firmware = false, const EmuConfig& cfg = {})
      : EmulatedPc(cfg, with_firmware ? DeviceFirmware::INSTALLED : DeviceFirmware::ABSENT) {
    scripted = &keyboard;
    if (!with_firmware) {
      emu_set_firmware([](uint8_t b, uint64_t now) {
        auto it = scripted->script.find(b);
        if (it != scripted->script.end()) {
          const int n = scripted->count[b]++;
          const std::vector<Bytes>& answers = it->second;
          emu_kbd_send(now, answers[size_t(n) < answers.size() ? size_t(n) : answers.size() - 1]);
        }
        return true;
      });
    }
  }
  void on(uint8_t trigger, std::vector<Bytes> answers) {
    keyboard.script[trigger] = std::move(answers);
    keyboard.count[trigger] = 0;
  }
  int sent(uint8_t b) const {
    int n = 0;
    for (uint8_t x : emu_host_bytes()) n += x == b;
    return n;
  }
};

Bytes version_bytes() {
  unsigned char* v = TolvaSystem_firmwave_version();
  Bytes out = v ? Bytes(v, v + 9) : Bytes{};
  delete[] v;
  return out;
}

int query() {
  disableMouse();
  const int r = TolvaSystem_queryDevice();
  enableMouse();
  return r;
}

TEST(Query, accepts_identification_answers_and_reports_layout_msr_and_versions) {
  struct Case {
    const char* name;
    Bytes answer;
    int result;
    int msr_function;
    Bytes versions;
  };
  const Case cases[] = {
      {"8 bytes, key 1", ident(0x02), 1, -1, {}},
      {"10 bytes, layout 2, MSR key 1", ident(0x03, 0x02), 0x12, 1, {}},
      {"10 bytes, layout 2, MSR key 2", ident(0x03, 0x03), 0x02, -1, {}},
      {"28 bytes with versions", ident(0x02, 0x02, {1, 0, 2, 1, 1, 0, 0, 0, 3}), 0x11, 1, {1, 0, 2, 1, 1, 0, 0, 0, 3}},
      {"28 bytes, only the last version digit", ident(0x02, 0x02, {0, 0, 0, 0, 0, 0, 0, 0, 3}), 0x11, 1, {}},
      {"28 bytes, invalid MSR pair",
       cat({prefix(), pair(0x02), Bytes{0x02, 0x83}, digits({1, 1, 1, 1, 1, 1, 1, 1, 1})}),
       1,
       -1,
       {}},
      {"layout key 0 gives layout 10", ident(0x0B), 10, -1, {}},
      {"acknowledges interleaved", cat({Bytes{0xFA}, prefix(), Bytes{0xFE}, pair(0x02), Bytes{0xFF}}), 1, -1, {}},
  };
  for (const Case& c : cases) {
    Pc pc;
    pc.on(CMD_QUERY_IDENT, {c.answer});
    EXPECT_EQ(query(), c.result) << c.name;
    EXPECT_EQ(MSR_FUNCTION, c.msr_function) << c.name;
    EXPECT_EQ(version_bytes(), c.versions) << c.name;
    EXPECT_TRUE(isTOLVA) << c.name;
    EXPECT_EQ(pc.sent(CMD_QUERY_IDENT), 1) << c.name << ": accepted at the first attempt";
  }
}

TEST(Query, a_keyboard_that_does_not_answer_is_not_found_after_every_attempt) {
  Pc pc;
  const uint64_t start = pc.now();
  EXPECT_EQ(query(), -3);
  EXPECT_EQ(pc.sent(CMD_QUERY_IDENT), 5);
  EXPECT_FALSE(isTOLVA);
  // Each attempt: 50 ms in reset_keyboard, the four bytes sent (each on the
  // wire and acknowledged, two byte times) and 1500 ms of silence; then the
  // settle step (100 ms and another 50 ms).
  EXPECT_EQ(pc.now() - start, 5 * (1550 * MS + 4 * 2 * EMU_PS2_BYTE_US) + 150 * MS);
}

TEST(Query, no_attempt_is_made_with_a_retry_count_of_zero) {
  Pc pc;
  setRetry(0);
  EXPECT_EQ(query(), -3);
  EXPECT_TRUE(emu_host_bytes().empty());
}

TEST(Query, short_and_odd_answers_are_not_accepted) {
  Pc pc;
  pc.on(CMD_QUERY_IDENT, {cat({ident(0x02), Bytes{0x05}})});  // 9 bytes
  EXPECT_EQ(query(), -3);
  EXPECT_EQ(pc.sent(CMD_QUERY_IDENT), 5);
}

TEST(Query, a_long_unaccepted_answer_still_recognises_the_keyboard) {
  Pc pc;
  // First a good query stores versions, so that the long answers show which
  // version digits they keep and which they clear.
  const Bytes other_prefix = {0x10, 0x90, 0x11, 0x91, 0x12, 0x92};
  pc.on(CMD_QUERY_IDENT, {ident(0x02, 0x02, {1, 2, 3, 4, 5, 6, 7, 8, 9})});
  ASSERT_EQ(query(), 0x11);
  pc.on(CMD_QUERY_IDENT, {cat({other_prefix, pair(0x02), pair(0x02), pair(0x06)})});
  EXPECT_EQ(query(), 5) << "12 bytes without the prefix";
  EXPECT_EQ(version_bytes(), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0}));
  VERSION[0] = 7;
  pc.on(CMD_QUERY_IDENT, {cat({prefix(), pair(0x04), pair(0x02), Bytes{0x06}})});
  EXPECT_EQ(query(), 3) << "11 bytes with the prefix: the layout pair is not examined";
  EXPECT_EQ(VERSION[0], 7) << "a half pair leaves the digit";
}

TEST(Query, verbose_diagnostic_of_a_short_answer_shows_only_the_bytes_that_exist) {
  Pc pc;
  setRetry(1);
  pc.on(CMD_QUERY_IDENT, {Bytes{0x14, 0x94}});
  setVerbose(true);
  testing::internal::CaptureStdout();
  query();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("write query command ,buf_pos:2 ---Ident. Str: 14 94\n"), std::string::npos) << out;
}

TEST(DeviceId, rewrites_the_translated_id_and_refuses_odd_sizes) {
  struct Case {
    Bytes answer;
    Bytes result;
  };
  const Case cases[] = {
      {{0xAB, 0x83}, {0xAB, 0x83}},
      {{0xAB, 0x41}, {0x83, 0xAB}},
      {{0xAB}, {}},
      {{0xAB, 0x41, 0x00}, {}},
  };
  for (const Case& c : cases) {
    Pc pc;
    pc.on(KBD_CMD_READ_ID, {c.answer});
    disableMouse();
    unsigned char* id = TolvaSystem_DeviceID();
    enableMouse();
    EXPECT_EQ(id ? Bytes(id, id + 2) : Bytes{}, c.result) << testing::PrintToString(c.answer);
    delete[] id;
  }
}

TEST(DeviceId, a_standard_keyboard_reports_83_ab) {
  Pc pc(true);
  disableMouse();
  unsigned char* id = TolvaSystem_DeviceID();
  enableMouse();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(Bytes(id, id + 2), (Bytes{0x83, 0xAB}));
  delete[] id;
}

Bytes upload_answer(const uint8_t* image);

// An image with a correct LRC in byte 0 (0x55), and another one.
std::vector<uint8_t> download_image(uint8_t mark) {
  std::vector<uint8_t> image(1280, 0);
  image[16] = mark;
  image[0] = mark;
  return image;
}

TEST(Download, the_answer_after_0xE5_decides_and_without_an_acknowledged_guard_the_read_back) {
  const Bytes ack = {0x02, 0x82};
  const Bytes refusal = {0x31, 0xB1};
  Bytes filler(10, 0x39);
  enum Holds { SAME, OTHER, UNREADABLE };
  struct Case {
    const char* name;
    Bytes guard_answer;
    Bytes answer;
    Holds holds;  // what the keyboard answers an upload
    int result;
    bool read_back;
  };
  const Case cases[] = {
      {"ACK after other bytes", ack, {0x31, 0xB1, 0x16, 0x82}, OTHER, 0, false},
      {"ACK among acknowledges", ack, {0x02, 0xFA, 0x82}, OTHER, 0, false},
      {"pair the wrong way round", ack, {0x82, 0x02}, SAME, -1, false},
      {"no answer", ack, {}, SAME, -1, false},
      {"the longest answer", ack, cat({filler, ack}), OTHER, 0, false},
      {"longer than any answer to 0xE5", ack, cat({filler, Bytes{0x39}, ack}), SAME, -1, false},
      // Without an ACK to the guard in time, an ACK after 0xE5 may be the
      // guard's late answer: the profile read back decides.
      {"guard unanswered, the keyboard holds the image", {}, ack, SAME, 0, true},
      {"guard unanswered, two ACKs, the keyboard holds another profile", {}, cat({ack, ack}), OTHER, -1, true},
      {"guard unanswered, the profile cannot be read back", {}, ack, UNREADABLE, -1, true},
      {"guard unanswered, no ACK after 0xE5: nothing to read back", {}, refusal, SAME, -1, false},
      {"guard refused, the keyboard holds the image", refusal, ack, SAME, 0, true},
      {"guard answered by noise", cat({filler, filler, ack}), ack, SAME, -1, false},
  };
  for (const Case& c : cases) {
    Pc pc;
    std::vector<uint8_t> image = download_image(0x55);
    const std::vector<uint8_t> other = download_image(0x66);
    pc.on(CMD_QUERY_IDENT, {ident(0x02)});
    // The guard's answer, then the upload's (the same third guard byte).
    pc.on(TRANSFER_GUARD[2],
          {c.guard_answer,
           c.holds == UNREADABLE ? Bytes{} : upload_answer(c.holds == SAME ? image.data() : other.data())});
    pc.on(CMD_DOWNLOAD_END, {c.answer});
    disableMouse();
    ASSERT_GE(TolvaSystem_queryDevice(), 0);
    const size_t before = emu_host_bytes().size();
    EXPECT_EQ(TolvaSystem_downloadProfile(image.data()), c.result) << c.name;
    unsigned char* held = nullptr;
    EXPECT_EQ(TolvaSystem_downloadReadBack(&held), c.read_back) << c.name;
    EXPECT_EQ(held != nullptr, c.read_back && c.holds != UNREADABLE) << c.name;
    if (held) {
      EXPECT_EQ(Bytes(held, held + 1280), c.holds == SAME ? image : other) << c.name;
    }
    delete[] held;
    enableMouse();
    const Bytes& sent = emu_host_bytes();
    ASSERT_GE(sent.size() - before, 4u + 1280 + 1) << c.name << ": the image goes out whatever the guard's answer";
    EXPECT_EQ(Bytes(sent.begin() + long(before), sent.begin() + long(before) + 5),
              (Bytes{0xE3, 0x5A, 0xA5, 0x69, 0x55}));
    EXPECT_EQ(sent[before + 4 + 1280], CMD_DOWNLOAD_END) << c.name;
    EXPECT_EQ(pc.sent(CMD_UPLOAD_OPEN) > 0, c.read_back) << c.name << ": a read-back only when the answer cannot tell";
  }
}

// A keyboard busy when a transfer opened answers the guard late, in one of
// the forms a keyboard may send (one ACK pair, two, an ACK in time and the
// same again later, none at all), and refuses or takes what follows. With
// the PS/2 byte time (1 ms a byte each way) the image goes out from about
// 1.5 s after the guard to about 4.07 s, and 0xE5's answer is waited for
// until about 5.6 s; a late answer lands in the middle of the image or after
// 0xE5. Only what comes after 0xE5 counts, and where an ACK there may be the
// guard's, the profile read back decides.
//
// A user may type meanwhile: `keys` keys are pressed and released on the
// keyboard, one every 100 ms from 2 s after the command began, while the
// image or the code goes out. They cross the keyboard's wire at its own
// pace, each a make and a break, and are captured with the rest; they are
// no part of any answer, however many there are. The digit keys from 1 on:
// the key 1 pressed and released comes as 02 82, an ACK pair's bytes.
struct LateGuard {
  const char* name;
  GuardAnswer form;
  uint64_t late_ms;
  bool take;
  uint64_t byte_time_us;
  int result;
  bool read_back;
  int keys = 0;
};

constexpr uint64_t KEYS_FROM_US = 2000 * MS, KEY_EVERY_US = 100 * MS, KEY_HELD_US = 50 * MS;

void type_keys(int keys) {
  const uint64_t from = emu_now_us() + KEYS_FROM_US;
  for (int k = 0; k < keys; ++k) {
    const unsigned int code = digit((k + 1) % 10);
    const uint64_t at = from + uint64_t(k) * KEY_EVERY_US;
    emu_key(code, true, at);
    emu_key(code, false, at + KEY_HELD_US);
  }
}

FirmwareFaults late_guard(const LateGuard& c) {
  FirmwareFaults f;
  f.late_guard = true;
  f.late_guard_us = c.late_ms * MS;
  f.guard_answer = c.form;
  f.guard_take = c.take;
  f.skip_answers = 1;  // the query's answer goes out unharmed
  return f;
}

TEST(Download, a_late_or_repeated_guard_answer_never_passes_for_the_images) {
  const LateGuard cases[] = {
      {"one pair during the image, refused", GUARD_ONE_ACK, 1600, false, EMU_PS2_BYTE_US, -1, false},
      {"two pairs during the image, refused", GUARD_TWO_ACKS, 1700, false, EMU_PS2_BYTE_US, -1, false},
      {"two pairs during the image, taken", GUARD_TWO_ACKS, 1700, true, EMU_PS2_BYTE_US, 0, true},
      {"one pair after 0xE5, refused", GUARD_ONE_ACK, 4500, false, EMU_PS2_BYTE_US, -1, true},
      {"two pairs after 0xE5, refused", GUARD_TWO_ACKS, 4500, false, EMU_PS2_BYTE_US, -1, true},
      {"two pairs after 0xE5, taken", GUARD_TWO_ACKS, 4500, true, EMU_PS2_BYTE_US, 0, true},
      {"no answer, refused", GUARD_NONE, 0, false, EMU_PS2_BYTE_US, -1, false},
      {"no answer, taken", GUARD_NONE, 0, true, EMU_PS2_BYTE_US, 0, true},
      {"in time and again during the image, refused", GUARD_AGAIN, 2500, false, EMU_PS2_BYTE_US, -1, false},
      {"in time and again during the image, taken", GUARD_AGAIN, 2500, true, EMU_PS2_BYTE_US, 0, false},
      {"two pairs in time, refused", GUARD_TWO_ACKS, 100, false, EMU_PS2_BYTE_US, -1, false},
      {"two pairs in time, taken", GUARD_TWO_ACKS, 100, true, EMU_PS2_BYTE_US, 0, false},
      // Instant bytes: the image and 0xE5 go out at once, the late answer
      // lands after 0xE5.
      {"instant: one pair late, refused", GUARD_ONE_ACK, 1600, false, 0, -1, true},
      {"instant: two pairs late, taken", GUARD_TWO_ACKS, 1600, true, 0, 0, true},
      {"in time, taken, 12 keys typed during the image", GUARD_ONE_ACK, 0, true, EMU_PS2_BYTE_US, 0, false, 12},
      {"in time, refused, 12 keys typed during the image", GUARD_ONE_ACK, 0, false, EMU_PS2_BYTE_US, -1, false, 12},
      {"two pairs after 0xE5, taken, 12 keys typed during the image", GUARD_TWO_ACKS, 4500, true, EMU_PS2_BYTE_US, 0,
       true, 12},
  };
  for (const LateGuard& c : cases) {
    EmuConfig cfg;
    cfg.byte_time_us = c.byte_time_us;
    Pc pc(true, cfg);
    firmware_set_faults(late_guard(c));
    const std::vector<uint8_t> image = download_image(0x55);
    std::vector<uint8_t> sent = image;
    disableMouse();
    ASSERT_EQ(TolvaSystem_queryDevice(), 0x11) << c.name;
    type_keys(c.keys);
    EXPECT_EQ(TolvaSystem_downloadProfile(sent.data()), c.result) << c.name;
    EXPECT_EQ(TolvaSystem_downloadReadBack(), c.read_back) << c.name;
    enableMouse();
    EXPECT_EQ(Bytes(firmware_profile(), firmware_profile() + 1280), c.take ? image : Bytes(1280, 0))
        << c.name << ": what the keyboard holds";
  }
}

TEST(CodeUpdate, a_repeated_guard_answer_during_the_code_is_not_the_check_bytes) {
  // 3000 bytes of code go out from about 1.5 s after the guard for 6 s.
  const LateGuard cases[] = {
      {"in time and again during the code, refused", GUARD_AGAIN, 4000, false, EMU_PS2_BYTE_US, -1, false},
      {"in time and again during the code, taken", GUARD_AGAIN, 4000, true, EMU_PS2_BYTE_US, 0, false},
      {"two pairs in time, refused", GUARD_TWO_ACKS, 0, false, EMU_PS2_BYTE_US, -1, false},
      {"one pair late: no ACK to the opening", GUARD_ONE_ACK, 1600, true, EMU_PS2_BYTE_US, -1, false},
      {"no answer to the opening", GUARD_NONE, 0, true, EMU_PS2_BYTE_US, -1, false},
      {"in time, taken, 12 keys typed during the code", GUARD_ONE_ACK, 0, true, EMU_PS2_BYTE_US, 0, false, 12},
      {"in time, refused, 12 keys typed during the code", GUARD_ONE_ACK, 0, false, EMU_PS2_BYTE_US, -1, false, 12},
      {"in time and again during the code, taken, 12 keys typed", GUARD_AGAIN, 4000, true, EMU_PS2_BYTE_US, 0, false,
       12},
  };
  for (const LateGuard& c : cases) {
    EmuConfig cfg;
    cfg.byte_time_us = c.byte_time_us;
    Pc pc(true, cfg);
    firmware_set_faults(late_guard(c));
    Bytes code(3000, 0x5A);
    code[0] = 0x02;
    disableMouse();
    ASSERT_EQ(TolvaSystem_queryDevice(), 0x11) << c.name;
    type_keys(c.keys);
    EXPECT_EQ(TolvaSystem_codeUpdate(code.data(), int(code.size())), c.result) << c.name;
    enableMouse();
    EXPECT_EQ(firmware_code(), c.result == 0 ? code : Bytes{}) << c.name;
  }
}

TEST(Transfers, refuse_to_run_before_the_keyboard_is_recognised) {
  Pc pc(true);
  unsigned char image[1280] = {};
  disableMouse();
  EXPECT_EQ(TolvaSystem_downloadProfile(image), -3);
  EXPECT_EQ(TolvaSystem_uploadProfile(), nullptr);
  EXPECT_EQ(TolvaSystem_codeUpdate(image, 3), -3);
  EXPECT_EQ(TolvaSystem_firmwave_version(), nullptr);
  enableMouse();
  EXPECT_TRUE(emu_host_bytes().empty());
}

Bytes upload_answer(const uint8_t* image) {
  Bytes out = {0x02, 0x82, 0x1E, 0x9E, 0x2E, 0xAE};
  for (int k = 0; k < 1280; ++k) {
    out.push_back(uint8_t(0x90 | image[k] >> 4));
    out.push_back(uint8_t(0xA0 | (image[k] & 0x0F)));
  }
  return out;
}

TEST(Upload, decodes_the_nibble_code_and_computes_a_fresh_lrc) {
  Pc pc;
  uint8_t image[1280];
  for (int i = 0; i < 1280; ++i) image[i] = uint8_t(i * 7);
  image[0] = 0x99;  // not the LRC
  pc.on(CMD_QUERY_IDENT, {ident(0x02)});
  pc.on(TRANSFER_GUARD[2], {upload_answer(image)});
  disableMouse();
  ASSERT_GE(TolvaSystem_queryDevice(), 0);
  unsigned char* got = TolvaSystem_uploadProfile();
  enableMouse();
  ASSERT_NE(got, nullptr);
  for (int i = 1; i < 1280; ++i) EXPECT_EQ(got[i], image[i]) << i;
  EXPECT_EQ(got[0], image_lrc(image, sizeof image));
  delete[] got;
}

TEST(Upload, failed_attempts_pause_two_ms_per_missing_byte) {
  uint8_t image[1280] = {};
  Bytes good = upload_answer(image);
  Bytes bad_nibble = good;
  bad_nibble[6 + 7] = 0x90;
  struct Case {
    const char* name;
    Bytes answer;
    long pause_ms;
    const char* diagnostic;
    long first_wait_ms;  // an answer longer than 2566 bytes is not waited out
  };
  const Case cases[] = {
      {"two bytes", {0x02, 0x82}, 500, "buf_pos:2 ,delay 500 ms", 1500},
      {"1000 bytes", Bytes(good.begin(), good.begin() + 1000), 3132, "buf_pos:1000 ,delay 3132 ms", 1500},
      {"too long", cat({good, Bytes{0x90, 0xA0}}), 0, "buf_pos:2568 ,delay -4 ms", 0},
      {"wrong tag at index 7", bad_nibble, 0, "Buffer merge Error index:7!\n", 1500},
      {"no answer", {}, 5132, "buf_pos:0 ,delay 5132 ms", 1500},
  };
  for (const Case& c : cases) {
    // The pauses as the protocol sets them, with instant bytes: a too long
    // answer's last bytes would otherwise still arrive during the pause.
    EmuConfig instant;
    instant.byte_time_us = 0;
    Pc pc(false, instant);
    setRetry(2);
    pc.on(CMD_QUERY_IDENT, {ident(0x02)});
    pc.on(TRANSFER_GUARD[2], {c.answer, good});
    disableMouse();
    ASSERT_GE(TolvaSystem_queryDevice(), 0) << c.name;
    setVerbose(true);
    testing::internal::CaptureStdout();
    const uint64_t start = pc.now();
    unsigned char* got = TolvaSystem_uploadProfile();
    const uint64_t took = pc.now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    enableMouse();
    EXPECT_NE(got, nullptr) << c.name << ": the second attempt succeeds";
    delete[] got;
    EXPECT_NE(out.find(c.diagnostic), std::string::npos) << c.name << "\n" << out;
    // Two attempts of 50 ms and the wait (1500 ms of silence), the pause,
    // the reset after it (50) and the settle step (100 + 50).
    EXPECT_EQ(took, uint64_t(50 + c.first_wait_ms + 1550 + c.pause_ms + 50 + 150) * MS) << c.name;
  }
}

TEST(Upload, a_silent_keyboard_gives_null_after_every_attempt) {
  Pc pc;
  pc.on(CMD_QUERY_IDENT, {ident(0x02)});
  disableMouse();
  ASSERT_GE(TolvaSystem_queryDevice(), 0);
  const uint64_t start = pc.now();
  EXPECT_EQ(TolvaSystem_uploadProfile(), nullptr);
  // Each attempt as above, with its four bytes on the wire (two byte times each).
  EXPECT_EQ(pc.now() - start, 5 * (uint64_t(1550 + 5132 + 50) * MS + 4 * 2 * EMU_PS2_BYTE_US) + 150 * MS);
  enableMouse();
}

struct ProgressLog {
  static std::vector<unsigned> reports;
  static int starts;
};
std::vector<unsigned> ProgressLog::reports;
int ProgressLog::starts = 0;
const CodeUpdateProgress LOGGING_PROGRESS = {[] { ++ProgressLog::starts; },
                                             [](unsigned p) { ProgressLog::reports.push_back(p); }};

Bytes code_update_wire(Bytes image) {
  Pc pc(true);
  disableMouse();
  EXPECT_GE(TolvaSystem_queryDevice(), 0);
  const size_t before = emu_host_bytes().size();
  unsigned char none = 0;  // an empty image is still a valid buffer
  EXPECT_EQ(TolvaSystem_codeUpdate(image.empty() ? &none : image.data(), int(image.size())), 0);
  enableMouse();
  EXPECT_EQ(firmware_code(), image);
  return Bytes(emu_host_bytes().begin() + long(before), emu_host_bytes().end());
}

TEST(CodeUpdate, sends_guard_length_image_and_check_byte) {
  EXPECT_EQ(code_update_wire({0x02, 0x10, 0x20}), (Bytes{0xE6, 0x5A, 0xA5, 0x69, 0x00, 0x03, 0x02, 0x10, 0x20, 0x31}));
  EXPECT_EQ(code_update_wire({}), (Bytes{0xE6, 0x5A, 0xA5, 0x69, 0x00, 0x00, 0x00}));
  Bytes big(65535);
  uint8_t check = 0;
  for (size_t i = 0; i < big.size(); ++i) check ^= big[i] = uint8_t(i * 13 + 1);
  const Bytes wire = code_update_wire(big);
  ASSERT_EQ(wire.size(), 4 + 2 + 65535 + 1u);
  EXPECT_EQ(wire[4], 0xFF);
  EXPECT_EQ(wire[5], 0xFF);
  EXPECT_EQ(wire.back(), check) << "the two 0xFF length bytes cancel out";
}

TEST(CodeUpdate, refuses_a_null_or_oversized_image_before_sending) {
  Pc pc(true);
  disableMouse();
  ASSERT_GE(TolvaSystem_queryDevice(), 0);
  const size_t before = emu_host_bytes().size();
  unsigned char one = 2;
  EXPECT_EQ(TolvaSystem_codeUpdate(&one, 65536), -1);
  EXPECT_EQ(TolvaSystem_codeUpdate(&one, -1), -1);
  EXPECT_EQ(TolvaSystem_codeUpdate(nullptr, 1), -1);
  enableMouse();
  EXPECT_EQ(emu_host_bytes().size(), before);
}

TEST(CodeUpdate, acknowledgements_decide_the_result) {
  struct Case {
    const char* name;
    std::vector<Bytes> guard_answer;
    Bytes check_answer;
    int result;
    size_t bytes_sent;
  };
  const Case cases[] = {
      {"no ACK after the opening", {{0x31, 0xB1}}, {0x02, 0x82}, -1, 4},
      {"no ACK after the check byte", {{0x02, 0x82}}, {0x31, 0xB1}, -1, 10},
      {"ACK among acknowledges", {{0x02, 0x82}}, {0xFA, 0x02, 0xFA, 0x82}, 0, 10},
  };
  for (const Case& c : cases) {
    Pc pc;
    pc.on(CMD_QUERY_IDENT, {ident(0x02)});
    pc.on(TRANSFER_GUARD[2], c.guard_answer);
    pc.on(0x31, {c.check_answer});  // the check byte of the image below
    unsigned char image[3] = {0x02, 0x10, 0x20};
    disableMouse();
    ASSERT_GE(TolvaSystem_queryDevice(), 0);
    const size_t before = emu_host_bytes().size();
    setVerbose(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TolvaSystem_codeUpdate(image, 3), c.result) << c.name;
    const std::string out = testing::internal::GetCapturedStdout();
    enableMouse();
    EXPECT_EQ(emu_host_bytes().size() - before, c.bytes_sent) << c.name;
    if (c.bytes_sent == 4) {
      EXPECT_NE(out.find("NO ACK response after send command \n"), std::string::npos) << out;
    }
  }
}

TEST(CodeUpdate, progress_is_reported_in_whole_percent_once_each) {
  struct Case {
    int length;
    std::vector<unsigned> reports;
  };
  std::vector<unsigned> fifty, two_hundred;
  for (unsigned p = 0; p < 100; p += 2) fifty.push_back(p);
  for (unsigned p = 0; p < 100; ++p) two_hundred.push_back(p);
  const Case cases[] = {{3, {0, 33, 66}}, {50, fifty}, {200, two_hundred}, {0, {}}};
  setCodeUpdateProgress(&LOGGING_PROGRESS);
  for (const Case& c : cases) {
    ProgressLog::reports.clear();
    ProgressLog::starts = 0;
    Bytes image(size_t(c.length), 0x02);
    code_update_wire(image);
    EXPECT_EQ(ProgressLog::reports, c.reports) << c.length;
    EXPECT_EQ(ProgressLog::starts, 1) << c.length;
  }
  setCodeUpdateProgress(nullptr);
}

TEST(Firmware, a_downloaded_profile_is_uploaded_again_and_a_bad_lrc_is_refused) {
  Pc pc(true);
  unsigned char image[1280];
  for (int i = 0; i < 1280; ++i) image[i] = uint8_t(i % 251);
  const uint8_t lrc = image_lrc(image, sizeof image);
  image[0] = uint8_t(lrc ^ 1);
  disableMouse();
  ASSERT_EQ(TolvaSystem_queryDevice(), 0x11);
  EXPECT_EQ(TolvaSystem_downloadProfile(image), -1) << "wrong LRC";
  image[0] = lrc;
  EXPECT_EQ(TolvaSystem_downloadProfile(image), 0);
  unsigned char* back = TolvaSystem_uploadProfile();
  enableMouse();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back, back + 1280), Bytes(image, image + 1280));
  delete[] back;
}

TEST(Firmware, faults_of_the_keyboard_are_survived_by_retrying_commands) {
  struct Case {
    const char* name;
    FirmwareFaults faults;
    int query_result;
  };
  FirmwareFaults storm, late, header, shorter;
  storm.status_storm = true;
  late.late_us = 1400 * MS;  // still inside the quiet time
  header.wrong_header = true;
  header.answers = 2;
  shorter.drop_last = 1;
  shorter.answers = 1;
  const Case cases[] = {
      {"status storm", storm, 0x11},
      {"late answer", late, 0x11},
      {"damaged prefix twice", header, 0x11},
      {"short answer once", shorter, 0x11},
  };
  for (const Case& c : cases) {
    Pc pc(true);
    firmware_set_faults(c.faults);
    EXPECT_EQ(query(), c.query_result) << c.name;
  }
}

TEST(Firmware, an_answer_later_than_the_quiet_time_is_missed) {
  Pc pc(true);
  FirmwareFaults late;
  late.late_us = 20000 * MS;  // after every attempt has given up
  firmware_set_faults(late);
  EXPECT_EQ(query(), -3);
}

}  // namespace
