// What the test suites share: byte lists and how a failure prints them, the
// LRC of a profile image, the lines every utility run prints, the clocks a
// test reads, a wait for what another process does, and the emulated PC a
// test of the link or of the device commands starts from.
//
// Header only and free of the test framework, so that the benchmarks and
// the fuzz targets use it as well; a program that includes it links only
// what it calls (the emulated PC needs the link library).
#pragma once

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// ---- Byte lists -------------------------------------------------------------------------
using Bytes = std::vector<uint8_t>;

// Microseconds of the emulated clock in a millisecond.
constexpr uint64_t MS = 1000;

// "fa ab 41 ": each byte in two hex digits and a blank, so that two lists
// compared as text show where they part.
inline std::string hex(const Bytes& bytes) {
  std::string s;
  char part[4];
  for (uint8_t b : bytes) {
    (void)std::snprintf(part, sizeof part, "%02x ", b);
    s += part;
  }
  return s;
}

// The lists one after another.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- The LRC of a profile image ---------------------------------------------------------
// The exclusive-or of bytes 1 to size - 1, which a configuration file keeps in
// byte 0. Worked out here on its own, not with the profile module's, so that
// a test of that module's checks it against the rule.
inline uint8_t image_lrc(const void* image, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(image);
  uint8_t lrc = 0;
  for (size_t i = 1; i < size; ++i) lrc ^= bytes[i];
  return lrc;
}

// The image (a 1280-byte std::string, vector or array, as a configuration
// file holds it) with its LRC in byte 0.
template <typename Image>
Image with_lrc(Image image) {
  image[0] = static_cast<typename Image::value_type>(image_lrc(image.data(), image.size()));
  return image;
}

// ---- What every utility run prints --------------------------------------------------------
inline const std::string BANNER = "\nORV Compact VELDA Keyboard Configuration Utility(v 1.1.33):\n";
// The keyboard found: by the query and the transfers, and by a download.
inline const std::string FOUND = "ORV Compact VELDA Keyboard Keyboard Found\n";
inline const std::string DOWNLOAD_FOUND = "ORV Compact VELDA Keyboard Found\n";
inline const std::string NOT_FOUND = "Message : Couldn't Found ORV Compact VELDA Keyboard\n";
inline const std::string LATE = "The keyboard's answer was late: reading its profile back decided\n";

// ---- What a wire log holds -----------------------------------------------------------------
// The log of a read ID (-link ...,trace=FILE): the keyboard taken over, the
// command F2, a multifunction keyboard's answer FA AB 41, given back.
inline const std::string READ_ID_LOG = "c a7\n> f2\n< fa\n< ab\n< 41\nc a8\n";

// ---- Clocks --------------------------------------------------------------------------------
inline double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of this process, all its threads.
inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- Waiting for what another process does ----------------------------------------------
// How often eventually looks: often enough that a test waits little past
// the moment, seldom enough that the looks cost nothing.
constexpr int EVENTUALLY_LOOK_MS = 10;

// Looks at `done` until it holds, sleeping in between (a wait never spins);
// false when it still does not once `timeout_ms` have passed.
inline bool eventually(const std::function<bool()>& done, int timeout_ms) {
  const double give_up = wall_seconds() + timeout_ms / 1000.0;
  while (!done()) {
    if (wall_seconds() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(EVENTUALLY_LOOK_MS));
  }
  return true;
}

// ---- The programs' ten-second waits, shortened -----------------------------------------
// The keyboard lock's wait and the wait for a pipe's data last 10 s; a test
// that waits one out (a holder that never lets go, a writer that never
// sends) sets the variable that shortens it (link/link.h, profile/input.h)
// to this while it runs, and the programs it starts meanwhile inherit it.
constexpr int SHORT_WAIT_MS = 1000;

// Sets the variable to `value`, or removes it when that is null.
inline void set_variable(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

struct ShortWait {
  explicit ShortWait(const char* variable) : name(variable) { setenv(name, std::to_string(SHORT_WAIT_MS).c_str(), 1); }
  ~ShortWait() { unsetenv(name); }
  ShortWait(const ShortWait&) = delete;
  ShortWait& operator=(const ShortWait&) = delete;
  const char* name;
};

// ---- The emulated PC -------------------------------------------------------------------
// A fresh emulated controller and keyboard as `cfg` has them (the virtual
// clock unless it says otherwise), the keyboard's device firmware in it when
// asked for (else the plain PS/2 keyboard, for the test to script), and the
// link started afresh on it.
enum class DeviceFirmware { ABSENT, INSTALLED };

inline void start_emulated_pc(const EmuConfig& cfg = {}, DeviceFirmware firmware = DeviceFirmware::ABSENT) {
  emu_reset(cfg);
  if (firmware == DeviceFirmware::INSTALLED) firmware_install(FirmwareConfig{});
  link_test_restart();
}

// The same as an object a test holds, with the emulated clock at hand.
struct EmulatedPc {
  explicit EmulatedPc(const EmuConfig& cfg = {}, DeviceFirmware firmware = DeviceFirmware::ABSENT) {
    start_emulated_pc(cfg, firmware);
  }
  uint64_t now() const { return emu_now_us(); }
};
