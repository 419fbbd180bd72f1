// Fuzz target: how the device commands judge the keyboard's answers.
//
// Input: the first byte chooses the command (query, upload, download, code
// update); for download and code update the second byte is the length of
// the first answer (to the guard) and the rest the second (to 0xE5 or to the
// check byte); for query and upload the rest is the one answer. The answers
// reach the link exactly as given, at port 0x60 of the emulated controller,
// right after the byte that asks for them; the keyboard's 0xFA for each byte
// comes as well. One attempt (RETRY_TIME 1), virtual clock, instant bytes
// (the answers are injected with no wire time of their own).
//
// Properties, with C the answer without 0xFA, 0xFE and 0xFF, and an answer
// longer than its command's longest (28 bytes for the identification, 12
// for an acknowledgement) a failed one:
//  - query: -3 or 0 to 255. C accepted (8, 10 or 28 bytes, the prefix, a
//    valid layout pair) gives the layout code b[6] - 1, with 0x10 added when
//    a valid MSR pair from the key 1 follows; otherwise up to 10 bytes and
//    more than 28 give -3 and leave the keyboard unrecognised, the others
//    give b[6] - 1 with the prefix and 5 without. Stored versions are digits
//    0 to 9.
//  - upload: null, or (only for 2566 bytes with the header and every nibble
//    tag right) the decoded image, whose byte 0 is the LRC of bytes 1..1279.
//  - download: the image and 0xE5 are sent whatever the first answer was.
//    A first answer that fails gives -1. One with an ACK pair: 0 exactly when
//    the second holds one, and nothing is read back. One without: its late
//    ACK may be in the second answer (then up to 24 bytes); when that holds
//    an ACK pair the profile is read back to decide (this keyboard answers
//    no upload: -1), otherwise -1 at once.
//  - code update: -1 without an ACK in the first answer, and then nothing is
//    sent after the guard; otherwise 0 exactly when the second holds one.
//  - No read or write outside any buffer, and the keyboard is given back.

#include "emu/emu.h"
#include "link/link.h"
#include "link/link_testing.h"
#include "profile/image.h"
#include "protocol/protocol.h"
#include "tests/fuzz/watchdog.h"
#include "tests/support/fixtures.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

enum FuzzCommand { FUZZ_QUERY, FUZZ_UPLOAD, FUZZ_DOWNLOAD, FUZZ_CODE_UPDATE, FUZZ_COMMANDS };

// Host bytes after which each command's answers come: the byte that asks
// for the identification, and the last guard byte, at index 3; then 0xE5
// after the 1280 image bytes, or the check byte after the length and image.
constexpr size_t FUZZ_FIRST_ANSWER_AT = 3;
constexpr unsigned char FUZZ_CODE[] = {0x02, 0x10, 0x20};
constexpr size_t FUZZ_DOWNLOAD_END_AT = 4 + PROFILE_SIZE;
constexpr size_t FUZZ_CODE_CHECK_AT = 4 + 2 + sizeof FUZZ_CODE;

static Bytes fuzz_answers[2];
static size_t fuzz_answer_at[2];
static size_t fuzz_received = 0;

static Bytes fuzz_compat(const Bytes& b) {
  Bytes out;
  for (uint8_t x : b) {
    if (x != KBD_ACK && x != KBD_RESEND && x != KBD_ERROR) out.push_back(x);
  }
  return out;
}

// The longest answers of the commands, in compat bytes.
constexpr size_t FUZZ_IDENT_LONGEST = 28;
constexpr size_t FUZZ_ACK_LONGEST = 12;

// Index of the first ACK pair at or after `from`, or c.size().
static size_t fuzz_ack_at(const Bytes& c, size_t from) {
  for (size_t i = from; i + 1 < c.size(); ++i) {
    if ((c[i] == ACK_PAIR_A[0] || c[i] == ACK_PAIR_B[0]) && c[i + 1] == ACK_PAIR_A[1]) return i;
  }
  return c.size();
}

// An acknowledgement: no longer than FUZZ_ACK_LONGEST, with an ACK pair.
static bool fuzz_ack(const Bytes& c) { return c.size() <= FUZZ_ACK_LONGEST && fuzz_ack_at(c, 0) < c.size(); }

static bool fuzz_pair(const Bytes& c, size_t i) { return i + 1 < c.size() && c[i + 1] == (c[i] | 0x80); }

static void fuzz_check_query(const Bytes& c) {
  const int r = TolvaSystem_queryDevice();
  const size_t n = c.size();
  const bool prefix = n >= 6 && memcmp(c.data(), IDENT_PREFIX, 6) == 0;
  const bool accepted = (n == 8 || n == 10 || n == 28) && prefix && fuzz_pair(c, 6);
  const int layout = n > 6 ? uint8_t(c[6] - 1) : -1;
  if (accepted) {
    const bool msr = n >= 10 && fuzz_pair(c, 8) && c[8] == 0x02;
    if (r != (layout | (msr ? 0x10 : 0)) || !isTOLVA) abort();
  } else if (n <= 10 || n > FUZZ_IDENT_LONGEST) {
    if (r != -3 || isTOLVA) abort();
  } else if (r != (prefix ? layout : 5) || !isTOLVA) {
    abort();
  }
  std::unique_ptr<unsigned char[]> v(TolvaSystem_firmwave_version());
  for (int i = 0; v && i < 9; ++i) {
    if (v[size_t(i)] > 9) abort();
  }
}

