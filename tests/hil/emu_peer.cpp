// emu_peer: the emulated keyboard of emu/ (the same PS/2 keyboard and device
// firmware as -link sim) as a process on the far side of a real byte stream,
// so that a program under test reaches it through the kernel:
//
//   emu_peer userio [OPTIONS]   registers a serio port through /dev/userio
//                               (the kernel's user-space serio port driver)
//                               as a translating 8042's keyboard port, as
//                               the PC's own keyboard port is; the kernel's
//                               drivers (atkbd, serio_raw) bind it as they
//                               bind that one
//   emu_peer pty [OPTIONS]      the far side of a pseudo-terminal, for
//                               -link serio:/dev/pts/N
//
// OPTIONS: those of -link sim (layout=, msr=, ident=, state=, fault=...,
// comma-separated), and trace=FILE: the keyboard side's wire log in the
// link's format, "> xx" for each byte the keyboard received, "< xx" for each
// byte it sent, so that it can be held against the log of the program.
//
// The first line on standard output says where the keyboard is: "port
// serioN" or "pty /dev/pts/N". Standard input takes key names, separated by
// blanks or lines, which the keyboard types one after another, a person's
// press and release: a..z, 0..9, esc, ret, spc, tab, backspace, left, right,
// up, down, f1..f10, shift, shift_r, ctrl, ctrl_r, alt, alt_r; "shift-a"
// holds Shift while a is pressed. SIGTERM, SIGINT and SIGHUP end it (the
// keyboard's state file, if any, is written).
//
// Between the emulated controller and the stream the bytes go at a PS/2
// wire's pace: the kernel's serio_raw queue holds 64 bytes and a real
// keyboard never sends faster. The userio port keeps only 16 of the bytes
// the kernel writes to it and does not make the writer wait as a controller
// does, so the peer runs as a real-time task (SCHED_FIFO): it runs before
// the writer whenever a byte is there. It never spins: a real-time task
// that did would be throttled, and the writer would overrun the port.

#include "emu/emu.h"
#include "link/link.h"
#include "link/trace.h"
#include "tests/support/process.h"
#include "tests/support/raw_pty.h"

#include <fcntl.h>
#include <linux/serio.h>
#include <linux/userio.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// One byte on a PS/2 wire: 11 bits at a clock of 10 to 16.7 kHz, 0.66 to
// 1.1 ms; a keyboard at 11 kHz sends about one byte a millisecond.
constexpr uint64_t PEER_BYTE_US = 1000;
// A key as a person types it: the press, held, the release, a pause. The
// modifiers of a combination go down (and up again) this far apart.
constexpr uint64_t PEER_KEY_HOLD_US = 100000;
constexpr uint64_t PEER_KEY_STEP_US = 10000;
constexpr uint64_t PEER_KEY_GAP_US = 100000;
// The kernel registers a userio port in its own time (a work queue); the
// port appears in sysfs within milliseconds, and is given up on after this.
constexpr uint64_t PEER_PORT_WAIT_US = 5000000;
constexpr uint64_t PEER_PORT_LOOK_US = 10000;
// Any real-time priority runs before every ordinary task; the lowest leaves
// the kernel's own real-time threads (interrupt threads) above the peer.
constexpr int PEER_RT_PRIORITY = 1;
constexpr uint64_t PEER_NEVER = UINT64_MAX;
constexpr const char* PEER_SERIO_DEVICES = "/sys/bus/serio/devices";
constexpr const char* PEER_USERIO = "/dev/userio";
constexpr unsigned int PEER_EXTENDED = 0xE000;  // emu_key's form of an E0-prefixed key

volatile sig_atomic_t peer_stop = 0;

void peer_on_signal(int) { peer_stop = 1; }

struct PeerKey {
  const char* name;
  unsigned int code;  // set-1 make code, PEER_EXTENDED | code for E0 keys
};

