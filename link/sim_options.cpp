// The options of -link sim: the emulated keyboard's wire, its clock, what it
// reports, its memory, and what goes wrong with its answers.

#include "link/sim.h"

#include "wire/device.h"
#include "wire/ps2.h"

#include <vector>

// Largest count a fault option takes: a flood of a million bytes is four
// times the link's receive buffer.
constexpr int SIM_FAULT_COUNT_MAX = 1000000;
constexpr int SIM_FAULT_COUNT_DIGITS = 7;
constexpr int SIM_NIBBLE_LAST_INDEX = 2559;
constexpr int SIM_LATE_MAX_MS = 60000;
constexpr uint64_t SIM_US_PER_MS = 1000;
// The slowest byte time taken: ten times the slowest PS/2 clock's.
constexpr int SIM_BYTE_MAX_US = 10000;
// The layout codes a keyboard can report.
constexpr int SIM_LAYOUT_MAX = 126;
constexpr int SIM_LAYOUT_DIGITS = 3;

// The settings being read: each option's take writes here.
static SimSettings sim_reading;

// A decimal number of at most `digits` digits, no more than `high`.
static bool sim_decimal(const std::string& text, size_t digits, int high, int* out) {
  if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(text);
  if (value > high) return false;
  *out = value;
  return true;
}

static bool sim_count(const std::string& text, int high, int* out) {
  return sim_decimal(text, SIM_FAULT_COUNT_DIGITS, high, out);
}

// ---- fault=KIND -----------------------------------------------------------------------

// A fault that is on once named.
template <bool FirmwareFaults::*flag>
static bool sim_fault_on(const std::string&, std::string*) {
  sim_reading.faults.*flag = true;
  return true;
}

// A count of the faults, up to `high`.
template <int FirmwareFaults::*count, int high>
static bool sim_fault_count(const std::string& n, std::string*) {
  return sim_count(n, high, &(sim_reading.faults.*count));
}

// The forms of the answer to a transfer guard, by their option names.
struct SimGuardForm {
  const char* name;
  GuardAnswer form;
};
static const SimGuardForm SIM_GUARD_FORMS[] = {
    {"once", GUARD_ONE_ACK}, {"twice", GUARD_TWO_ACKS}, {"again", GUARD_AGAIN}, {"none", GUARD_NONE}};

static bool sim_fault_storm(const std::string&, std::string*) {
  sim_reading.faults.status_storm = true;
  sim_reading.faults.storm_byte = 0;
  return true;
}

static bool sim_fault_storm_of(const std::string& byte, std::string*) {
  if (byte != "fa" && byte != "fe" && byte != "ff") return false;
  sim_reading.faults.status_storm = true;
  sim_reading.faults.storm_byte = byte == "fa" ? KBD_ACK : byte == "fe" ? KBD_RESEND : KBD_ERROR;
  return true;
}

static bool sim_fault_late(const std::string& ms, std::string*) {
  int n = 0;
  if (!sim_count(ms, SIM_LATE_MAX_MS, &n)) return false;
  sim_reading.faults.late_us = uint64_t(n) * SIM_US_PER_MS;
  return true;
}

// MS[:FORM][:take], the part after "lateguard:".
static bool sim_fault_late_guard(const std::string& arg, std::string*) {
  FirmwareFaults* faults = &sim_reading.faults;
  const std::vector<std::string> parts = link_split(arg, ':');
  int ms = 0;
  if (parts.size() > 3 || !sim_count(parts[0], SIM_LATE_MAX_MS, &ms)) return false;
  faults->late_guard = true;
  faults->late_guard_us = uint64_t(ms) * SIM_US_PER_MS;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (i == parts.size() - 1 && parts[i] == "take") {
      faults->guard_take = true;
      continue;
    }
    const SimGuardForm* found = nullptr;
    for (const SimGuardForm& f : SIM_GUARD_FORMS) {
      if (parts[i] == f.name) found = &f;
    }
    if (!found || i != 1) return false;
    faults->guard_answer = found->form;
  }
  return true;
}

