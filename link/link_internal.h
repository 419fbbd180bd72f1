// Shared state of the link's source files (not for use outside link/).
#pragma once

#include "link/link.h"
#include "link/seam.h"
#include "wire/ps2.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

// The handler to give the keyboard back to: recorded by the first initDevice,
// and again by getPositionCode at its own start.
extern kbd_handler old_key_handler;
// The program's handler as it is installed (key_interrupt).
extern kbd_handler new_key_handler;

// The backend whose clock and ports are in use. Chosen by link_select, or on
// first need by the default choice; never null once returned.
const LinkBackend* link_active_backend();

// Set by wait_keyboard_ready when the controller did not take a byte within
// KBC_READY_TIMEOUT_MS; initDevice reports false while it is set. Cleared when
// a new take-over (disableMouse, getPositionCode) tries the controller afresh.
extern bool kbc_unavailable;

// Monotonic microseconds of the active backend, and its blocking wait.
uint64_t link_now_us();
void link_wait_until(uint64_t deadline_us);

// Microseconds as the system's waits and timers take them.
inline timespec link_timespec_us(uint64_t us) {
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// Give the keyboard back at once (signals, exit); safe to call twice.
void link_emergency_release();

// Holds the guarded signals off while it lives: the normal give-back runs to
// its end, and a signal that came meanwhile is acted on afterwards.
struct LinkSignalHold {
  LinkSignalHold();
  ~LinkSignalHold();
  LinkSignalHold(const LinkSignalHold&) = delete;
  LinkSignalHold& operator=(const LinkSignalHold&) = delete;
  sigset_t saved;
};

// The stop signals are held off from a take-over to its give-back
// (link_set_stop_hooks); the release lets a stop that came meanwhile act.
// Idempotent: a second hold or release does nothing.
void link_hold_stops();
void link_release_stops();

// Takes the exclusive lock of a real keyboard, `name` ("serio0", "i8042",
// "char-136:3"): the file of that name in KEYBOARD_LOCK_DIR, made when
// missing, held until link_unlock or the end of the process. Waits at most
// KEYBOARD_LOCK_WAIT_MS, in turn with other waiters. One keyboard lock per
// process: the one held before is dropped. False with *why set (and
// link_keyboard_holder naming the holder when another program has it).
bool link_lock_keyboard(const std::string& name, std::string* why);
// The same for the emulated keyboard, whose lock is its state file `path`
// (a regular file, made empty when missing; anything else is refused).
bool link_lock_path(const std::string& path, std::string* why);
// The descriptor that holds the lock (-1 none), and the one that holds it
// from now on: a save that replaced the locked file (writeOutputFile with a
// lock descriptor) locked the replacement first; the old one is closed.
int link_locked_fd();
void link_lock_adopt(int fd);
// Drops the lock (a backend's end of use).
void link_unlock();

// Why the link could not be had, noted where it failed (a backend's open,
// the keyboard's lock) for link_status; the first cause noted during one
// opening stands. link_cause_of_errno: the cause an errno of open(2),
// ioperm(2) or flock(2) amounts to (LINK_CAUSE_NONE when it says nothing).
void link_note_cause(LinkCause cause);
LinkCause link_cause_of_errno(int err);
// The outcome of the backend's opening (initDevice), and a controller that
// stopped taking bytes afterwards (wait_keyboard_ready).
void link_note_open(bool ok, const std::string& why);
// A new opening after one that failed because another program held the
// keyboard: what that one noted (its cause, its reason, the holder) goes.
void link_note_open_again();
void link_note_controller_lost(const std::string& why);

// True when both describe one file (its device and inode): a name still
// leads to the file open, a descriptor is another's.
inline bool link_same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a file of this type (a mode from stat or fstat) is, for messages: "a
// regular file", "a block device (a disk)", "a FIFO", "a folder", "a socket",
// "a character device"...
const char* link_file_kind(mode_t mode);

// Per-file state resets behind link_test_restart (link/link_testing.h).
void link_timing_reset_for_tests();
void link_capture_reset_for_tests();
// The holder another program was found to be goes (a new opening, a restart).
void link_lock_forget_holder();

// The keyboard's acknowledge (0xFA), resend request (0xFE) and error code
// (0xFF): part of no answer and of no key. The compat view and the key scan
// both leave them out.
inline bool link_is_status_byte(unsigned char b) { return b == KBD_ACK || b == KBD_RESEND || b == KBD_ERROR; }

// The receive buffer as the key scan reads it: the fill count (fetched
// afresh at every call) and one stored byte below it.
int link_buf_pos();
unsigned char link_buf_byte(int i);