// Set-1 make codes by the names a QEMU monitor's sendkey uses.
const PeerKey PEER_KEYS[] = {
    {"esc", 0x01},
    {"1", 0x02},
    {"2", 0x03},
    {"3", 0x04},
    {"4", 0x05},
    {"5", 0x06},
    {"6", 0x07},
    {"7", 0x08},
    {"8", 0x09},
    {"9", 0x0A},
    {"0", 0x0B},
    {"backspace", 0x0E},
    {"tab", 0x0F},
    {"q", 0x10},
    {"w", 0x11},
    {"e", 0x12},
    {"r", 0x13},
    {"t", 0x14},
    {"y", 0x15},
    {"u", 0x16},
    {"i", 0x17},
    {"o", 0x18},
    {"p", 0x19},
    {"ret", 0x1C},
    {"ctrl", 0x1D},
    {"a", 0x1E},
    {"s", 0x1F},
    {"d", 0x20},
    {"f", 0x21},
    {"g", 0x22},
    {"h", 0x23},
    {"j", 0x24},
    {"k", 0x25},
    {"l", 0x26},
    {"shift", 0x2A},
    {"z", 0x2C},
    {"x", 0x2D},
    {"c", 0x2E},
    {"v", 0x2F},
    {"b", 0x30},
    {"n", 0x31},
    {"m", 0x32},
    {"shift_r", 0x36},
    {"alt", 0x38},
    {"spc", 0x39},
    {"f1", 0x3B},
    {"f2", 0x3C},
    {"f3", 0x3D},
    {"f4", 0x3E},
    {"f5", 0x3F},
    {"f6", 0x40},
    {"f7", 0x41},
    {"f8", 0x42},
    {"f9", 0x43},
    {"f10", 0x44},
    {"ctrl_r", PEER_EXTENDED | 0x1D},
    {"alt_r", PEER_EXTENDED | 0x38},
    {"up", PEER_EXTENDED | 0x48},
    {"left", PEER_EXTENDED | 0x4B},
    {"right", PEER_EXTENDED | 0x4D},
    {"down", PEER_EXTENDED | 0x50},
};

int peer_key_code(const std::string& name) {
  for (const PeerKey& k : PEER_KEYS) {
    if (name == k.name) return static_cast<int>(k.code);
  }
  return -1;
}

// The stream to the program under test.
struct PeerFace {
  int fd = -1;                         // bytes from the program are read here
  bool userio = false;                 // else a pseudo-terminal's master side
  std::set<std::string> ports_before;  // userio: the serio ports before ours
  std::string port;                    // userio: ours, once the kernel shows it
  uint64_t port_deadline = 0;
};

bool peer_userio_command(int fd, uint8_t type, uint8_t data) {
  const userio_cmd cmd{type, data};
  return write(fd, &cmd, sizeof cmd) == static_cast<ssize_t>(sizeof cmd);
}

