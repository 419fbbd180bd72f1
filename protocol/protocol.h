// Device command protocol: the commands that identify and query the keyboard,
// move the 1280-byte profile image to and from it, and send it firmware.
//
// Contract in brief: every command runs inside the caller's
// disableMouse()/enableMouse() bracket (link/link.h); it empties the receive
// buffer, sends its bytes with send_cmd (send_cmd_answer for a byte that is
// answered), waits out the keyboard's answer by silence and judges the
// answer's compat view; an answer longer than any its command can bring, or
// one that filled the receive buffer, is a failed one.
// Results below zero are the DEVICE_ values below; arrays are new[] and the
// caller delete[]s them. The transfers refuse to run until a query has
// recognised the keyboard (isTOLVA).
#pragma once

#include "link/link.h"
#include "wire/device.h"

// ---- Results -----------------------------------------------------------------------
constexpr int DEVICE_REFUSED = -1;         // refused, or not acknowledged
constexpr int DEVICE_NO_LINK = -2;         // the link is not available (initDevice() failed)
constexpr int DEVICE_NOT_RECOGNISED = -3;  // no keyboard of this kind answered, or none recognised yet
// What both programs tell the user of a result below zero, without the
// prefix or line end each adds: the keyboard was not found
// (DEVICE_NOT_RECOGNISED), or any other failure is an input/output error,
// named with the keyboard's name by the actions that move data
// (`transfer`). "" for a result of 0 or more.
const char* deviceResultText(int result, bool transfer);

// A recognising query's result holds the layout code in bits 0 to 3 and a
// non-zero high nibble when the keyboard has an MSR.
constexpr int QUERY_LAYOUT_MASK = 0x0F;
constexpr int QUERY_MSR_MASK = 0xF0;

// After a profile download or a code update the keyboard writes what it got
// into its memory (new firmware then starts afresh), and it listens to the
// PC again only after this long: a read-back waits it out before it asks for
// the profile, and the programs before they give the keyboard back or ask it
// which firmware it runs.
constexpr unsigned int KEYBOARD_STORE_MS = 1500;

// The code update takes an image of at most CODE_UPDATE_MAX_BYTES
// (wire/device.h); a keyboard writing its flash takes about this many bytes a
// second, the programs' estimate of the sending time.
constexpr long CODE_UPDATE_BYTES_PER_SECOND = 220;

extern const unsigned char KEYMAP[16];

int TolvaSystem_queryDevice();
unsigned char* TolvaSystem_DeviceID();
unsigned char* TolvaSystem_firmwave_version();
void TolvaSystem_debugRead();
int TolvaSystem_downloadProfile(unsigned char* data);
unsigned char* TolvaSystem_uploadProfile();
int TolvaSystem_codeUpdate(unsigned char* data, int length);

// How the last TolvaSystem_downloadProfile was judged. True when its result
// came from reading the profile back: the keyboard did not acknowledge the
// download's guard in time, so an ACK after 0xE5 could be that late answer
// as well as the image's. The profile read back is then compared with the
// image, all 1280 bytes: 0 equal, DEVICE_REFUSED otherwise (also when it
// could not be read). *held (may be null) receives a new[] copy of the
// profile read back, or null when none was read.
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
