// Device identification and query: the conventions every command follows,
// the query, the standard read-ID, the stored firmware versions and the
// listening service aid.

#include "protocol/protocol_internal.h"

#include <cstdio>
#include <cstring>

const unsigned char KEYMAP[16] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0};

// The settle step: let the keyboard finish what it still sends after an
// answer, then start the link afresh.
constexpr unsigned int SETTLE_MS = 100;
// Silence that ends the answer to the standard read-ID command: a standard
// keyboard answers within a few milliseconds; the firmware may be busy.
constexpr int DEVICE_ID_SILENCE_MS = 1200;
// The keyboard ID: two bytes.
constexpr int DEVICE_ID_SIZE = 2;
// Silence that ends the listening of the debug read.
constexpr int DEBUG_READ_SILENCE_MS = 3000;
constexpr int DEBUG_READ_EXPECTED = UPLOAD_ANSWER_SIZE;
// Sizes of an identification answer: prefix and layout; with the MSR report;
// with the nine firmware version digits, the longest.
constexpr int IDENT_SHORT = 8;
constexpr int IDENT_WITH_MSR = 10;
constexpr int IDENT_WITH_VERSIONS = 28;
// Layout code of a long answer that did not begin with the prefix.
constexpr int LAYOUT_UNKNOWN_LONG_ANSWER = 5;
// First byte of the MSR report pair when the keyboard has an MSR (key 1).
constexpr unsigned char MSR_PRESENT_CODE = 0x02;
constexpr int MSR_RESULT_BIT = 0x10;
static_assert((MSR_RESULT_BIT & QUERY_MSR_MASK) != 0 && (MSR_RESULT_BIT & QUERY_LAYOUT_MASK) == 0);
// Codes of the digit keys 1..9, 0: the values of digit pairs.
constexpr unsigned char DIGIT_FIRST = 0x02;
constexpr unsigned char DIGIT_LAST = 0x0B;
// The standard multifunction keyboard's ID as a translating controller
// delivers it, and as it is reported.
constexpr unsigned char TRANSLATED_ID[2] = {0xAB, 0x41};
constexpr unsigned char REPORTED_ID[2] = {0x83, 0xAB};

const CodeUpdateProgress* code_update_progress = nullptr;

// The last recognising query's answer carried the MSR report.
static bool msr_reported = false;

bool TolvaSystem_msrReported() { return msr_reported; }

void setCodeUpdateProgress(const CodeUpdateProgress* progress) { code_update_progress = progress; }

void protocol_send(unsigned char b) { send_cmd(b, 0, UNIT_TIMEOUT); }

void protocol_send_await(unsigned char b, int longest) { send_cmd_answer(b, longest, READ_TIMEOUT); }

void protocol_settle() {
  delay(SETTLE_MS);
  reset_keyboard();
}

bool protocol_answer_fits(int n, int longest) { return n <= longest && link_answer_whole(); }

int protocol_find_ack(const unsigned char* b, int n, int from) {
  for (int i = from; i + 1 < n; ++i) {
    if (b[i + 1] == ACK_PAIR_A[1] && (b[i] == ACK_PAIR_A[0] || b[i] == ACK_PAIR_B[0])) return i;
  }
  return -1;
}

bool protocol_acknowledged(const unsigned char* b, int n, int longest) {
  return protocol_answer_fits(n, longest) && protocol_find_ack(b, n, 0) >= 0;
}

static bool device_valid_pair(const unsigned char* b, int i) { return b[i + 1] == (b[i] | 0x80); }

static bool device_digit_pair(const unsigned char* b, int i) {
  return device_valid_pair(b, i) && b[i] >= DIGIT_FIRST && b[i] <= DIGIT_LAST;
}

static bool device_has_prefix(const unsigned char* b, int n) {
  return n >= int(sizeof IDENT_PREFIX) && memcmp(b, IDENT_PREFIX, sizeof IDENT_PREFIX) == 0;
}

static void device_print_rejected(const unsigned char* b, int n) {
  printf("write query command ,buf_pos:%ld ---Ident. Str:", static_cast<long>(n));
  // Only the bytes that exist: a short answer has fewer than six.
  for (int i = 0; i < 6 && i < n; ++i) printf(" %x", b[i]);
  printf("\n");
}

const char* deviceResultText(int result, bool transfer) {
  if (result >= 0) return "";
  if (result == DEVICE_NOT_RECOGNISED) return "Couldn't Found ORV Compact VELDA Keyboard";
  return transfer ? "ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"
                  : "Keyboard I/O Error , please check your driver(Win32) or permission(Linux)";
}

