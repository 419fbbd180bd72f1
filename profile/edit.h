// The editor's profile image and the operations that edit it (editor only).
//
// Contract in brief:
//  - `profile` is the one image the editor edits; it is zero at start. All
//    operations work on it directly; field numbers are those of image.h
//    (1..32 PF keys, 33..38 MSR heads and tails, 39 the delay).
//  - Out-of-range field numbers are answered, never used: getFieldPos gives 0,
//    clearField and groupFlag give 0, partnerOf gives 0.
//  - A grouping flag names a partner only when the two keys form a legal pair
//    (PF k with PF k+1 inside a row, or PF k with PF k+16) and both flags name
//    each other; whatever else a loaded file carries causes no copy.
//  - Parsers return 0 or -1 (doubleKeyPair), predicates 0 or 1 (IllegalNumber);
//    nothing they are given can make them write outside their own buffers.
#pragma once

#include "profile/image.h"

extern unsigned char profile[PROFILE_SIZE];

int getFieldPos(int k_index);      // 32 * k - 16 for 1..38, 1232 for 39, else 0
void resetProfile();               // all 1280 bytes to 0
void setProfile(char* p);          // copy 1280 bytes from p; null leaves the image alone
int clearField(int k_index);       // 1..38: slot to 0, 39: delay to 0, returns 1; else 0
int IllegalNumber(const char* p);  // 1 unless p is one or more digits "0".."9"
// Two PF numbers separated by blanks or commas forming a legal pair: stores the
// smaller in *p, the larger in *q and returns 0; else -1 with *p, *q untouched.
int doubleKeyPair(char* str, int* p, int* q);

void setStartupProfile();            // resetProfile + the start-up MSR heads/tails
int groupFlag(int k);                // flag of field k, 0 for 33..39 and out of range
int partnerOf(int k);                // partner PF number when the pair is legal AND both flags name each other, else 0
int groupKeys(int a, int b);         // 0 done, -1 refused (a flag already set, or not a legal pair a < b)
int ungroupKeys(int a, int b);       // 0 done, -1 refused (a flag is 0, or a key outside 1..32)
long parseNumber(const char* text);  // -1 when IllegalNumber; else decimal value saturating at LONG_MAX
void copyToPartner(int k);           // copies field k's 32-byte slot to partnerOf(k) when there is one
