// Backend: the emulated PC of emu/ (-link sim[:options]).

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/seam.h"

#include <string>

// Options, comma-separated after "sim:":
//   trace=FILE     wire log, one line per byte ("> xx", "< xx", "c xx")
//   absent         no keyboard attached
//   clock=virtual  virtual time: waits end at once with the clock advanced
//   clock=real     real time (the default)
//   layout=N       layout code the keyboard reports (0..126; default 1)
//   msr=0|1        whether it reports a magnetic stripe reader (default 1)
//   ident=8|10|28  size of its identification answer (default 28)
//   state=FILE     its memory (profile, received firmware) is read from FILE
//                  at start when it exists and written back at exit
static bool sim_number(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(text);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

static bool sim_configure(const std::string& options, std::string* why) {
  EmuConfig cfg;
  FirmwareConfig firmware;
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
    } else if (key == "layout" && sim_number(value, 0, 126, &firmware.layout)) {
    } else if (key == "msr" && (value == "0" || value == "1")) {
      firmware.msr = value == "1";
    } else if (key == "ident" && (value == "8" || value == "10" || value == "28")) {
      firmware.ident_size = std::stoi(value);
    } else if (key == "state" && !value.empty()) {
      firmware.state_path = value;
    } else {
      *why = "unknown option \"" + opt + "\" of -link sim";
      return false;
    }
    start = comma + 1;
    if (comma == options.size()) break;
  }
  emu_reset(cfg);
  if (cfg.keyboard_present) firmware_install(firmware);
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
