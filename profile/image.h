// Profile image format, LRC rule and configuration files, shared by both
// programs (the editor and the command-line utility).
//
// Contract in brief:
//  - A profile image is 1280 unsigned bytes laid out as below; a configuration
//    file is that image byte for byte, with no header or trailer.
//  - Byte 0 is the LRC, the exclusive-or of bytes 1 to 1279. It is stored into
//    byte 0 immediately before the image is saved or sent to the keyboard.
//  - The double-key rules (which PF keys may pair, which partner a grouping
//    flag names) are functions of any image, not only the editor's.
//  - writeProfileFile writes only where the kernel lets it write under the
//    name given (profile/output.h). An ordinary file is replaced whole by a
//    flushed temporary file, so a failed save leaves the old file as it was;
//    where no rename can be used the file is written in place from the
//    complete image (room reserved first; the report says when a failure
//    came after the old content was touched); a device or FIFO is written
//    in place.
//  - readConfigurationFile reads the first 1280 bytes the way every input is
//    read (profile/input.h: never blocking, pipes with a bounded wait, no
//    folders or devices) and touches the caller's image only when they
//    passed both checks (1280 bytes there, correct LRC).
//  - Every outcome is its own ProfileFileStatus so that each program can print
//    its own message for it.
#pragma once

#include "profile/output.h"

#include <cstddef>

constexpr int PROFILE_SIZE = 1280;

// ---- Layout (byte offsets into the image) ------------------------------------
constexpr int PROFILE_LRC_POS = 0;       // LRC over bytes 1..1279
constexpr int PROFILE_SLOT_SIZE = 32;    // one key sequence: 16 make/break pairs
constexpr int PROFILE_FIELD_BASE = 16;   // PF1's slot; the others follow (profileSlotPos)
constexpr int PROFILE_DELAY_POS = 1232;  // key-to-key delay in ms, one byte
constexpr int PROFILE_FLAG_BASE = 1247;  // grouping flag of PF k at 1247 + k

// Where the 32-byte slot of key field k (1..38, see below) begins: 32 * k - 16.
// k is not checked; getFieldPos (profile/edit.h) answers any field number.
constexpr int profileSlotPos(int k) { return PROFILE_FIELD_BASE + PROFILE_SLOT_SIZE * (k - 1); }

// A key sequence holds position codes, ended by the first zero byte: bit 7
// clear when the key goes down (make), set when it comes up (break).
constexpr unsigned char PROFILE_BREAK_BIT = 0x80;

// ---- Field numbers -------------------------------------------------------------
constexpr int PROFILE_PF_KEYS = 32;    // fields 1..32 are PF1..PF32
constexpr int PROFILE_PF_ROW = 16;     // the PF keys form two rows of 16
constexpr int PROFILE_MSR_FIRST = 33;  // 33..38: MSR track 1..3 head, tail
constexpr int PROFILE_MSR_LAST = 38;
constexpr int PROFILE_DELAY_FIELD = 39;  // the key-to-key delay
constexpr int PROFILE_FIELDS = 39;

// ---- Grouping flag values (one byte per PF key) ---------------------------------
// Any other non-zero value counts as grouped but names no partner.
constexpr unsigned char PROFILE_GROUP_NONE = 0;
constexpr unsigned char PROFILE_GROUP_NEXT = 1;   // with PF k+1
constexpr unsigned char PROFILE_GROUP_PREV = 2;   // with PF k-1
constexpr unsigned char PROFILE_GROUP_DOWN = 16;  // with PF k+16 (the other row)
constexpr unsigned char PROFILE_GROUP_UP = 32;    // with PF k-16

// PF a and PF b, in either order, may form a double key: neighbours in a row
// of 16 (PF16 and PF17 end different rows) or the same place in both rows.
bool profileLegalPair(int a, int b);
// The key `flag` names as PF k's partner when the two form a legal pair,
// whatever that key's own flag says; 0 for none.
int profileFlagPartner(int k, unsigned char flag);
// The flag of PF k that names PF m (a legal pair).
unsigned char profileFlagFor(int k, int m);
// PF k's partner in `image` when the flags of both keys name each other; 0
// for none, and for a k outside 1..32.
int profilePartner(const unsigned char* image, int k);

unsigned char profileLRC(const unsigned char* image);  // xor of bytes 1..1279
bool profileLRCValid(const unsigned char* image);      // image[0] == profileLRC(image)

enum ProfileFileStatus {
  PROFILE_OK = 0,            // saved / loaded
  PROFILE_CANNOT_CREATE,     // cannot create the file for writing
  PROFILE_WRITE_INCOMPLETE,  // block not written whole (or flush/close/rename failed)
  PROFILE_CANNOT_OPEN,       // cannot be read (missing, a folder or device, a pipe nobody writes to or that stalls)
  PROFILE_TOO_SHORT,         // fewer than 1280 bytes
  PROFILE_BAD_LRC,           // LRC mismatch
  PROFILE_BAD_TEXT           // a text profile that does not parse (profile/textfile.h)
};

// Stores the LRC into image[0], then writes the 1280 bytes safely (see above).
// `report` (may be null) tells which step failed and whether the old file is
// untouched.
ProfileFileStatus writeProfileFile(const char* path, unsigned char* image, OutputReport* report = nullptr);
// Writes `size` bytes under `path` in the same safe way (any file: the text
// form of a profile uses it too).
ProfileFileStatus writeWholeFile(const char* path, const unsigned char* data, std::size_t size,
                                 OutputReport* report = nullptr);
// A configuration file only (readAnyProfile, profile/textfile.h, takes a text
// profile too): reads into `image` only when the whole file passed both
// checks; bytes after the 1280th are ignored.
ProfileFileStatus readConfigurationFile(const char* path, unsigned char* image);
// The two checks on the `size` bytes read of a configuration file (1280 there,
// correct LRC; bytes after the 1280th are ignored): PROFILE_TOO_SHORT,
// PROFILE_BAD_LRC, or PROFILE_OK with the image copied into `image`.
ProfileFileStatus profileFromBytes(const unsigned char* data, std::size_t size, unsigned char* image);
