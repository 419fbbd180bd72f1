// The wire log: one line per byte, "> xx" written to port 0x60, "< xx"
// delivered at port 0x60, "c xx" written to port 0x64. Each line is handed
// to the kernel as it is written, so a process ended by a signal leaves a
// log that is complete up to that moment.
#include "emu/internal.h"

#include <cstdio>

static FILE* trace_file = nullptr;

bool emu_trace_start(const std::string& path) {
  emu_trace_stop();
  if (path.empty()) return false;
  trace_file = std::fopen(path.c_str(), "w");
  if (trace_file == nullptr) return false;
  // Without line buffering a run ended by a signal would lose its last lines.
  if (std::setvbuf(trace_file, nullptr, _IOLBF, BUFSIZ) != 0) {
    emu_trace_stop();
    return false;
  }
  return true;
}

void emu_trace_stop() {
  if (trace_file == nullptr) return;
  // Every line has been handed to the kernel already; a late error of the
  // close has nobody to go to.
  (void)std::fclose(trace_file);
  trace_file = nullptr;
}

bool emu_trace_open() { return trace_file != nullptr; }

void emu_trace_byte(char kind, uint8_t byte) {
  if (trace_file == nullptr) return;
  static constexpr char TRACE_HEX[] = "0123456789abcdef";
  const char line[] = {kind, ' ', TRACE_HEX[byte >> 4], TRACE_HEX[byte & 0x0F], '\n', '\0'};
  // A trace that cannot be written any more (a full disk) ends there, and
  // emu_trace_open tells so, rather than going on with holes.
  if (std::fputs(line, trace_file) == EOF) emu_trace_stop();
}
