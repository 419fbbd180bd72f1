// Profile files of either kind: a configuration file (the image byte for
// byte, profile/image.h) or a text profile (profile/textform.h).
//
// Contract in brief:
//  - readAnyProfile tells the two apart by content: exactly 1280 bytes with
//    a correct LRC are a configuration file, whatever their first bytes;
//    otherwise a file that begins with the text form's signature line (after
//    a UTF-8 byte-order mark, if it has one) is a text profile, any other
//    file a configuration file, checked as readConfigurationFile checks one
//    (at least 1280 bytes, correct LRC). A text profile in UTF-16 (its
//    byte-order mark and the signature) is refused with PROFILE_BAD_TEXT
//    naming the mark. It touches the caller's image only on success, and
//    sets *kind whenever the file could be read, whatever its verdict.
//  - A text profile that does not parse (or is longer than
//    PROFILE_TEXT_MAX_BYTES) gives PROFILE_BAD_TEXT, *error saying where.
//  - Files are read as every input is (profile/input.h): nothing blocks, a
//    pipe is waited for a bounded time, what is not data is refused
//    (PROFILE_CANNOT_OPEN).
//  - writeProfileText writes the text form of an image as safely as
//    writeProfileFile writes the image: a failed write leaves the old file.
//    What it writes always reads back as a text profile. It writes the
//    text afresh: the comments of a text profile loaded before are not kept.
#pragma once

#include "profile/image.h"
#include "profile/textform.h"

#include <cstddef>

// A text profile of every field at its longest is under 20 KiB; the bound
// stops a wrongly named large file from being read whole.
constexpr std::size_t PROFILE_TEXT_MAX_BYTES = 1 << 20;

enum ProfileInputKind { PROFILE_INPUT_CONFIGURATION, PROFILE_INPUT_TEXT };

// A profile file of either kind, told apart as above.
ProfileFileStatus readAnyProfile(const char* path, unsigned char* image, ProfileTextError* error,
                                 ProfileInputKind* kind = nullptr);
ProfileFileStatus writeProfileText(const char* path, const unsigned char* image);
// True when `path` names a regular file (links followed) that
// readAnyProfile would take for a text profile: it begins with the text
// form's signature (after a byte-order mark, if it has one) and is not a
// configuration file of exactly 1280 bytes. Only its first bytes are read
// (all 1280 of a file of that size); a FIFO or a device is not read at all.
bool isProfileTextFile(const char* path);
