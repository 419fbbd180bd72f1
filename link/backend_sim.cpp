// Backend: the emulated PC of emu/ (-link sim[:options]).

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_internal.h"
#include "profile/output.h"
#include "wire/ps2.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- The keyboard's memory (state=FILE) ---------------------------------------------
// The emulated keyboard's memory file ("" none), which is its lock: two
// programs given one state file are two programs on one keyboard. It is
// read only when it is a state file (or empty: a keyboard with nothing in
// its memory yet), and written, through the same safe save as a profile,
// each time the memory changes: a program ended by a signal, or killed,
// leaves the memory as the keyboard last had it. Nothing else is ever
// written over: a profile, a device or a FIFO given as FILE is refused.
static std::string sim_state_path;

// Reads the regular file open as `fd` whole, one byte more than a state
// holds at most (so a longer file shows as one). False with errno set.
static bool sim_read_state(int fd, std::vector<uint8_t>* bytes) {
  bytes->assign(firmware_state_max_bytes() + 1, 0);
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = pread(fd, bytes->data() + got, bytes->size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  bytes->resize(got);
  return true;
}

// Why the bytes of `path` are no memory to start from; "" when they are.
static std::string sim_state_refusal(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "";
  switch (firmware_state_kind(bytes)) {
    case FIRMWARE_STATE_WHOLE: return "";
    case FIRMWARE_STATE_FOREIGN: return path + " is not a keyboard state file";
    case FIRMWARE_STATE_DAMAGED: break;
  }
  return path + " is a damaged keyboard state file";
}

// The state file as the command line names it, looked at before anything
// runs: refused at once when it is there and no state file. Opening checks
// again, on the file it locked.
static bool sim_check_state_file(const std::string& path, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true; // made when the link opens
  if (!S_ISREG(st.st_mode)) {
    *why = path + " is " + link_file_kind(st.st_mode) + ", not a keyboard state file";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  std::vector<uint8_t> bytes;
  const bool read = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sim_read_state(fd, &bytes);
  if (fd >= 0) close(fd);
  if (!read) return true; // the opening says why
  *why = sim_state_refusal(path, bytes);
  return why->empty();
}

// Keeps the memory that just changed in the state file; the lock goes with
// the file that takes the name. False when it could not be kept.
static bool sim_save_state() {
  const std::vector<uint8_t> state = firmware_state();
  int fd = link_locked_fd();
  OutputReport report;
  const OutputStatus status = writeLockedOutputFile(sim_state_path.c_str(), state.data(), state.size(), &fd, &report);
  link_lock_adopt(fd);
  if (status != OUTPUT_OK && VERBOSE) {
    printf("Link : the keyboard's state file %s was not written (%s: %s)\n", sim_state_path.c_str(),
           report.step ? report.step : "write", strerror(report.error));
  }
  return status == OUTPUT_OK;
}

// The memory is read only once the keyboard is ours.
static bool sim_open(std::string* why) {
  if (sim_state_path.empty()) return true;
  if (!link_lock_path(sim_state_path, why)) return false;
  std::vector<uint8_t> bytes;
  if (!sim_read_state(link_locked_fd(), &bytes)) {
    link_note_cause(link_cause_of_errno(errno));
    *why = "cannot read " + sim_state_path + ": " + strerror(errno);
  } else {
    *why = sim_state_refusal(sim_state_path, bytes);
    if (!why->empty()) link_note_cause(LINK_CAUSE_OPTION);
  }
  if (!why->empty()) {
    link_unlock();
    return false;
  }
  if (!bytes.empty()) firmware_set_state(bytes);
  firmware_on_change(sim_save_state);
  return true;
}

// The memory has been written each time it changed: the keyboard is free.
static void sim_close() {
  emu_shutdown();
  link_unlock();
}

// ---- Typing on the emulated keyboard ----------------------------------------------
// While getPositionCode waits for a key, keys typed at the terminal become
// the emulated keyboard's scan codes, make then break, Shift or Ctrl around
// them where the character needs it. The keyboard sends one key action (a
// press or a release) each time the scan has gone idle, as a person pressing
// and releasing keys would: each press and release meets its own scan, and
// none is lost to the buffer reset at the start of the next call. Only one
// typed key is read from the terminal at a time; keys typed ahead stay in
// the terminal's input, where the editor flushes them when the box closes.

struct SimKeyAction {
  unsigned int code; // set-1 make code; 0xE0xx for extended keys
  bool down;
};

constexpr unsigned int SC_LSHIFT = 0x2A;
constexpr unsigned int SC_LCTRL = 0x1D;
constexpr unsigned int SC_ESCAPE = 0x01;
constexpr unsigned int SC_BACKSPACE = 0x0E;
constexpr unsigned int SC_TAB = 0x0F;
constexpr unsigned int SC_ENTER = 0x1C;
constexpr unsigned int SC_EXT = 0xE000;
// How long the rest of an escape sequence may take to arrive after ESC; a
// lone ESC is the Esc key.
constexpr int SIM_ESC_SEQUENCE_MS = 30;
// The longest a wait blocks on the terminal before the emulation runs on.
constexpr int SIM_TYPING_POLL_MS = 50;
constexpr int SIM_CSI_MAX_BYTES = 8;

static bool sim_typing = false;    // the terminal is the emulated keyboard
static bool sim_capturing = false; // getPositionCode is waiting
static std::deque<SimKeyAction> sim_pending;
// Set when the keyboard goes back to the system: the rest of a typed key not
// sent yet (the release of a Shift around the key that closed a capture box)
// is the system's, as a real keyboard's would be, and never reaches the next
// box. Dropped at the next capture: the give-back may run in a signal
// handler, where the queue's memory cannot be freed.
static volatile sig_atomic_t sim_pending_stale = 0;

// US layout: set-1 make code of each printable character, shifted or not.
struct SimCharKey {
  char ch;
  unsigned char code;
  bool shift;
};
static const SimCharKey SIM_CHAR_KEYS[] = {
    {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false}, {'4', 0x05, false}, {'5', 0x06, false},
    {'6', 0x07, false}, {'7', 0x08, false}, {'8', 0x09, false}, {'9', 0x0A, false}, {'0', 0x0B, false},
    {'-', 0x0C, false}, {'=', 0x0D, false}, {'[', 0x1A, false}, {']', 0x1B, false}, {';', 0x27, false},
    {'\'', 0x28, false}, {'`', 0x29, false}, {'\\', 0x2B, false}, {',', 0x33, false}, {'.', 0x34, false},
    {'/', 0x35, false}, {' ', 0x39, false}, {'!', 0x02, true}, {'@', 0x03, true}, {'#', 0x04, true},
    {'$', 0x05, true}, {'%', 0x06, true}, {'^', 0x07, true}, {'&', 0x08, true}, {'*', 0x09, true},
    {'(', 0x0A, true}, {')', 0x0B, true}, {'_', 0x0C, true}, {'+', 0x0D, true}, {'{', 0x1A, true},
    {'}', 0x1B, true}, {':', 0x27, true}, {'"', 0x28, true}, {'~', 0x29, true}, {'|', 0x2B, true},
    {'<', 0x33, true}, {'>', 0x34, true}, {'?', 0x35, true},
};
// Letters a..z in alphabetical order.
static const unsigned char SIM_LETTER_CODES[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                   0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                   0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Final bytes of CSI / SS3 sequences without a number, and the number forms
// ESC [ n ~ of the function and editing keys.
struct SimSequenceKey {
  int number; // 0 for a final letter
  char final;
  unsigned int code;
};
static const SimSequenceKey SIM_SEQUENCE_KEYS[] = {
    {0, 'D', SC_EXT | 0x4B}, {0, 'C', SC_EXT | 0x4D}, {0, 'A', SC_EXT | 0x48}, {0, 'B', SC_EXT | 0x50},
    {0, 'H', SC_EXT | 0x47}, {0, 'F', SC_EXT | 0x4F}, {0, 'P', 0x3B},         {0, 'Q', 0x3C},
    {0, 'R', 0x3D},          {0, 'S', 0x3E},          {1, '~', SC_EXT | 0x47}, {2, '~', SC_EXT | 0x52},
    {3, '~', SC_EXT | 0x53}, {4, '~', SC_EXT | 0x4F}, {5, '~', SC_EXT | 0x49}, {6, '~', SC_EXT | 0x51},
    {11, '~', 0x3B},         {12, '~', 0x3C},         {13, '~', 0x3D},         {14, '~', 0x3E},
    {15, '~', 0x3F},         {17, '~', 0x40},         {18, '~', 0x41},         {19, '~', 0x42},
    {20, '~', 0x43},         {21, '~', 0x44},         {23, '~', 0x57},         {24, '~', 0x58},
};

static void sim_tap(unsigned int code, bool shift = false, bool ctrl = false) {
  if (shift) sim_pending.push_back({SC_LSHIFT, true});
  if (ctrl) sim_pending.push_back({SC_LCTRL, true});
  sim_pending.push_back({code, true});
  sim_pending.push_back({code, false});
  if (ctrl) sim_pending.push_back({SC_LCTRL, false});
  if (shift) sim_pending.push_back({SC_LSHIFT, false});
}

// One byte from the terminal within timeout_ms, or -1.
static int sim_read_byte(int timeout_ms) {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0 || !(pfd.revents & POLLIN)) return -1;
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

static void sim_type_char(int c) {
  if (c >= 'a' && c <= 'z') return sim_tap(SIM_LETTER_CODES[c - 'a']);
  if (c >= 'A' && c <= 'Z') return sim_tap(SIM_LETTER_CODES[c - 'A'], true);
  if (c == '\r' || c == '\n') return sim_tap(SC_ENTER);
  if (c == '\t') return sim_tap(SC_TAB);
  if (c == 0x7F || c == 0x08) return sim_tap(SC_BACKSPACE);
  if (c >= 0x01 && c <= 0x1A) return sim_tap(SIM_LETTER_CODES[c - 1], false, true);
  for (const SimCharKey& k : SIM_CHAR_KEYS) {
    if (k.ch == c) return sim_tap(k.code, k.shift);
  }
  // Anything else (bytes of other character sets) has no key here.
}

static void sim_type_sequence(int introducer) {
  int number = 0;
  int c = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  for (int n = 0; introducer == '[' && c >= 0 && ((c >= '0' && c <= '9') || c == ';') && n < SIM_CSI_MAX_BYTES; ++n) {
    if (c != ';') number = number * 10 + (c - '0');
    c = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  }
  for (const SimSequenceKey& k : SIM_SEQUENCE_KEYS) {
    if (k.final == c && k.number == number) return sim_tap(k.code);
  }
}

// Reads one typed key (if one comes within timeout_ms) into sim_pending.
static void sim_read_key(int timeout_ms) {
  const int c = sim_read_byte(timeout_ms);
  if (c < 0) return;
  if (c != 0x1B) return sim_type_char(c);
  const int next = sim_read_byte(SIM_ESC_SEQUENCE_MS);
  if (next == '[' || next == 'O') return sim_type_sequence(next);
  sim_tap(SC_ESCAPE);
  if (next >= 0) sim_type_char(next);
}

static void sim_key_capture(bool on) {
  if (on && sim_pending_stale) {
    sim_pending.clear();
    sim_pending_stale = 0;
  }
  sim_capturing = on;
}

static void sim_set_handler(kbd_handler handler) {
  if (handler != new_key_handler) sim_pending_stale = 1;
  emu_set_irq1(handler);
}

static void sim_wait_until(uint64_t deadline_us) {
  // The next key action once the keyboard has sent the last one whole.
  if (sim_typing && sim_capturing && emu_kbd_idle()) {
    if (sim_pending.empty()) {
      const uint64_t now = emu_now_us();
      const uint64_t left_ms = deadline_us > now ? (deadline_us - now + 999) / 1000 : 0;
      sim_read_key(left_ms < uint64_t(SIM_TYPING_POLL_MS) ? int(left_ms) : SIM_TYPING_POLL_MS);
    }
    if (!sim_pending.empty()) {
      const SimKeyAction action = sim_pending.front();
      sim_pending.pop_front();
      emu_key(action.code, action.down, emu_now_us());
      emu_run_due();
      return;
    }
  }
  emu_wait_until(deadline_us);
}

// Options, comma-separated after "sim:" (trace=FILE, which every link
// takes, is the link's own: link/select.cpp takes it out before these):
//   absent         no keyboard attached
//   clock=virtual  virtual time: waits end at once with the clock advanced
//   clock=real     real time (the default)
//   byte=US        microseconds a byte takes on the keyboard's wire, either
//                  way (default 1000, the PS/2 rate; 0: instant)
//   layout=N       layout code the keyboard reports (0..126; default 1)
//   msr=0|1        whether it reports a magnetic stripe reader (default 1)
//   ident=8|10|28  size of its identification answer (default 28)
//   firmware=X.Y.Z the application firmware version it reports until a code
//                  update (or its state file) names another (default 1.1.0)
//   state=FILE     its memory (profile, received firmware) is read from FILE
//                  when the link opens and written to it whenever it
//                  changes; FILE is the keyboard's lock (one program at a
//                  time) and must be a state file, empty or missing
//   fault=KIND     what goes wrong with the keyboard's answers (may be given
//                  more than once): silent, drop:N (the last N bytes are
//                  lost), extra:N (N filler bytes more), header (damaged
//                  identification prefix and upload header), nibble:J (the
//                  upload's data byte J gets the wrong tag), storm, storm:fa,
//                  storm:fe, storm:ff (status bytes between the answer's),
//                  noack (a refusal where an ACK is due), forget (a
//                  download acknowledged but not kept), late:MS,
//                  lateguard:MS[:FORM][:take] (the answer to the guard of
//                  a download or code update comes MS late, in the FORM
//                  once (one ACK pair, the default), twice (two ACK pairs),
//                  again (one pair in time and again MS later) or none (no
//                  answer); the image or code is then refused, or taken
//                  with "take")
//   fault-skip=N   the first N answers go out unharmed
//   fault-count=N  then N answers are harmed, and no more
static bool sim_number(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(text);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// Largest count a fault option takes: a flood of a million bytes is four
// times the link's receive buffer.
constexpr int SIM_FAULT_COUNT_MAX = 1000000;
constexpr int SIM_FAULT_COUNT_DIGITS = 7;
constexpr int SIM_NIBBLE_LAST_INDEX = 2559;
constexpr int SIM_LATE_MAX_MS = 60000;
constexpr uint64_t SIM_US_PER_MS = 1000;
// The slowest byte time taken: ten times the slowest PS/2 clock's.
constexpr int SIM_BYTE_MAX_US = 10000;

static bool sim_count(const std::string& text, int high, int* out) {
  if (text.empty() || text.size() > size_t(SIM_FAULT_COUNT_DIGITS) ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::stoi(text);
  if (value > high) return false;
  *out = value;
  return true;
}

// The forms of the answer to a transfer guard, by their option names.
struct SimGuardForm {
  const char* name;
  GuardAnswer form;
};
static const SimGuardForm SIM_GUARD_FORMS[] = {
    {"once", GUARD_ONE_ACK}, {"twice", GUARD_TWO_ACKS}, {"again", GUARD_AGAIN}, {"none", GUARD_NONE}};

// lateguard:MS[:FORM][:take], the part after "lateguard:".
static bool sim_late_guard(const std::string& arg, FirmwareFaults* faults) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t colon = arg.find(':', start);
    parts.push_back(arg.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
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

// One fault=KIND[:N] option into *faults; false for a kind it does not know.
static bool sim_fault(const std::string& spec, FirmwareFaults* faults) {
  const size_t colon = spec.find(':');
  const std::string kind = spec.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
  const bool bare = colon == std::string::npos;
  int n = 0;
  if (kind == "silent" && bare) {
    faults->silent = true;
  } else if (kind == "drop" && sim_count(arg, SIM_FAULT_COUNT_MAX, &n)) {
    faults->drop_last = n;
  } else if (kind == "extra" && sim_count(arg, SIM_FAULT_COUNT_MAX, &n)) {
    faults->extra_bytes = n;
  } else if (kind == "header" && bare) {
    faults->wrong_header = true;
  } else if (kind == "nibble" && sim_count(arg, SIM_NIBBLE_LAST_INDEX, &n)) {
    faults->bad_nibble_index = n;
  } else if (kind == "storm" && (bare || arg == "fa" || arg == "fe" || arg == "ff")) {
    faults->status_storm = true;
    faults->storm_byte = bare ? 0 : arg == "fa" ? KBD_ACK : arg == "fe" ? KBD_RESEND : KBD_ERROR;
  } else if (kind == "noack" && bare) {
    faults->no_ack = true;
  } else if (kind == "forget" && bare) {
    faults->forget = true;
  } else if (kind == "late" && sim_count(arg, SIM_LATE_MAX_MS, &n)) {
    faults->late_us = uint64_t(n) * SIM_US_PER_MS;
  } else if (kind == "lateguard") {
    return sim_late_guard(arg, faults);
  } else {
    return false;
  }
  return true;
}

// One option of -link sim into the configurations; false when it is not
// one of those above (or its value is out of range).
static bool sim_option(const std::string& opt, EmuConfig* cfg, FirmwareConfig* firmware, FirmwareFaults* faults,
                       std::string* state_path) {
  const size_t eq = opt.find('=');
  const std::string key = opt.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : opt.substr(eq + 1);
  if (opt == "absent") {
    cfg->keyboard_present = false;
    return true;
  }
  if (key == "byte") {
    int us = 0;
    if (!sim_count(value, SIM_BYTE_MAX_US, &us)) return false;
    cfg->byte_time_us = uint64_t(us);
    return true;
  }
  if (opt == "clock=virtual" || opt == "clock=real") {
    cfg->virtual_clock = opt == "clock=virtual";
    return true;
  }
  if (key == "msr" && (value == "0" || value == "1")) {
    firmware->msr = value == "1";
    return true;
  }
  if (key == "ident" && (value == "8" || value == "10" || value == "28")) {
    firmware->ident_size = std::stoi(value);
    return true;
  }
  if (key == "state") {
    if (value.empty()) return false;
    *state_path = value;
    return true;
  }
  if (key == "firmware") {
    // The same X.Y.Z as an image names it, and nothing after it.
    const std::string named = "Application Firmware v" + value;
    return value.size() == 5 &&
           firmware_image_version(std::vector<uint8_t>(named.begin(), named.end()), firmware->versions + 3);
  }
  if (key == "layout") return sim_number(value, 0, 126, &firmware->layout);
  if (key == "fault") return sim_fault(value, faults);
  if (key == "fault-skip") return sim_count(value, SIM_FAULT_COUNT_MAX, &faults->skip_answers);
  if (key == "fault-count") return sim_count(value, SIM_FAULT_COUNT_MAX, &faults->answers);
  return false;
}

static bool sim_configure(const std::string& options, std::string* why) {
  EmuConfig cfg;
  FirmwareConfig firmware;
  FirmwareFaults faults;
  std::string state_path;
  cfg.virtual_clock = false;
  size_t start = 0;
  while (start <= options.size() && !options.empty()) {
    size_t comma = options.find(',', start);
    if (comma == std::string::npos) comma = options.size();
    const std::string opt = options.substr(start, comma - start);
    if (!sim_option(opt, &cfg, &firmware, &faults, &state_path)) {
      *why = "unknown option \"" + opt + "\" of -link sim";
      return false;
    }
    start = comma + 1;
    if (comma == options.size()) break;
  }
  if (!state_path.empty() && !sim_check_state_file(state_path, why)) return false;
  emu_reset(cfg);
  if (cfg.keyboard_present) {
    firmware_install(firmware);
    firmware_set_faults(faults);
  }
  sim_state_path = cfg.keyboard_present ? state_path : std::string();
  sim_typing = cfg.keyboard_present && isatty(STDIN_FILENO);
  sim_pending.clear();
  sim_pending_stale = 0;
  return true;
}

extern const LinkBackend sim_backend = {
    .name = "sim",
    .configure = sim_configure,
    .open = sim_open,
    .read_port = emu_inb,
    .write_port = emu_outb,
    .get_handler = emu_get_irq1,
    .set_handler = sim_set_handler,
    .now_us = emu_now_us,
    .wait_until = sim_wait_until,
    .emergency_release = nullptr,
    .close = sim_close,
    .key_capture = sim_key_capture,
};
