// The emulated keyboard's own firmware: it speaks the device protocol on top
// of the standard PS/2 keyboard of emu/emu.h (which acknowledges every byte
// with 0xFA and keeps answering 0xF2 and 0xFF as any keyboard does).
//
// It answers the query with an identification answer of 8, 10 or 28 bytes,
// holds a 1280-byte profile memory, takes a download (acknowledged only when
// the image's LRC is right), answers an upload with the nibble-coded answer,
// and takes a code update (acknowledged after the guard, and after the check
// byte only when it matches). Faults can be injected for tests.
//
// Firmware it takes runs from then on: the application firmware version it
// reports is the one the image names. How a keyboard finds its version in
// an image is its own matter (the host sends the image as raw bytes and
// reads no version from it); this keyboard looks for the text
// "Application Firmware vX.Y.Z" (the query's own words, one digit each)
// anywhere in the image. An image without it leaves the version as it was.
#pragma once

#include "wire/device.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FirmwareConfig {
  int layout = 1;                                                   // layout code reported
  bool msr = true;                                                  // an MSR is fitted
  int ident_size = 28;                                              // 8, 10 or 28 bytes
  uint8_t versions[VERSION_NUMBERS] = {1, 0, 2, 1, 1, 0, 0, 0, 3};  // resident, application, RWConfig
};

// Forms of the keyboard's answer to a transfer guard.
enum GuardAnswer {
  GUARD_ONE_ACK,   // one ACK pair
  GUARD_TWO_ACKS,  // two ACK pairs
  GUARD_AGAIN,     // one ACK pair at once, and the same pair again later
  GUARD_NONE,      // no answer at all
};

// What goes wrong with the keyboard's answers (its 0xFA acknowledges of each
// received byte come regardless, except when silent).
struct FirmwareFaults {
  bool silent = false;        // no answer at all (each byte is still acknowledged)
  int drop_last = 0;          // answers lose this many bytes at their end
  int extra_bytes = 0;        // answers carry this many bytes more at their end
  bool wrong_header = false;  // identification prefix / upload header damaged
  int bad_nibble_index = -1;  // upload data byte at 6 + index gets a wrong tag
  bool status_storm = false;  // 0xFA 0xFE 0xFF interleaved between answer bytes
  uint8_t storm_byte = 0;     // with status_storm: only this one of them (0: all three in turn)
  bool no_ack = false;        // where an ACK pair is due, another pair comes
  bool forget = false;        // a download is acknowledged but its image not kept
  uint64_t late_us = 0;       // answers start this much later
  // The answer to the guard of a download or a code update comes in the
  // form below, late_guard_us after the guard, and the image or code that
  // follows is refused unless guard_take: a keyboard busy when the transfer
  // opened, which missed its first bytes meanwhile. An upload (the answer to
  // its guard is the profile) is not touched.
  bool late_guard = false;
  uint64_t late_guard_us = 0;
  GuardAnswer guard_answer = GUARD_ONE_ACK;
  bool guard_take = false;
  int skip_answers = 0;  // the first this many answers go out unharmed
  int answers = -1;      // faults apply to this many answers, then stop (-1: all)
};

// Installs the firmware on the keyboard of the PC just built by emu_reset.
void firmware_install(const FirmwareConfig& cfg);
// The keyboard's memory as a state file holds it: a signature line, the
// 1280-byte profile, the length of the last accepted code update (4 bytes,
// high byte first) and that many bytes.
std::vector<uint8_t> firmware_state();
enum FirmwareStateKind {
  FIRMWARE_STATE_WHOLE,    // a state file, whole
  FIRMWARE_STATE_FOREIGN,  // not a state file (no signature)
  FIRMWARE_STATE_DAMAGED   // a state file's signature, but not a whole one
};
FirmwareStateKind firmware_state_kind(const std::vector<uint8_t>& bytes);
// The most bytes a state file holds (the largest code update's).
size_t firmware_state_max_bytes();
// Takes the memory from a whole state file's bytes; false, with the memory
// unchanged, for any other bytes.
bool firmware_set_state(const std::vector<uint8_t>& bytes);
// `keep` (may be empty) runs each time the memory has changed (a download
// kept, a code update accepted). When it cannot keep it (false), the change
// is undone and the command refused, as by a keyboard whose memory failed.
void firmware_on_change(std::function<bool()> keep);
void firmware_set_faults(const FirmwareFaults& faults);

// The application firmware version an image names ("Application Firmware
// vX.Y.Z"), into three numbers; false when it names none.
bool firmware_image_version(const std::vector<uint8_t>& image, uint8_t out[3]);

// The keyboard's memory, for tests.
uint8_t* firmware_profile();                  // 1280 bytes
const std::vector<uint8_t>& firmware_code();  // last accepted code update
long firmware_answers_sent();                 // answers sent so far
