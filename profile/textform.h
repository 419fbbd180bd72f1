// The text form of a profile image: what a person reads, edits in any text
// editor and reviews in a diff. Parsed and written from memory only; files
// are profile/textfile.h's.
//
// Contract in brief:
//  - The first line is PROFILE_TEXT_SIGNATURE; it is what tells a text
//    profile from a configuration file (isProfileText).
//  - Then one line per field, "NAME: VALUE", named as the editor's main
//    screen names it (fieldName), a key sequence whole in the key names of
//    PCODE2ASCII. Shift, Ctrl and Alt each name two keys there; the text form
//    writes "LShift", "RCtrl" and "RAlt" for the second key of each pair.
//    A double key is one line naming both keys ("PF1+PF17: ...").
//  - Whatever an image holds that the editor never writes (reserved bytes,
//    bytes behind a sequence's end, codes without a name, flags that name no
//    partner) has a spelling of its own, so profileFromText(profileText(x))
//    gives back every image x with a valid LRC byte for byte.
//  - profileFromText touches the caller's image only when the whole text is
//    good, and then stores the LRC in byte 0; otherwise *error says where
//    (line and column from 1) and what was expected there.
//  - The comparison units are the 39 fields and the two reserved areas; two
//    images with valid LRCs are equal exactly when every unit's line is.
#pragma once

#include "profile/image.h"

#include <cstddef>
#include <string>
#include <vector>

// The first line; "text form 1" is the version of this grammar.
extern const char PROFILE_TEXT_SIGNATURE[];

// Units of comparison: the fields 1..39, then the two reserved areas.
constexpr int PROFILE_UNIT_RESERVED_LOW = 40;   // bytes 1..15
constexpr int PROFILE_UNIT_RESERVED_HIGH = 41;  // bytes 1233..1247
constexpr int PROFILE_UNITS = 41;

struct ProfileTextError {
  int line = 0;         // 1-based; 0 when the fault is not on a line (the file as a whole)
  int column = 0;       // 1-based byte column within the line
  std::string message;  // what was expected (and what was found)
};

// True when `data` begins with the signature: a text profile, not a
// configuration file.
bool isProfileText(const unsigned char* data, std::size_t size);
// True while the first `size` bytes read of a file still leave it open
// whether it is a text profile (nothing read yet, or the start of the
// signature), false once they show it is not one.
bool mayBeProfileText(const unsigned char* data, std::size_t size);

// The whole text form of a 1280-byte image, ending in a line end.
std::string profileText(const unsigned char* image);

bool profileFromText(const std::string& text, unsigned char* image, ProfileTextError* error);

// "line L, column C: MESSAGE" (or MESSAGE alone for line 0).
std::string profileTextErrorText(const ProfileTextError& error);

// The unit's name ("PF1", "Reserved 1-15") and its own line of the text
// form: a PF key on its own with its grouping written out ("PF1 (with
// PF17): A ^A"), so the line depends on that unit's bytes alone.
std::string profileUnitName(int unit);
std::string profileUnitLine(const unsigned char* image, int unit);

struct ProfileDifference {
  std::string field;   // the unit's name
  std::string before;  // its line in the first image
  std::string after;   // its line in the second image
};
// The units whose lines differ, in unit order.
std::vector<ProfileDifference> profileDifferences(const unsigned char* before, const unsigned char* after);