bool peer_open_userio(PeerFace* face) {
  face->userio = true;
  face->fd = open(PEER_USERIO, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (face->fd < 0) {
    fprintf(stderr, "emu_peer: %s: %s (is the userio module loaded?)\n", PEER_USERIO, strerror(errno));
    return false;
  }
  face->ports_before = files_in(PEER_SERIO_DEVICES);
  // The PC's keyboard port is a translating 8042's: the keyboard speaks
  // scan code set 2 and the controller hands set 1 on, which atkbd reads
  // as such only on a port of this type.
  if (!peer_userio_command(face->fd, USERIO_CMD_SET_PORT_TYPE, SERIO_8042_XL) ||
      !peer_userio_command(face->fd, USERIO_CMD_REGISTER, 0)) {
    fprintf(stderr, "emu_peer: registering the serio port: %s\n", strerror(errno));
    return false;
  }
  struct sched_param rt {};
  rt.sched_priority = PEER_RT_PRIORITY;
  if (sched_setscheduler(0, SCHED_FIFO, &rt) != 0) {
    fprintf(stderr, "emu_peer: no real-time scheduling (%s): the port may overflow\n", strerror(errno));
  }
  return true;
}

bool peer_open_pty(PeerFace* face) {
  // The slave side is held open for the peer's life, so that the terminal
  // lives on between the programs that use it.
  const RawPty pty = open_raw_pty(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.master < 0) {
    fprintf(stderr, "emu_peer: pseudo-terminal: %s\n", strerror(errno));
    return false;
  }
  face->fd = pty.master;
  printf("pty %s\n", pty.path.c_str());
  return true;
}

// userio: the port the kernel made for us, named once it shows in sysfs.
void peer_look_for_port(PeerFace* face, uint64_t now) {
  if (!face->userio || !face->port.empty()) return;
  for (const std::string& name : files_in(PEER_SERIO_DEVICES)) {
    if (face->ports_before.count(name) == 0) face->port = name;
  }
  if (!face->port.empty()) {
    printf("port %s\n", face->port.c_str());
  } else if (now >= face->port_deadline) {
    printf("port none\n");
    face->port = "none";
  }
}

// One byte to the program: an interrupt of the serio port, or a byte on the
// terminal. False when the stream cannot take it now (a full terminal).
bool peer_send(const PeerFace& face, uint8_t byte) {
  if (face.userio) return peer_userio_command(face.fd, USERIO_CMD_SEND_INTERRUPT, byte);
  return write(face.fd, &byte, 1) == 1;
}

// The bytes the program wrote, each handed to the keyboard as the
// controller hands it a byte written to port 0x60.
bool peer_receive(const PeerFace& face) {
  uint8_t chunk[64];
  for (;;) {
    const ssize_t n = read(face.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // A pseudo-terminal whose last user has gone reads EIO until the next
    // opens it: nothing to take.
    if (n < 0 && errno == EIO && !face.userio) return true;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      link_trace_byte(LINK_TRACE_WRITTEN, chunk[i]);
      emu_outb(KBC_DATA_PORT, chunk[i]);
    }
  }
}

// Key names from standard input, typed from `*free_at` on.
void peer_type(const std::string& words, uint64_t* free_at) {
  size_t start = 0;
  while ((start = words.find_first_not_of(" \t\r\n", start)) != std::string::npos) {
    const size_t end = words.find_first_of(" \t\r\n", start);
    const std::string word = words.substr(start, end - start);
    start = end;
    std::vector<int> codes;
    for (size_t a = 0;;) {
      const size_t dash = word.find('-', a + 1);  // "-" alone is no combination
      const std::string part = word.substr(a, dash - a);
      const int code = peer_key_code(part);
      if (code < 0)
        fprintf(stderr, "emu_peer: no key \"%s\"\n", part.c_str());
      else
        codes.push_back(code);
      if (dash == std::string::npos) break;
      a = dash + 1;
    }
    uint64_t t = *free_at > emu_now_us() ? *free_at : emu_now_us();
    for (int code : codes) {
      emu_key(static_cast<unsigned int>(code), true, t);
      t += PEER_KEY_STEP_US;
    }
    t += PEER_KEY_HOLD_US;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      emu_key(static_cast<unsigned int>(*it), false, t);
      t += PEER_KEY_STEP_US;
    }
    *free_at = t + PEER_KEY_GAP_US;
  }
}