static void fuzz_check_upload(const Bytes& c) {
  isTOLVA = true;
  std::unique_ptr<unsigned char[]> image(TolvaSystem_uploadProfile());
  bool decodes = c.size() == size_t(UPLOAD_ANSWER_SIZE) && memcmp(c.data() + 2, UPLOAD_HEADER, 4) == 0;
  for (size_t j = 0; decodes && j < 2 * size_t(PROFILE_SIZE); ++j) {
    decodes = (c[6 + j] & 0xF0) == (j % 2 ? NIBBLE_TAG_LOW : NIBBLE_TAG_HIGH);
  }
  if (!decodes) {
    if (image) abort();
    return;
  }
  if (!image) abort();
  for (size_t k = 1; k < size_t(PROFILE_SIZE); ++k) {
    if (image[k] != (((c[6 + 2 * k] & 0x0F) << 4) | (c[7 + 2 * k] & 0x0F))) abort();
  }
  if (!profileLRCValid(image.get())) abort();
}

static void fuzz_check_download(const Bytes& first, const Bytes& second) {
  isTOLVA = true;
  unsigned char image[PROFILE_SIZE] = {};
  const int r = TolvaSystem_downloadProfile(image);
  const Bytes guard = fuzz_compat(first), end = fuzz_compat(second);
  bool done = false, read_back = false;
  if (guard.size() > FUZZ_ACK_LONGEST) {
    done = false;
  } else if (fuzz_ack(guard)) {
    done = fuzz_ack(end);
  } else {
    read_back = end.size() <= 2 * FUZZ_ACK_LONGEST && fuzz_ack_at(end, 0) < end.size();
  }
  if (r != (done ? 0 : -1)) abort();
  if (TolvaSystem_downloadReadBack() != read_back) abort();
  if (read_back ? emu_host_bytes().size() <= FUZZ_DOWNLOAD_END_AT + 1
                : emu_host_bytes().size() != FUZZ_DOWNLOAD_END_AT + 1)
    abort();
}

static void fuzz_check_code_update(const Bytes& first, const Bytes& second) {
  isTOLVA = true;
  unsigned char code[sizeof FUZZ_CODE];
  memcpy(code, FUZZ_CODE, sizeof code);
  const int r = TolvaSystem_codeUpdate(code, int(sizeof code));
  if (!fuzz_ack(fuzz_compat(first))) {
    if (r != -1 || emu_host_bytes().size() != FUZZ_FIRST_ANSWER_AT + 1) abort();
    return;
  }
  if (r != (fuzz_ack(fuzz_compat(second)) ? 0 : -1)) abort();
  if (emu_host_bytes().size() != FUZZ_CODE_CHECK_AT + 1) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_keep_the_watchdog();
  if (size < 1) return 0;
  const FuzzCommand command = FuzzCommand(data[0] % FUZZ_COMMANDS);
  ++data;
  --size;
  fuzz_answers[0].clear();
  fuzz_answers[1].clear();
  fuzz_answer_at[0] = FUZZ_FIRST_ANSWER_AT;
  fuzz_answer_at[1] = command == FUZZ_DOWNLOAD ? FUZZ_DOWNLOAD_END_AT : FUZZ_CODE_CHECK_AT;
  if (command == FUZZ_DOWNLOAD || command == FUZZ_CODE_UPDATE) {
    if (size < 1) return 0;
    const size_t first = data[0] < size - 1 ? data[0] : size - 1;
    fuzz_answers[0].assign(data + 1, data + 1 + first);
    fuzz_answers[1].assign(data + 1 + first, data + size);
  } else {
    fuzz_answers[0].assign(data, data + size);
  }

  EmuConfig cfg;
  cfg.byte_time_us = 0;
  start_emulated_pc(cfg);
  RETRY_TIME = 1;
  fuzz_received = 0;
  emu_set_firmware([](uint8_t, uint64_t now) {
    for (int a = 0; a < 2; ++a) {
      if (fuzz_received == fuzz_answer_at[a] && !fuzz_answers[a].empty()) emu_inject(now, fuzz_answers[a]);
    }
    ++fuzz_received;
    return true;
  });

  disableMouse();
  switch (command) {
    case FUZZ_QUERY: fuzz_check_query(fuzz_compat(fuzz_answers[0])); break;
    case FUZZ_UPLOAD: fuzz_check_upload(fuzz_compat(fuzz_answers[0])); break;
    case FUZZ_DOWNLOAD: fuzz_check_download(fuzz_answers[0], fuzz_answers[1]); break;
    case FUZZ_CODE_UPDATE: fuzz_check_code_update(fuzz_answers[0], fuzz_answers[1]); break;
    case FUZZ_COMMANDS: break;
  }
  enableMouse();
  if (emu_get_irq1() != emu_system_handler) abort();
  return 0;
}
