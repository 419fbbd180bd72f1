// Wire values of the device protocol, agreed between the host and the
// keyboard's firmware: the protocol's commands (protocol/) and the emulated
// firmware (emu/) use these same constants, one definition each. Header
// only; it includes nothing of the project, so that every folder may
// include it. The standard PS/2 bytes are wire/ps2.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint8_t CMD_QUERY_OPEN = 0xE1;     // opens the query
constexpr uint8_t CMD_QUERY_IDENT = 0xE2;    // asks for the identification answer
constexpr uint8_t CMD_DOWNLOAD_OPEN = 0xE3;  // profile host -> keyboard
constexpr uint8_t CMD_UPLOAD_OPEN = 0xE4;    // profile keyboard -> host
constexpr uint8_t CMD_DOWNLOAD_END = 0xE5;   // ends a download, asks for the ACK
constexpr uint8_t CMD_CODE_UPDATE = 0xE6;    // opens a firmware update

constexpr uint8_t QUERY_GUARD[2] = {0x3C, 0xC3};
constexpr uint8_t TRANSFER_GUARD[3] = {0x5A, 0xA5, 0x69};
// Three make/break pairs that open every identification answer.
constexpr uint8_t IDENT_PREFIX[6] = {0x14, 0x94, 0x18, 0x98, 0x26, 0xA6};
// Positions 2..5 of an upload answer.
constexpr uint8_t UPLOAD_HEADER[4] = {0x1E, 0x9E, 0x2E, 0xAE};
constexpr int UPLOAD_ANSWER_SIZE = 2566;

// A code update's length travels in two bytes, high byte first: no image is
// longer than this.
constexpr unsigned int CODE_UPDATE_MAX_BYTES = 0xFFFF;

// Acknowledgement: one of these adjacent pairs anywhere in an answer.
constexpr uint8_t ACK_PAIR_A[2] = {0x02, 0x82};
constexpr uint8_t ACK_PAIR_B[2] = {0x16, 0x82};

// Nibble tags of uploaded profile bytes: high nibble first, then low.
constexpr uint8_t NIBBLE_TAG_HIGH = 0x90;
constexpr uint8_t NIBBLE_TAG_LOW = 0xA0;

// The nine version numbers that end a 28-byte identification answer: three
// each (X.Y.Z) for the resident firmware, the application firmware and the
// RWConfig, in this order; where each version's three stand.
constexpr size_t VERSION_NUMBERS = 9;
constexpr size_t VERSION_RESIDENT_AT = 0;
constexpr size_t VERSION_APPLICATION_AT = 3;
constexpr size_t VERSION_RWCONFIG_AT = 6;

// A firmware version as the user and an image write it: "X.Y.Z", one digit
// each, as the keyboard reports each number by one digit key ("1.2.0", never
// "1.10.0").
constexpr size_t VERSION_TEXT_CHARS = 5;

// Reads TEXT, exactly "X.Y.Z" and nothing after it, into three numbers;
// false, with OUT untouched, for anything else.
constexpr bool device_parse_version(std::string_view text, uint8_t out[3]) {
  if (text.size() != VERSION_TEXT_CHARS || text[1] != '.' || text[3] != '.') return false;
  for (size_t i = 0; i < 3; ++i) {
    if (text[i * 2] < '0' || text[i * 2] > '9') return false;
  }
  for (size_t i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(text[i * 2] - '0');
  return true;
}
