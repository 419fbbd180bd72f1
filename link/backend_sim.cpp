// Backend: the emulated PC of emu/ (-link sim[:options]).

#include "emu/emu.h"
#include "link/seam.h"

#include <string>

// Options, comma-separated after "sim:":
//   trace=FILE     wire log, one line per byte ("> xx", "< xx", "c xx")
//   absent         no keyboard attached
//   clock=virtual  virtual time: waits end at once with the clock advanced
//   clock=real     real time (the default)
static bool sim_configure(const std::string& options, std::string* why) {
  EmuConfig cfg;
  cfg.virtual_clock = false;
  size_t start = 0;
  while (start <= options.size() && !options.empty()) {
    size_t comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    const std::string opt = options.substr(start, comma - start);
    const size_t eq = opt.find('=');
    const std::string key = opt.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : opt.substr(eq + 1);
    if (key == "trace" && !value.empty()) {
      cfg.trace_path = value;
    } else if (opt == "absent") {
      cfg.keyboard_present = false;
    } else if (opt == "clock=virtual") {
      cfg.virtual_clock = true;
    } else if (opt == "clock=real") {
      cfg.virtual_clock = false;
    } else {
      *why = "unknown option \"" + opt + "\" of -link sim";
      return false;
    }
    start = comma + 1;
    if (comma == options.size()) break;
  }
  emu_reset(cfg);
  return true;
}

static bool sim_open(std::string*) { return true; }

extern const LinkBackend sim_backend = {
    .name = "sim",
    .configure = sim_configure,
    .open = sim_open,
    .read_port = emu_inb,
    .write_port = emu_outb,
    .get_handler = emu_get_irq1,
    .set_handler = emu_set_irq1,
    .now_us = emu_now_us,
    .wait_until = emu_wait_until,
    .emergency_release = nullptr,
    .close = emu_shutdown,
};