int TolvaSystem_queryDevice() {
  if (!initDevice()) return DEVICE_NO_LINK;
  unsigned char* b = nullptr;
  int n = 0;
  bool whole = false;  // the last answer fits an identification answer
  for (int attempt = 0; attempt < RETRY_TIME; ++attempt) {
    delete[] b;
    b = nullptr;
    reset_keyboard();
    protocol_send(CMD_QUERY_OPEN);
    protocol_send(QUERY_GUARD[0]);
    protocol_send(QUERY_GUARD[1]);
    protocol_send_await(CMD_QUERY_IDENT, IDENT_WITH_VERSIONS);
    n = get_compat_answer_size();
    b = get_compat_answer();
    whole = protocol_answer_fits(n, IDENT_WITH_VERSIONS);
    const bool accepted = whole && (n == IDENT_SHORT || n == IDENT_WITH_MSR || n == IDENT_WITH_VERSIONS) &&
                          device_has_prefix(b, n) && device_valid_pair(b, 6);
    if (accepted) {
      unsigned char code = static_cast<unsigned char>(b[6] - 1);
      TOLVA_LAYOUT = code;
      isTOLVA = true;
      const bool msr_report = n >= IDENT_WITH_MSR && device_valid_pair(b, 8);
      msr_reported = msr_report;
      if (msr_report) {
        MSR_FUNCTION = b[8] == MSR_PRESENT_CODE ? 1 : -1;
        if (MSR_FUNCTION == 1) code |= MSR_RESULT_BIT;
      }
      if (n == IDENT_WITH_VERSIONS && msr_report) {
        for (int i = 0; i < 9; ++i) {
          if (device_digit_pair(b, 10 + 2 * i)) VERSION[i] = KEYMAP[b[10 + 2 * i]];
        }
      }
      protocol_settle();
      delete[] b;
      return code;
    }
    if (VERBOSE) device_print_rejected(b, n);
  }
  if (!initDevice()) {  // the controller stopped answering during the query
    delete[] b;
    return DEVICE_NO_LINK;
  }
  protocol_settle();
  // Longer than any identification answer, or more than the buffer holds:
  // noise (a device that is no keyboard), not a keyboard of this kind.
  if (n <= IDENT_WITH_MSR || !whole) {
    delete[] b;
    return DEVICE_NOT_RECOGNISED;
  }
  // A long answer that was not accepted still comes from a keyboard of this
  // kind (an unknown layout, or firmware with another answer format).
  protocol_settle();
  const unsigned char code =
      device_has_prefix(b, n) ? static_cast<unsigned char>(b[6] - 1) : LAYOUT_UNKNOWN_LONG_ANSWER;
  for (int i = 0; i < 9; ++i) {
    const int at = 10 + 2 * i;
    if (n > at) {
      if (at + 1 < n && device_digit_pair(b, at)) VERSION[i] = KEYMAP[b[at]];
    } else {
      VERSION[i] = 0;
    }
  }
  isTOLVA = true;
  msr_reported = false;
  delete[] b;
  return code;
}

unsigned char* TolvaSystem_DeviceID() {
  if (!initDevice()) return nullptr;
  reset_keyboard();
  send_cmd_answer(KBD_CMD_READ_ID, DEVICE_ID_SIZE, DEVICE_ID_SILENCE_MS);
  const int n = get_compat_answer_size();
  unsigned char* b = get_compat_answer();
  if (n != DEVICE_ID_SIZE || !protocol_answer_fits(n, DEVICE_ID_SIZE) || !initDevice()) {
    delete[] b;
    return nullptr;
  }
  if (b[0] == TRANSLATED_ID[0] && b[1] == TRANSLATED_ID[1]) {
    b[0] = REPORTED_ID[0];
    b[1] = REPORTED_ID[1];
  }
  return b;
}

unsigned char* TolvaSystem_firmwave_version() {
  if (!initDevice() || !isTOLVA) return nullptr;
  bool any = false;
  for (int i = 0; i < 8; ++i) any = any || VERSION[i] != 0;  // byte 8 is not looked at
  if (!any) return nullptr;
  unsigned char* copy = new unsigned char[9];
  memcpy(copy, VERSION, 9);
  return copy;
}

void TolvaSystem_debugRead() {
  if (!initDevice()) return;
  reset_keyboard();
  read_input_buf(DEBUG_READ_EXPECTED, DEBUG_READ_SILENCE_MS);
  get_compat_buf_size();
  delete[] get_compat_buf();
}
