// The emulated PC as a whole: building a fresh one and shutting it down.
#include "emu/internal.h"

static std::vector<std::function<void()>> pc_shutdown_hooks;

void emu_reset(const EmuConfig& cfg) {
  // The previous PC goes without running its hooks: its state is not written.
  pc_shutdown_hooks.clear();
  emu_trace_stop();
  emu_clock_reset(cfg);
  emu_ctl_reset(cfg);
  emu_kbd_reset(cfg);
  emu_system_reset();
  emu_trace_start(cfg.trace_path);
}

void emu_on_shutdown(std::function<void()> fn) { pc_shutdown_hooks.push_back(std::move(fn)); }

void emu_shutdown() {
  // Hooks run once; one that registers another hook does not run it now.
  std::vector<std::function<void()>> hooks;
  hooks.swap(pc_shutdown_hooks);
  for (const auto& hook : hooks) hook();
  emu_trace_stop();
}
