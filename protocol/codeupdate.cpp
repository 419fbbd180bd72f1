// Firmware code update: one guarded block, acknowledged after the opening
// and after the closing check byte.

#include "protocol/protocol_internal.h"

#include <cstdint>
#include <cstdio>

// A verbose progress mark every 1 KiB sent.
constexpr int VERBOSE_MARK_MASK = 0x3FF;

// Calls back only when the percentage changes, with *last holding the previous one. The caller
// starts it at ~0u, which no percentage equals, so 0 is reported too. With length 300, j = 0 to 2
// give 0 and j = 3 gives 1. A zero length never gets here, as the sending loop does not run.
static void codeupdate_report(int j, int length, unsigned int* last) {
  if (!code_update_progress || !code_update_progress->report) return;
  // Whole percent in integers: j * 100 / length, 0 first, never 100.
  const unsigned int percent = static_cast<unsigned int>(uint64_t(j) * 100 / uint64_t(length));
  if (percent == *last) return;
  *last = percent;
  code_update_progress->report(percent);
}

int TolvaSystem_codeUpdate(unsigned char* data, int length) {
  if (VERBOSE) printf("codeupdate : 0x%x\n", static_cast<unsigned int>(length));
  if (!initDevice()) return DEVICE_NO_LINK;
  // A recognising TolvaSystem_queryDevice sets isTOLVA, so run the query before an update.
  if (!isTOLVA) return DEVICE_NOT_RECOGNISED;
  // The cast turns a negative length into a huge one, so a single comparison covers both ends of
  // the range.
  if (static_cast<unsigned int>(length) > CODE_UPDATE_MAX_BYTES || !data) return DEVICE_REFUSED;
  reset_keyboard();
  if (VERBOSE) {
    printf("send code update command 0x%x, guard 0x%x 0x%x 0x%x\n", CMD_CODE_UPDATE, TRANSFER_GUARD[0],
           TRANSFER_GUARD[1], TRANSFER_GUARD[2]);
  }
  protocol_send(CMD_CODE_UPDATE);
  protocol_send(TRANSFER_GUARD[0]);
  protocol_send(TRANSFER_GUARD[1]);
  const unsigned int t0 = getCurrentTime();
  protocol_send_await(TRANSFER_GUARD[2], ACK_ANSWER_LONGEST);
  int n = get_compat_answer_size();
  unsigned char* answer = get_compat_answer();
  if (VERBOSE) {
    printf("\ncommand send ,read buffer size :%ld\tREADTIME:%ld\n", static_cast<long>(n),
           static_cast<long>(getCurrentTime() - t0));
  }
  bool ack = protocol_acknowledged(answer, n, ACK_ANSWER_LONGEST);
  delete[] answer;
  if (!ack) {
    if (VERBOSE) printf("NO ACK response after send command \n");
    // Without an acknowledgement, the link decides the result: still up means the keyboard
    // refused, otherwise the link is lost.
    return initDevice() ? DEVICE_REFUSED : DEVICE_NO_LINK;
  }
  reset_buf();
  const unsigned char high = static_cast<unsigned char>(length >> 8);
  const unsigned char low = static_cast<unsigned char>(length & 0xFF);
  protocol_send(high);
  protocol_send(low);
  // The check byte covers the two length bytes as well as the data: for length 0x1234 it starts as
  // 0x12 ^ 0x34 = 0x26, and each data byte is then XORed in.
  unsigned char check = high ^ low;
  if (code_update_progress && code_update_progress->start) code_update_progress->start();
  if (VERBOSE) printf("sending Block  size 0x%2x 0x%2x \n", high, low);
  unsigned int last_percent = ~0u;
  for (int j = 0; j < length; ++j) {
    protocol_send(data[j]);
    check ^= data[j];
    codeupdate_report(j, length, &last_percent);
    if (VERBOSE && (j & VERBOSE_MARK_MASK) == 0) printf(" (0x%x) ", static_cast<unsigned int>(j));
  }
  const unsigned int t1 = getCurrentTime();
  if (VERBOSE) printf("\nct:%ld\nSend LRC and Read ...", static_cast<long>(t1));
  protocol_send_await(check, ACK_ANSWER_LONGEST);
  if (VERBOSE) {
    printf("finish Block  LRC=0x%2x , readtimeout=%ld\n", check, static_cast<long>(getCurrentTime() - t1));
  }
  // Only what arrives after the check byte is its answer: a repeated
  // answer to the guard, or a key pressed while the code went out, is not.
  n = get_compat_answer_size();
  answer = get_compat_answer();
  ack = protocol_acknowledged(answer, n, ACK_ANSWER_LONGEST);
  delete[] answer;
  // The link is tested before ack, so a lost link is reported even when an acknowledgement was
  // found.
  if (!initDevice()) return DEVICE_NO_LINK;
  if (ack) return 0;
  if (VERBOSE) printf("NO ACK response after send \n");
  return DEVICE_REFUSED;
}
