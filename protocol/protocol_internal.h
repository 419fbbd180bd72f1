// Shared by the device command source files (not for use outside protocol/).
#pragma once

#include "protocol/protocol.h"
#include "wire/device.h"
#include "wire/ps2.h"

// An answer longer than the longest its command can bring (noise, a flood,
// another device) is a failed answer, and its wait ends as soon as it is
// that long. An acknowledged command (the transfer guard, 0xE5, the code
// update's check byte) is answered with its ACK pair; the longest answer the
// protocol expects of any of them is 12 compat bytes (after 0xE5).
constexpr int ACK_ANSWER_LONGEST = 12;

// send b: no wait beyond the controller's readiness.
void protocol_send(unsigned char b);
// send b and await the answer: wait until the keyboard was silent for
// READ_TIMEOUT, or until the answer is longer than `longest`.
void protocol_send_await(unsigned char b, int longest);
// The settle step at the end of several commands.
void protocol_settle();
// The answer just taken (n compat bytes) is whole (link_answer_whole) and no
// longer than `longest`.
bool protocol_answer_fits(int n, int longest);
// Index of the first ACK pair at or after `from` in the answer (n bytes; b
// may be null when n is 0), or -1.
int protocol_find_ack(const unsigned char* b, int n, int from);
// The answer fits `longest` and holds an ACK pair.
bool protocol_acknowledged(const unsigned char* b, int n, int longest);
// The progress display installed by the editor (null in the utility).
extern const CodeUpdateProgress* code_update_progress;
