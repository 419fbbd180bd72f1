// Profile download (host to keyboard) and upload (keyboard to host).

#include "profile/image.h"
#include "protocol/protocol_internal.h"

#include <cstdio>
#include <cstring>

// Pause before another upload attempt: 2 ms for every byte still missing
// from a full answer gives a slow keyboard time to finish; a two-byte answer
// (the keyboard refused the command) waits half a second.
constexpr int UPLOAD_PAUSE_PER_MISSING_BYTE_MS = 2;
constexpr int UPLOAD_REFUSED_ANSWER_SIZE = 2;
constexpr int UPLOAD_REFUSED_PAUSE_MS = 500;
constexpr int UPLOAD_DATA_OFFSET = 6;
constexpr int UPLOAD_HEADER_OFFSET = 2;

static void transfer_open(unsigned char opcode, int longest) {
  protocol_send(opcode);
  protocol_send(TRANSFER_GUARD[0]);
  protocol_send(TRANSFER_GUARD[1]);
  protocol_send_await(TRANSFER_GUARD[2], longest);
}

static void transfer_print_answer(int n) {
  printf("write query command ,buf_pos:%ld\n", static_cast<long>(n));
  unsigned char* raw = get_buf();
  for (int i = 0; raw && i < get_buf_size(); ++i) printf("0x%x ", raw[i]);
  delete[] raw;
}

// How the last download was judged (TolvaSystem_downloadReadBack).
static bool download_read_back = false;
static bool download_held_known = false;
static unsigned char download_held[PROFILE_SIZE];

// The guard was not acknowledged in time, and an ACK came after 0xE5: it
// may be the guard's late answer as well as the image's, and no count of
// pairs can tell (a keyboard may answer the guard with one pair or two).
// What the keyboard holds decides: the profile read back, all 1280 bytes.
static int download_judge_by_read_back(const unsigned char* data) {
  download_read_back = true;
  delay(KEYBOARD_STORE_MS);
  unsigned char* held = TolvaSystem_uploadProfile();
  if (!held) return DEVICE_REFUSED;
  memcpy(download_held, held, PROFILE_SIZE);
  download_held_known = true;
  delete[] held;
  return memcmp(download_held, data, PROFILE_SIZE) == 0 ? 0 : DEVICE_REFUSED;
}

int TolvaSystem_downloadProfile(unsigned char* data) {
  download_read_back = false;
  download_held_known = false;
  if (!initDevice()) return DEVICE_NO_LINK;
  if (!isTOLVA) return DEVICE_NOT_RECOGNISED;
  if (!data) return DEVICE_REFUSED;
  reset_keyboard();
  transfer_open(CMD_DOWNLOAD_OPEN, ACK_ANSWER_LONGEST);
  int n = get_compat_answer_size();
  unsigned char* answer = get_compat_answer();
  if (VERBOSE) transfer_print_answer(n);
  // The image goes out whatever the guard's answer was. An answer longer
  // than any the keyboard sends comes from no keyboard of this kind.
  const bool guard_fits = protocol_answer_fits(n, ACK_ANSWER_LONGEST);
  const bool guard_answered = protocol_acknowledged(answer, n, ACK_ANSWER_LONGEST);
  delete[] answer;
  reset_buf();
  for (int i = 0; i < PROFILE_SIZE; ++i) {
    protocol_send(data[i]);
    if (VERBOSE) printf("\t(%ld):0x%x", static_cast<long>(i), data[i]);
  }
  // Only what arrives after 0xE5 can be the image's answer: whatever came
  // while the image went out (a late or repeated answer to the guard, a key
  // pressed on the keyboard) is not part of it. A guard answer still owed
  // may come after 0xE5 too, beside the image's.
  const int longest = guard_answered ? ACK_ANSWER_LONGEST : 2 * ACK_ANSWER_LONGEST;
  protocol_send_await(CMD_DOWNLOAD_END, longest);
  n = get_compat_answer_size();
  answer = get_compat_answer();
  if (VERBOSE) transfer_print_answer(n);
  const bool ack = protocol_acknowledged(answer, n, longest);
  delete[] answer;
  if (!initDevice()) return DEVICE_NO_LINK;  // the controller stopped answering meanwhile
  if (!guard_fits || !ack) return DEVICE_REFUSED;
  if (guard_answered) return 0;
  const int judged = download_judge_by_read_back(data);
  return initDevice() ? judged : DEVICE_NO_LINK;
}

bool TolvaSystem_downloadReadBack(unsigned char** held) {
  if (held) {
    *held = nullptr;
    if (download_read_back && download_held_known) {
      *held = new unsigned char[PROFILE_SIZE];
      memcpy(*held, download_held, PROFILE_SIZE);
    }
  }
  return download_read_back;
}

// Decodes the nibble-coded image; returns the index of the first byte with
// a wrong tag, or 2 * PROFILE_SIZE when all decoded.
static int transfer_decode(const unsigned char* answer, unsigned char* image) {
  for (int j = 0; j < 2 * PROFILE_SIZE; ++j) {
    const unsigned char c = answer[UPLOAD_DATA_OFFSET + j];
    if (j % 2 == 0) {
      if ((c & 0xF0) != NIBBLE_TAG_HIGH) return j;
      image[j / 2] = static_cast<unsigned char>((c & 0x0F) << 4);
    } else {
      if ((c & 0xF0) != NIBBLE_TAG_LOW) return j;
      image[j / 2] |= static_cast<unsigned char>(c & 0x0F);
    }
  }
  return 2 * PROFILE_SIZE;
}

unsigned char* TolvaSystem_uploadProfile() {
  if (!initDevice() || !isTOLVA) return nullptr;
  for (int attempt = 0; attempt < RETRY_TIME; ++attempt) {
    reset_keyboard();
    transfer_open(CMD_UPLOAD_OPEN, UPLOAD_ANSWER_SIZE);
    const int n = get_compat_answer_size();
    unsigned char* answer = get_compat_answer();
    if (n == UPLOAD_ANSWER_SIZE && protocol_answer_fits(n, UPLOAD_ANSWER_SIZE) &&
        memcmp(answer + UPLOAD_HEADER_OFFSET, UPLOAD_HEADER, sizeof UPLOAD_HEADER) == 0) {
      unsigned char* image = new unsigned char[PROFILE_SIZE];
      const int stopped = transfer_decode(answer, image);
      if (stopped == 2 * PROFILE_SIZE) {
        protocol_settle();
        delete[] answer;
        image[0] = profileLRC(image);  // the keyboard's stored LRC is not trusted
        return image;
      }
      if (VERBOSE) printf("Buffer merge Error index:%ld!\n", static_cast<long>(stopped));
      delete[] image;
    }
    delete[] answer;
    const long pause = n == UPLOAD_REFUSED_ANSWER_SIZE
                           ? UPLOAD_REFUSED_PAUSE_MS
                           : static_cast<long>(UPLOAD_ANSWER_SIZE - n) * UPLOAD_PAUSE_PER_MISSING_BYTE_MS;
    if (VERBOSE) printf("download profile error , buf_pos:%ld ,delay %ld ms\n", static_cast<long>(n), pause);
    if (pause > 0) delay(static_cast<unsigned int>(pause));
    reset_keyboard();
  }
  protocol_settle();
  return nullptr;
}
