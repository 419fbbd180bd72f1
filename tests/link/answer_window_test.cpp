// The answer to a byte is what arrives after it was sent, on every backend:
// bytes that came before (a late answer to an earlier byte, a repeated
// acknowledgement, a key), also those the backend still held when the byte
// went out, are not part of it.

#include "emu/emu.h"
#include "link/link.h"
#include "link/link_testing.h"
#include "link/seam.h"
#include "tests/link/raw_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/raw_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t AWAITED = 0xE5;
const Bytes EARLIER = {0x02, 0x82};  // an ACK pair that came before the byte
const Bytes ANSWER = {0x31, 0xB1};   // the keyboard's answer to it
constexpr int SILENCE_MS = 200;

Bytes answer_view() {
  const int n = get_compat_answer_size();
  unsigned char* b = get_compat_answer();
  Bytes out = b ? Bytes(b, b + n) : Bytes{};
  delete[] b;
  return out;
}

TEST(AnswerWindow, on_the_emulated_controller_what_came_before_the_byte_is_not_its_answer) {
  for (uint64_t byte_us : {uint64_t{0}, EMU_PS2_BYTE_US}) {
    EmuConfig cfg;
    cfg.byte_time_us = byte_us;
    start_emulated_pc(cfg);
    emu_set_firmware([](uint8_t b, uint64_t now) {
      if (b == AWAITED) emu_kbd_send(now, ANSWER);
      return true;
    });
    disableMouse();
    reset_keyboard();
    emu_kbd_send(emu_now_us(), EARLIER);
    delay(10);
    send_cmd_answer(AWAITED, 12, SILENCE_MS);
    EXPECT_EQ(answer_view(), ANSWER) << byte_us << " us a byte";
    EXPECT_EQ(raw_view(), (Bytes{0x02, 0x82, 0xFA, 0x31, 0xB1})) << byte_us << " us a byte: the buffer keeps all";
    enableMouse();
  }
}

// A raw byte stream (-link serio:PTY) whose far side has sent an ACK pair
// before the byte goes out: it is still in the terminal, not yet read, when
// the byte is written. The far side answers the byte once it has read it.
TEST(AnswerWindow, on_a_raw_byte_stream_what_the_device_still_held_is_not_the_answer) {
  const RawPty pty = open_raw_pty(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty.master, 0);
  const int master = pty.master;
  const std::string& slave = pty.path;

  link_test_restart();
  std::string why;
  ASSERT_TRUE(link_select(("serio:" + slave).c_str(), &why)) << why;
  ASSERT_TRUE(initDevice());
  disableMouse();
  reset_keyboard();
  ASSERT_EQ(write(master, EARLIER.data(), EARLIER.size()), ssize_t(EARLIER.size()));
  // The keyboard: reads until the awaited byte, then acknowledges it and answers.
  std::thread keyboard([master] {
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      uint8_t in[64];
      const ssize_t n = read(master, in, sizeof in);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (in[i] != AWAITED) continue;
        Bytes out = {0xFA};
        out.insert(out.end(), ANSWER.begin(), ANSWER.end());
        (void)!write(master, out.data(), out.size());
        return;
      }
    }
  });
  usleep(20000);  // the pair is in the terminal, unread
  send_cmd_answer(AWAITED, 12, SILENCE_MS);
  keyboard.join();
  EXPECT_EQ(answer_view(), ANSWER);
  EXPECT_EQ(raw_view(), (Bytes{0x02, 0x82, 0xFA, 0x31, 0xB1})) << "the buffer keeps all";
  enableMouse();
  const LinkBackend* b = link_backend();
  if (b && b->close) b->close();
  close(pty.slave);
  close(master);
}

// A device that floods before the byte goes out, and never runs dry (a stuck
// line, a device that is no keyboard; /dev/zero here): the take-in of what
// came before the byte stops after 20 ms; the byte goes out then, and what
// the device sends after it lands in its answer, which fails as too long at
// once. Without that bound the take-in would go on until the receive buffer
// is full, the keyboard taken over all the while, and the byte would go out
// only then. With the wire log on, each byte taken costs the write of its
// line, about a microsecond, as on a controller whose port accesses take a
// microsecond each: a full buffer takes far longer than the bound.
TEST(AnswerWindow, a_flood_before_the_byte_holds_it_back_no_longer_than_the_take_in_bound) {
  constexpr uint64_t TAKE_IN_BOUND_US = 20000;
  // The answer wait (it ends at its thirteenth byte) and a machine busy
  // with other tests.
  constexpr uint64_t SLACK_US = 80000;
  const char* tmp = getenv("TMPDIR");
  std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/answer_window_flood_XXXXXX";
  const int log_fd = mkstemp(log.data());
  ASSERT_GE(log_fd, 0);
  close(log_fd);

  link_test_restart();
  std::string why;
  ASSERT_TRUE(link_select(("serio:/dev/zero,trace=" + log).c_str(), &why)) << why;
  ASSERT_TRUE(initDevice());
  unlink(log.c_str());  // the log is open: its lines go on to the file's descriptor
  disableMouse();
  reset_keyboard();
  const uint64_t start = link_monotonic_us();
  send_cmd_answer(AWAITED, 12, SILENCE_MS);
  const uint64_t took = link_monotonic_us() - start;
  EXPECT_LT(took, TAKE_IN_BOUND_US + SLACK_US);
  EXPECT_LT(link_answer_start(), RECEIVE_BUFFER_SIZE) << "the flood filled the buffer before the byte went out";
  EXPECT_GT(get_compat_answer_size(), 12) << "the flood after the bound is in the answer, too long";
  enableMouse();
  const LinkBackend* b = link_backend();
  if (b && b->close) b->close();
}

}  // namespace