timespec peer_timespec(uint64_t us) {
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

int peer_run(PeerFace& face) {
  sigset_t ending, unblocked;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&ending, sig);
    signal(sig, peer_on_signal);
  }
  // Blocked but while the peer sleeps: a signal ends the sleep, never a
  // system call half-way.
  sigprocmask(SIG_BLOCK, &ending, &unblocked);
  sigdelset(&unblocked, SIGTERM);
  sigdelset(&unblocked, SIGINT);
  sigdelset(&unblocked, SIGHUP);
  face.port_deadline = emu_now_us() + PEER_PORT_WAIT_US;
  bool keys_open = true;
  uint64_t wire_free = 0, keys_free = 0;
  int held = -1;  // a byte taken from the controller that the stream has not taken yet
  std::string typed;
  while (!peer_stop) {
    emu_run_due();
    uint64_t now = emu_now_us();
    peer_look_for_port(&face, now);
    if (held < 0 && now >= wire_free && (emu_inb(KBC_STATUS_PORT) & KBC_STAT_OBF)) held = emu_inb(KBC_DATA_PORT);
    bool stream_full = false;
    if (held >= 0) {
      if (peer_send(face, static_cast<uint8_t>(held))) {
        link_trace_byte(LINK_TRACE_READ, static_cast<uint8_t>(held));
        held = -1;
        wire_free = now + PEER_BYTE_US;
      } else {
        stream_full = errno == EAGAIN;
        if (!stream_full) {
          fprintf(stderr, "emu_peer: sending a byte: %s\n", strerror(errno));
          return 1;
        }
      }
    }
    // The next thing to do: the wire free again for a waiting byte, the
    // keyboard's next byte, a look for the port; else only the stream.
    uint64_t wake = PEER_NEVER;
    if (held >= 0 || (emu_inb(KBC_STATUS_PORT) & KBC_STAT_OBF)) {
      if (!stream_full) wake = wire_free;
    } else {
      wake = emu_next_event_us();
    }
    if (face.userio && face.port.empty()) wake = std::min(wake, now + PEER_PORT_LOOK_US);
    pollfd fds[2] = {{face.fd, static_cast<short>(POLLIN | (stream_full ? POLLOUT : 0)), 0},
                     {keys_open ? STDIN_FILENO : -1, POLLIN, 0}};
    now = emu_now_us();
    const timespec ts = peer_timespec(wake > now ? wake - now : 0);
    const int ready = ppoll(fds, 2, wake == PEER_NEVER ? nullptr : &ts, &unblocked);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready <= 0) continue;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !peer_receive(face)) {
      fprintf(stderr, "emu_peer: the stream ended\n");
      return 1;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        keys_open = false;
      } else {
        typed.append(chunk, static_cast<size_t>(n));
        // Whole words only: a name cut by the read waits for its rest.
        const size_t last = typed.find_last_of(" \t\r\n");
        if (last != std::string::npos) {
          peer_type(typed.substr(0, last + 1), &keys_free);
          typed.erase(0, last + 1);
        }
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string face_name = argc >= 2 ? argv[1] : "";
  if ((face_name != "userio" && face_name != "pty") || argc > 3) {
    fprintf(stderr, "usage: emu_peer userio|pty [OPTIONS of -link sim, and trace=FILE]\n");
    return 2;
  }
  // The emulated PC as -link sim builds it, on the real clock, with the
  // same options; trace=FILE becomes this side's log. Its controller would
  // pace the bytes written to the keyboard at the wire's rate by making the
  // writer wait; the writer here is on the far side of the stream, which
  // never waits (userio does not, nor does a terminal), and an emulated
  // keyboard that fell behind it by two milliseconds a byte would answer a
  // download seconds after its last byte. So the emulator adds no wire time
  // (byte=0, unless the options say otherwise) and the peer paces what the
  // keyboard sends to the stream (PEER_BYTE_US), as the wire would.
  std::string why;
  const std::string options = argc == 3 ? std::string(",") + argv[2] : std::string();
  if (!link_select(("sim:byte=0" + options).c_str(), &why) || !initDevice()) {
    fprintf(stderr, "emu_peer: %s\n", why.empty() ? "the emulated keyboard's state file is in use" : why.c_str());
    return 2;
  }
  // The written bytes ignore a reader that went away rather than end the peer.
  signal(SIGPIPE, SIG_IGN);
  // No handler on IRQ1: each byte waits in the controller's output buffer
  // until the wire can take it, and the keyboard holds the next meanwhile,
  // as a real one does while the controller's buffer is full.
  emu_set_irq1(nullptr);
  PeerFace face;
  if (!(face_name == "userio" ? peer_open_userio(&face) : peer_open_pty(&face))) return 1;
  const int status = peer_run(face);
  // The state file, if any, is written at exit (the link's end of use).
  return status;
}
