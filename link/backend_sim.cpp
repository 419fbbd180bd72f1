// Backend: the emulated PC of emu/ (-link sim[:options]), built afresh with
// each choice of the link, and the keyboard's memory kept in its state file.

#include "link/sim.h"

#include "link/link_internal.h"
#include "profile/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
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
  if (stat(path.c_str(), &st) != 0) return true;  // made when the link opens
  if (!S_ISREG(st.st_mode)) {
    *why = path + " is " + link_file_kind(st.st_mode) + ", not a keyboard state file";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  std::vector<uint8_t> bytes;
  const bool read = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sim_read_state(fd, &bytes);
  if (fd >= 0) close(fd);
  if (!read) return true;  // the opening says why
  *why = sim_state_refusal(path, bytes);
  return why->empty();
}

// Keeps the memory that just changed in the state file; the lock goes with
// the file that takes the name. False when it could not be kept.
static bool sim_save_state() {
  const std::vector<uint8_t> state = firmware_state();
  int fd = link_locked_fd();
  OutputReport report;
  const OutputStatus status = writeOutputFile(sim_state_path.c_str(), state.data(), state.size(), &report, &fd);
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
static void sim_close() { link_unlock(); }

static bool sim_configure(const std::string& options, std::string* why) {
  SimSettings settings;
  if (!sim_read_options(options, &settings, why)) return false;
  if (!settings.state_path.empty() && !sim_check_state_file(settings.state_path, why)) return false;
  emu_reset(settings.pc);
  const bool keyboard = settings.pc.keyboard_present;
  if (keyboard) {
    firmware_install(settings.firmware);
    firmware_set_faults(settings.faults);
  }
  sim_state_path = keyboard ? settings.state_path : std::string();
  sim_typing_start(keyboard && isatty(STDIN_FILENO));
  return true;
}

extern const LinkBackend sim_backend = {
    .name = "sim",
    .options = SIM_OPTIONS,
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
