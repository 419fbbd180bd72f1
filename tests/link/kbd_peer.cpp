// kbd_peer: the far side of a pseudo-terminal, answering like the emulated
// keyboard with its device firmware, as a translating controller delivers
// the bytes. A program under test reaches it with -link serio:PTY.
//
//   kbd_peer [--log FILE] [--seconds N] [--layout L] [--no-ident] [--stream XX:RATE]
//
// Prints the terminal's path on the first line of standard output, then
// answers every byte written to it until N seconds have passed (default 60)
// or it is killed:
//   0xFF            FA AA        (reset, self test passed)
//   0xF2            FA AB 41     (read ID of a multifunction keyboard)
//   0xE1, guard     FA           (taken by the device firmware)
//   0xE2 after E1 3C C3: FA, then the 28-byte identification answer:
//                   IDENT_PREFIX, layout pair (L + 1, default layout 1,
//                   U.S.: 02 82), MSR pair 02 82, nine digit pairs
//                   1 0 2  1 1 0  0 0 3 (resident, application, RWConfig)
//   anything else   FE           (resend: not understood)
// --no-ident: a standard keyboard: 0xE1, 0xE2 and the guard get FE too.
// --log FILE: every byte received, as two hex digits per line.
// --stream XX:RATE: a keyboard stuck sending one byte: from the first byte it
//   receives on, it also sends the byte XX (hex) RATE times a second.

#include "tests/support/raw_pty.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Digit keys 1..9, 0 in scan code set 1: the key of digit d (1..9) is d + 1,
// the key of 0 is 0x0B.
static uint8_t peer_digit_key(int d) { return d == 0 ? 0x0B : static_cast<uint8_t>(d + 1); }

static void peer_pair(Bytes& out, uint8_t make) {
  out.push_back(make);
  out.push_back(make | 0x80);
}

static Bytes peer_ident_answer(int layout) {
  Bytes out(IDENT_PREFIX, IDENT_PREFIX + sizeof IDENT_PREFIX);
  peer_pair(out, static_cast<uint8_t>(layout + 1));  // b[6] - 1 is the layout code
  peer_pair(out, 0x02);                              // MSR present (the key 1)
  for (int v : {1, 0, 2, 1, 1, 0, 0, 0, 3}) peer_pair(out, peer_digit_key(v));
  return out;
}

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  int seconds = 60;
  int layout = 1;
  bool ident = true;
  unsigned int stream_byte = 0;
  long stream_rate = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log" && i + 1 < argc)
      log_path = argv[++i];
    else if (a == "--seconds" && i + 1 < argc)
      seconds = atoi(argv[++i]);
    else if (a == "--layout" && i + 1 < argc)
      layout = atoi(argv[++i]);
    else if (a == "--no-ident")
      ident = false;
    else if (a == "--stream" && i + 1 < argc && sscanf(argv[++i], "%x:%ld", &stream_byte, &stream_rate) == 2 &&
             stream_byte <= 0xFF && stream_rate > 0) {
    } else {
      fprintf(stderr, "kbd_peer: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // Its slave side held open, so that the terminal lives on between the
  // programs that use it.
  const RawPty pty = open_raw_pty(O_RDWR | O_NOCTTY);
  if (pty.master < 0) {
    perror("kbd_peer: pty");
    return 1;
  }
  const int master = pty.master;
  FILE* log = log_path ? fopen(log_path, "w") : nullptr;
  printf("%s\n", pty.path.c_str());
  fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const auto stream_period = std::chrono::microseconds(stream_rate > 0 ? 1000000 / stream_rate : 0);
  bool streaming = false;
  Clock::time_point stream_next{};
  Bytes history;
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (streaming && now >= stream_next) {
      // As many as are due, so the rate holds however late this wake-up is.
      Bytes due;
      for (; stream_next <= now; stream_next += stream_period) due.push_back(static_cast<uint8_t>(stream_byte));
      if (write(master, due.data(), due.size()) < 0 && errno != EAGAIN) break;
    }
    const auto until = streaming && stream_next < end ? stream_next : end;
    const long long left_ns =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
    const timespec left{static_cast<time_t>(left_ns / 1000000000), static_cast<long>(left_ns % 1000000000)};
    pollfd p{master, POLLIN, 0};
    if (ppoll(&p, 1, &left, nullptr) <= 0) continue;
    uint8_t in[256];
    const ssize_t n = read(master, in, sizeof in);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (stream_rate > 0 && !streaming) {
      streaming = true;
      stream_next = Clock::now();
    }
    Bytes out;
    for (ssize_t k = 0; k < n; ++k) {
      const uint8_t b = in[k];
      if (log) fprintf(log, "%02x\n", b);
      history.push_back(b);
      const size_t h = history.size();
      const bool after_guard = h >= 4 && history[h - 4] == CMD_QUERY_OPEN && history[h - 3] == QUERY_GUARD[0] &&
                               history[h - 2] == QUERY_GUARD[1];
      if (b == KBD_CMD_RESET) {
        out.insert(out.end(), {KBD_ACK, KBD_BAT_OK});
      } else if (b == KBD_CMD_READ_ID) {
        out.insert(out.end(), {KBD_ACK, 0xAB, 0x41});
      } else if (ident && b == CMD_QUERY_IDENT && after_guard) {
        out.push_back(KBD_ACK);
        const Bytes answer = peer_ident_answer(layout);
        out.insert(out.end(), answer.begin(), answer.end());
      } else if (ident && (b == CMD_QUERY_OPEN || b == QUERY_GUARD[0] || b == QUERY_GUARD[1] || b == CMD_QUERY_IDENT)) {
        out.push_back(KBD_ACK);
      } else {
        out.push_back(KBD_RESEND);
      }
    }
    if (log) fflush(log);
    if (!out.empty() && write(master, out.data(), out.size()) < 0) break;
  }
  if (log) fclose(log);
  close(pty.slave);
  close(master);
  return 0;
}
