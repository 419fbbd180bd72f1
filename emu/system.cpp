// The emulated system's own drivers: the keyboard handler that IRQ1 reaches
// while nobody has taken the keyboard over, and the pointing-device driver
// on IRQ12. What they take is what "reached the system".
#include "emu/internal.h"

static std::vector<uint8_t> system_keyboard_bytes;
static std::vector<uint8_t> system_mouse_bytes;

void emu_system_reset() {
  system_keyboard_bytes.clear();
  system_mouse_bytes.clear();
}

void emu_system_handler() {
  const int byte = emu_ctl_take_for_system();
  if (byte >= 0) {
    system_keyboard_bytes.push_back(static_cast<uint8_t>(byte));
    ++emu_stats_rw().system_keystrokes;
  }
  emu_ctl_system_eoi();
}

void emu_system_mouse_handler() {
  const int byte = emu_ctl_take_for_system();
  if (byte >= 0) system_mouse_bytes.push_back(static_cast<uint8_t>(byte));
}

const std::vector<uint8_t>& emu_system_bytes() { return system_keyboard_bytes; }
const std::vector<uint8_t>& emu_mouse_bytes() { return system_mouse_bytes; }
