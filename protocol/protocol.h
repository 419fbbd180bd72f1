// Device command protocol: the commands that identify and query the keyboard,
// move the 1280-byte profile image to and from it, and send it firmware.
//
// Contract in brief: every command runs inside the caller's
// disableMouse()/enableMouse() bracket (link/link.h); it empties the receive
// buffer, sends its bytes with send_cmd (send_cmd_answer for a byte that is
// answered), waits out the keyboard's answer by silence and judges the
// answer's compat view; an answer longer than any its command can bring, or
// one that filled the receive buffer, is a failed one.
// Results: -1 refused or not acknowledged, -2 link not available, -3
// keyboard not recognised; arrays are new[] and the caller delete[]s them.
// The transfers refuse to run until a query has recognised the keyboard
// (isTOLVA).
#pragma once

#include "link/link.h"

extern const unsigned char KEYMAP[16];

int TolvaSystem_queryDevice();
unsigned char* TolvaSystem_DeviceID();
unsigned char* TolvaSystem_firmwave_version();
void TolvaSystem_debugRead();
int TolvaSystem_downloadProfile(unsigned char* data);
unsigned char* TolvaSystem_uploadProfile();
int TolvaSystem_codeUpdate(unsigned char* data, int length);

// After 0xE5 the keyboard writes the image into its profile memory; a
// read-back waits this long before it asks for the profile (the editor gives
// the keyboard as long before it lets it go).
constexpr unsigned int DOWNLOAD_STORE_MS = 1500;

// How the last TolvaSystem_downloadProfile was judged. True when its result
// came from reading the profile back: the keyboard did not acknowledge the
// download's guard in time, so an ACK after 0xE5 could be that late answer
// as well as the image's. The profile read back is then compared with the
// image, all 1280 bytes: 0 equal, -1 otherwise (also when it could not be
// read). *held (may be null) receives a new[] copy of the profile read back,
// or null when none was read.
bool TolvaSystem_downloadReadBack(unsigned char** held = nullptr);

// Whether the last query that recognised the keyboard carried its MSR
// report (an answer of 10 or 28 bytes with a valid report pair): without it
// the result's MSR bit says nothing either way.
bool TolvaSystem_msrReported();

// Progress display of the code update. The editor installs one; the utility
// leaves it empty. start() is called when the image begins to go out,
// report(percent) whenever the whole percentage changes (0 first).
struct CodeUpdateProgress {
  void (*start)();
  void (*report)(unsigned int percent);
};
void setCodeUpdateProgress(const CodeUpdateProgress* progress);
