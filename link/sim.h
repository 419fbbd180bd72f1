// The emulated PC's link (-link sim), shared by its files:
//  - backend_sim.cpp: the backend, and the keyboard's memory in its state file.
//  - sim_options.cpp: the options of -link sim.
//  - sim_typing.cpp: the user's terminal as the emulated keyboard.
#pragma once

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/options.h"
#include "link/seam.h"

#include <span>
#include <string>

// What -link sim:OPTIONS asks for.
struct SimSettings {
  EmuConfig pc;  // on the real clock unless clock=virtual
  FirmwareConfig firmware;
  FirmwareFaults faults;
  std::string state_path;  // the keyboard's state file; "" none
};

// The options of -link sim.
extern const std::span<const LinkOption> SIM_OPTIONS;
// Reads `options` into *settings, from the defaults on. False with *why set
// for an option that is not one of SIM_OPTIONS or has a value out of range.
bool sim_read_options(const std::string& options, SimSettings* settings, std::string* why);

// The terminal becomes the emulated keyboard while getPositionCode waits for
// a key, when `on` (a keyboard is attached and standard input is a
// terminal); called for each PC built, nothing typed before it stays.
void sim_typing_start(bool on);
// The backend's key_capture, set_handler and wait_until (link/seam.h).
void sim_key_capture(bool on);
void sim_set_handler(kbd_handler handler);
void sim_wait_until(uint64_t deadline_us);
