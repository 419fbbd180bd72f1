// Key names, field names and the editor's text form of a field.
//
// Contract in brief:
//  - PCODE2ASCII names each position code 0..127 (bit 7, the break bit,
//    stripped); an empty name means the code is not shown. It is the one
//    table of key names: the editor's screen, the text form of a profile
//    (profile/textform.h) and the utility's output all name keys from it.
//  - field labels each field number 0..39 for the editor's prompts.
//  - fieldName names each field 1..39 as the main screen shows it ("PF1",
//    "MSR T1 Head", "Key to Key Delay"); "" outside 1..39.
//  - getDisplayString renders field k_index of `profile` as " Name" per key
//    down and " ^Name" per key up, cut with two trailing dots once it grows
//    beyond width + 1 characters (then exactly width - 1 characters; for a
//    width below 3 just the dots that fit: "." for 2, empty for 0 and 1).
//    The text is allocated with new[] and the caller releases it with delete[];
//    null for a field number outside 1..39, a negative width or an empty field.
#pragma once

extern const char PCODE2ASCII[128][16];
extern const char field[40][32];

const char* fieldName(int k);

char* getDisplayString(int k_index, int width);
