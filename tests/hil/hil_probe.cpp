// hil_probe: what the hardware-in-the-loop guest needs from the link and the
// device commands beyond CVELDAUT's own actions.
//
//   hil_probe [-v] [-link SPEC] id        "Device ID : 0x83 0xab" (or "none");
//                                          status 0 for the multifunction ID
//   hil_probe [-v] [-link SPEC] poscode   before each getPositionCode call
//                                          "ready N", after it "code N 0x..";
//                                          ends after the Esc key (code 1)
//   hil_probe tty FILE PROGRAM ARGS...    runs PROGRAM with its output on a
//                                          terminal (so that it prints line
//                                          by line) copied into FILE; the
//                                          status is PROGRAM's
//
// Output is flushed line by line: the guest script reads it while the
// program runs, to know when a key may be sent.

#include "link/link.h"
#include "protocol/protocol.h"
#include "tests/support/raw_pty.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The ID of a multifunction keyboard as TolvaSystem_DeviceID returns it.
constexpr unsigned char MF_KEYBOARD_ID[2] = {0x83, 0xAB};
// getPositionCode's result for the Esc key.
constexpr int POSITION_ESC = 1;
// A capture that never sees Esc ends after this many keys.
constexpr int POSCODE_MAX_KEYS = 32;

static int probe_id() {
  disableMouse();
  unsigned char* id = TolvaSystem_DeviceID();
  enableMouse();
  closeDevice();
  if (!id) {
    printf("Device ID : none\n");
    return 1;
  }
  printf("Device ID : 0x%x 0x%x\n", id[0], id[1]);
  const bool mf = id[0] == MF_KEYBOARD_ID[0] && id[1] == MF_KEYBOARD_ID[1];
  delete[] id;
  return mf ? 0 : 1;
}

static int probe_poscode() {
  for (int n = 1; n <= POSCODE_MAX_KEYS; ++n) {
    printf("ready %d\n", n);
    fflush(stdout);
    const int code = getPositionCode(stdout);
    printf("code %d 0x%x\n", n, static_cast<unsigned int>(code));
    fflush(stdout);
    if (code == POSITION_ESC) return 0;
    if (code < 0) return 1;
  }
  return 1;
}

// A program whose standard output is a file buffers it until it ends; on a
// terminal it prints each line as it comes. The terminal is raw, so the file
// gets the bytes exactly as printed.
static int probe_tty(const char* file, char** command) {
  const RawPty pty = open_raw_pty(O_RDWR | O_NOCTTY);
  const int master = pty.master, slave = pty.slave;
  const int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (master < 0 || out < 0) return 2;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    close(out);
    execv(command[0], command);
    _exit(127);
  }
  close(slave);
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      if (write(out, chunk, static_cast<size_t>(n)) != n) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the program and everything it started have closed the terminal
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 4 && strcmp(argv[1], "tty") == 0) return probe_tty(argv[2], argv + 3);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-v") {
      setVerbose(true);
    } else if (word == "-link" && i + 1 < argc) {
      std::string why;
      if (!link_select(argv[++i], &why)) {
        printf("Error: %s\n", why.c_str());
        return 2;
      }
    } else if (word == "id") {
      return probe_id();
    } else if (word == "poscode") {
      return probe_poscode();
    } else {
      printf("hil_probe: unknown word %s\n", argv[i]);
      return 2;
    }
  }
  printf("usage: hil_probe [-v] [-link SPEC] id|poscode, or hil_probe tty FILE PROGRAM ARGS...\n");
  return 2;
}
