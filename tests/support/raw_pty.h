// A pseudo-terminal pair for a byte stream: the master side, the slave side
// held open and raw (no line editing, no echo, no mapping of line ends or
// control characters), so that every byte value passes as it is written.
//
// Header only and free of the test framework: the keyboard peers and the
// guest's probe, built statically for the emulated PC, use it as well as
// the test suites.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

struct RawPty {
  int master = -1;   // -1 when the pair could not be made (errno says why)
  int slave = -1;    // held open, so that the terminal lives on between its users
  std::string path;  // the slave side's, /dev/pts/N, for a program to open
};

// The pair, its master opened with `master_flags` (O_RDWR | O_NOCTTY and any
// of O_NONBLOCK, O_CLOEXEC). The slave is opened close-on-exec: a program
// started meanwhile gets the terminal only where it is handed one.
inline RawPty open_raw_pty(int master_flags) {
  RawPty pty;
  pty.master = posix_openpt(master_flags);
  if (pty.master < 0) return RawPty{};
  if (grantpt(pty.master) == 0 && unlockpt(pty.master) == 0) {
    if (const char* name = ptsname(pty.master)) pty.path = name;
  }
  if (!pty.path.empty()) pty.slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (pty.slave >= 0 && tcgetattr(pty.slave, &raw) == 0) {
    cfmakeraw(&raw);
    if (tcsetattr(pty.slave, TCSANOW, &raw) == 0) return pty;
  }
  const int why = errno;
  if (pty.slave >= 0) close(pty.slave);
  close(pty.master);
  errno = why;
  return RawPty{};
}
