// The emulated PC as a whole: building a fresh one.
#include "emu/internal.h"

void emu_reset(const EmuConfig& cfg) {
  emu_clock_reset(cfg);
  emu_ctl_reset(cfg);
  emu_kbd_reset(cfg);
  emu_system_reset();
}
