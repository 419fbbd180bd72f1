// The hardware seam: everything the link needs from the PC, and nothing more.
//
// One const LinkBackend per backend (emulated PC, direct port access, Linux
// serio_raw), side by side in link/backend_*.cpp, registered in the table of
// link/select.cpp. The code above the seam never asks which backend it runs on.
#pragma once

#include "link/options.h"

#include <cstdint>
#include <span>
#include <string>

// A keyboard interrupt handler as the platform installs it.
using kbd_handler = void (*)();

struct LinkBackend {
  // Short name, as given after -link ("sim", "port", "serio").
  const char* name;

  // The options it takes after "name:"; configure reads
  // them with link_read_options (link/options.h). Empty: it takes none.
  std::span<const LinkOption> options;

  // Called by link_select with the text after "name:" (may be empty), before
  // any other operation. False for an option it does not know; *why says which.
  bool (*configure)(const std::string& options, std::string* why);

  // Called once, by the first initDevice. False when the hardware cannot be
  // had; *why says why in one line.
  bool (*open)(std::string* why);

  // Read one byte from an I/O port (0x60, 0x64, 0x61).
  unsigned char (*read_port)(unsigned char port);

  // Write one byte to an I/O port (0x60, 0x64, 0x61, 0x20).
  void (*write_port)(unsigned char port, unsigned char value);

  // The keyboard interrupt handler now in force (the system's until we
  // install ours). Never null.
  kbd_handler (*get_handler)();

  // Install a handler: key_interrupt to take the keyboard over, or a handler
  // that get_handler returned earlier to give it back. From then on the
  // backend calls the installed handler once per byte the controller has
  // waiting (a real interrupt, or the polling equivalent inside wait_until).
  void (*set_handler)(kbd_handler handler);

  // Microseconds on a monotonic clock (never steps back, not wall time).
  uint64_t (*now_us)();

  // Block until now_us() >= deadline_us or until a byte may have been
  // delivered to the handler, whichever comes first. Capture goes on while
  // it waits; it never spins a CPU core. May return early.
  void (*wait_until)(uint64_t deadline_us);

  // Optional (may be null). Give the keyboard back to the system at once:
  // called on every way out of the process, signal handlers included, so it
  // must be async-signal-safe. Does nothing when nothing is taken over.
  void (*emergency_release)();

  // Optional (may be null). End of use at normal process exit.
  void (*close)();

  // Optional (may be null). getPositionCode is waiting for one key (on) or
  // has its key (off). The emulated PC turns the user's terminal into its
  // keyboard while it is on; real keyboards need nothing.
  void (*key_capture)(bool on);
};

// Microseconds of CLOCK_MONOTONIC: the clock of the backends that drive real
// hardware (never steps with the wall clock).
uint64_t link_monotonic_us();
// Sleeps `us` microseconds on that clock (a signal may cut it short).
void link_sleep_us(uint64_t us);

// The backend in use (selected by link_select or chosen by default), or null
// before initDevice has chosen one.
const LinkBackend* link_backend();
// Every backend the programs can be told to use with -link NAME[:OPTIONS].
std::span<const LinkBackend* const> link_backends();