static const LinkOption SIM_FAULTS[] = {
    {"silent", "silent", sim_fault_on<&FirmwareFaults::silent>},
    {"drop:", "drop:N", sim_fault_count<&FirmwareFaults::drop_last, SIM_FAULT_COUNT_MAX>},
    {"extra:", "extra:N", sim_fault_count<&FirmwareFaults::extra_bytes, SIM_FAULT_COUNT_MAX>},
    {"header", "header", sim_fault_on<&FirmwareFaults::wrong_header>},
    {"nibble:", "nibble:J", sim_fault_count<&FirmwareFaults::bad_nibble_index, SIM_NIBBLE_LAST_INDEX>},
    {"storm", "storm", sim_fault_storm},
    {"storm:", "storm:fa|fe|ff", sim_fault_storm_of},
    {"noack", "noack", sim_fault_on<&FirmwareFaults::no_ack>},
    {"late:", "late:MS", sim_fault_late},
    {"lateguard:", "lateguard:MS[:FORM][:take]", sim_fault_late_guard},
    {"forget", "forget", sim_fault_on<&FirmwareFaults::forget>},
};

// ---- The options ------------------------------------------------------------------------

static bool sim_absent(const std::string&, std::string*) {
  sim_reading.pc.keyboard_present = false;
  return true;
}

static bool sim_clock(const std::string& kind, std::string*) {
  if (kind != "virtual" && kind != "real") return false;
  sim_reading.pc.virtual_clock = kind == "virtual";
  return true;
}

static bool sim_byte(const std::string& us, std::string*) {
  int n = 0;
  if (!sim_count(us, SIM_BYTE_MAX_US, &n)) return false;
  sim_reading.pc.byte_time_us = uint64_t(n);
  return true;
}

static bool sim_layout(const std::string& n, std::string*) {
  return sim_decimal(n, SIM_LAYOUT_DIGITS, SIM_LAYOUT_MAX, &sim_reading.firmware.layout);
}

static bool sim_msr(const std::string& fitted, std::string*) {
  if (fitted != "0" && fitted != "1") return false;
  sim_reading.firmware.msr = fitted == "1";
  return true;
}

static bool sim_ident(const std::string& size, std::string*) {
  if (size != "8" && size != "10" && size != "28") return false;
  sim_reading.firmware.ident_size = std::stoi(size);
  return true;
}

static bool sim_firmware(const std::string& version, std::string*) {
  // The same X.Y.Z as an image names it, and nothing after it.
  return device_parse_version(version, sim_reading.firmware.versions + VERSION_APPLICATION_AT);
}

static bool sim_state(const std::string& file, std::string*) {
  if (file.empty()) return false;
  sim_reading.state_path = file;
  return true;
}

static const LinkOption SIM_OPTION_TABLE[] = {
    {"absent", "absent", sim_absent},
    {"clock=", "clock=virtual|real", sim_clock},
    {"byte=", "byte=US", sim_byte},
    {"layout=", "layout=N", sim_layout},
    {"msr=", "msr=0|1", sim_msr},
    {"ident=", "ident=8|10|28", sim_ident},
    {"firmware=", "firmware=X.Y.Z", sim_firmware},
    {"state=", "state=FILE", sim_state},
    {"fault=", "fault=KIND", nullptr, SIM_FAULTS},
    {"fault-skip=", "fault-skip=N", sim_fault_count<&FirmwareFaults::skip_answers, SIM_FAULT_COUNT_MAX>},
    {"fault-count=", "fault-count=N", sim_fault_count<&FirmwareFaults::answers, SIM_FAULT_COUNT_MAX>},
};

constinit const std::span<const LinkOption> SIM_OPTIONS = SIM_OPTION_TABLE;

bool sim_read_options(const std::string& options, SimSettings* settings, std::string* why) {
  sim_reading = {};
  sim_reading.pc.virtual_clock = false;
  const bool read = link_read_options("sim", options, SIM_OPTIONS, why);
  *settings = sim_reading;
  return read;
}
