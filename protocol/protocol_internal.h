// Shared by the device command source files (not for use outside protocol/).
#pragma once

#include "protocol/protocol.h"
#include "protocol/wire.h"

// send b: no wait beyond the controller's readiness.
void protocol_send(unsigned char b);
// send b and await the answer: wait until the keyboard was silent for
// READ_TIMEOUT.
void protocol_send_await(unsigned char b, int expected);
// The settle step at the end of several commands.
void protocol_settle();
// An ACK pair anywhere in the answer (n bytes; b may be null when n is 0).
bool protocol_has_ack(const unsigned char* b, int n);
// The progress display installed by the editor (null in the utility).
extern const CodeUpdateProgress* code_update_progress;
