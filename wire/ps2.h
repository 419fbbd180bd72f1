// The standard PS/2 keyboard's own bytes: what every keyboard on the PC's
// keyboard port takes and answers, whatever firmware it runs besides. Both
// ends of the wire use them: the link (status bytes that belong to no
// answer), the emulated keyboard, the utility's reset. Header only; it
// includes nothing of the project, so that every folder may include it.
#pragma once

#include <cstdint>

// ---- Host to keyboard ------------------------------------------------------------
constexpr uint8_t KBD_CMD_SET_LEDS = 0xED;   // one argument byte follows
constexpr uint8_t KBD_CMD_ECHO = 0xEE;       // answered with 0xEE, not 0xFA
constexpr uint8_t KBD_CMD_SCAN_SET = 0xF0;   // argument: 0 asks, 1..3 chooses
constexpr uint8_t KBD_CMD_READ_ID = 0xF2;    // answered with the keyboard's two ID bytes
constexpr uint8_t KBD_CMD_TYPEMATIC = 0xF3;  // one argument byte follows
constexpr uint8_t KBD_CMD_ENABLE = 0xF4;     // starts scanning; acknowledged, no answer
constexpr uint8_t KBD_CMD_DISABLE = 0xF5;    // stops scanning (keys are not sent) until 0xF4
constexpr uint8_t KBD_CMD_RESEND = 0xFE;     // answered with the keyboard's last byte again
constexpr uint8_t KBD_CMD_RESET = 0xFF;      // self-test, answered with 0xAA when it passes

// ---- Keyboard to host, as a translating controller delivers them ----------------
// The status bytes: an acknowledge of every byte the keyboard takes, its
// request to send a byte again, and its error code. They answer the byte,
// not the command, and are part of no answer and of no key.
constexpr uint8_t KBD_ACK = 0xFA;
constexpr uint8_t KBD_RESEND = 0xFE;
constexpr uint8_t KBD_ERROR = 0xFF;
// The self-test (basic assurance test) passed: after a reset and at power-on.
constexpr uint8_t KBD_BAT_OK = 0xAA;
// The ID of a multifunction (MF2) keyboard, as it leaves the keyboard.
constexpr uint8_t KBD_ID_MF2[2] = {0xAB, 0x83};
