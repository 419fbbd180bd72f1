// The emulated keyboard's device-protocol firmware.

#include "emu/firmware.h"

#include "emu/emu.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <algorithm>
#include <cstring>

constexpr int PROFILE_BYTES = 1280;
// A refusal: the make/break pair of the key N, never mistaken for an ACK.
constexpr uint8_t REFUSAL_PAIR[2] = {0x31, 0xB1};
// Filler of a too-long answer: pairs of the space bar.
constexpr uint8_t FILLER_PAIR[2] = {0x39, 0xB9};
// Identification: the MSR report pair's key is 1 when fitted, 2 when not.
constexpr uint8_t MSR_FITTED_KEY = 0x02;
constexpr uint8_t MSR_ABSENT_KEY = 0x03;
constexpr char STATE_MAGIC[] = "VELDA-KEYBOARD-STATE 1\n";
// How an image names its application firmware version, followed by X.Y.Z.
constexpr char IMAGE_VERSION_MARK[] = "Application Firmware v";
constexpr size_t STATE_MAGIC_BYTES = sizeof STATE_MAGIC - 1;
constexpr size_t STATE_LENGTH_BYTES = 4;
constexpr size_t STATE_HEAD_BYTES = STATE_MAGIC_BYTES + PROFILE_BYTES + STATE_LENGTH_BYTES;

enum FirmwarePhase {
  PHASE_IDLE,
  PHASE_QUERY_GUARD,    // after 0xE1: the query guard, then 0xE2
  PHASE_GUARD,          // after 0xE3 / 0xE4 / 0xE6: the transfer guard
  PHASE_DOWNLOAD_DATA,  // 1280 image bytes, then 0xE5
  PHASE_DOWNLOAD_END,
  PHASE_CODE_LENGTH,  // two length bytes
  PHASE_CODE_DATA,    // length image bytes
  PHASE_CODE_CHECK,   // the check byte
};

// Everything the firmware holds: its memory, the faults armed, and where it
// stands in a command.
struct FirmwareContext {
  FirmwareConfig cfg;
  FirmwareFaults faults;
  FirmwarePhase phase = PHASE_IDLE;
  uint8_t opcode = 0;  // the transfer being guarded
  size_t matched = 0;  // guard bytes matched so far
  std::vector<uint8_t> incoming;
  size_t code_length = 0;
  uint8_t check = 0;
  uint8_t profile[PROFILE_BYTES] = {};
  std::vector<uint8_t> code;
  long answers = 0;
  bool refuse_transfer = false;  // the guard's answer was harmed: what follows is refused
  std::function<bool()> keep;    // keeps the memory where it lives (a state file)
};

static FirmwareContext fw;

// The bytes received become the memory: `swap` exchanges them with the part
// of the memory the command changes, and swapping again undoes it. The
// change stands only when the memory could be kept where it lives; false
// when it was undone.
static bool firmware_changed(void (*swap)()) {
  swap();
  if (!fw.keep || fw.keep()) return true;
  swap();
  return false;
}

static void firmware_swap_profile() { std::swap_ranges(fw.profile, fw.profile + PROFILE_BYTES, fw.incoming.begin()); }
static void firmware_swap_code() { fw.code.swap(fw.incoming); }

static uint8_t firmware_digit_code(uint8_t value) { return value == 0 ? 0x0B : static_cast<uint8_t>(value + 1); }

static void firmware_pair(std::vector<uint8_t>& out, uint8_t make) {
  out.push_back(make);
  out.push_back(static_cast<uint8_t>(make | 0x80));
}

// Whether the answer being built now (the one after fw.answers sent) is
// harmed.
static bool firmware_fault_active() { return fw.answers >= fw.faults.skip_answers && fw.faults.answers != 0; }

// Sends one answer, with whatever faults are armed; `to_guard` for the
// answer to the guard of a download or a code update.
static void firmware_answer(std::vector<uint8_t> bytes, uint64_t now_us, bool to_guard = false) {
  if (to_guard) fw.refuse_transfer = false;
  const bool faulty = firmware_fault_active();
  ++fw.answers;
  uint64_t at = now_us;
  if (faulty) {
    const FirmwareFaults& f = fw.faults;
    if (f.silent) bytes.clear();
    const size_t drop = size_t(f.drop_last) < bytes.size() ? size_t(f.drop_last) : bytes.size();
    bytes.resize(bytes.size() - drop);
    for (int i = 0; i < f.extra_bytes; ++i) bytes.push_back(FILLER_PAIR[i % 2]);
    if (f.status_storm) {
      std::vector<uint8_t> stormy;
      const uint8_t storm[3] = {KBD_ACK, KBD_RESEND, KBD_ERROR};
      for (size_t i = 0; i < bytes.size(); ++i) {
        stormy.push_back(f.storm_byte ? f.storm_byte : storm[i % 3]);
        stormy.push_back(bytes[i]);
      }
      bytes = stormy;
    }
    at += f.late_us;
    if (to_guard && f.late_guard) {
      at += f.late_guard_us;
      fw.refuse_transfer = !f.guard_take;
    }
    if (fw.faults.answers > 0) --fw.faults.answers;
  }
  if (!bytes.empty()) emu_kbd_send(at, bytes);
}

static std::vector<uint8_t> firmware_refusal() { return {REFUSAL_PAIR[0], REFUSAL_PAIR[1]}; }

// An ACK pair, or with the no_ack fault the refusal in its place.
static std::vector<uint8_t> firmware_ack() {
  if (firmware_fault_active() && fw.faults.no_ack) return firmware_refusal();
  return {ACK_PAIR_A[0], ACK_PAIR_A[1]};
}

// The answer to the guard of a download or a code update: an ACK pair, or
// with the lateguard fault its other forms, as a keyboard busy when the
// transfer opened may send them.
static void firmware_guard_answer(uint64_t now_us) {
  const bool late = firmware_fault_active() && fw.faults.late_guard;
  std::vector<uint8_t> ack = firmware_ack();
  if (!late) return firmware_answer(ack, now_us, true);
  switch (fw.faults.guard_answer) {
    case GUARD_ONE_ACK: break;
    case GUARD_TWO_ACKS: ack.insert(ack.end(), ack.begin(), ack.end()); break;
    case GUARD_AGAIN:
      // In time first; the repeat is the late answer below.
      emu_kbd_send(now_us, ack);
      break;
    case GUARD_NONE: ack.clear(); break;
  }
  firmware_answer(ack, now_us, true);
}

static std::vector<uint8_t> firmware_ident() {
  std::vector<uint8_t> out(IDENT_PREFIX, IDENT_PREFIX + sizeof IDENT_PREFIX);
  if (firmware_fault_active() && fw.faults.wrong_header) out[0] = 0x15;
  firmware_pair(out, static_cast<uint8_t>(fw.cfg.layout + 1));
  if (fw.cfg.ident_size >= 10) firmware_pair(out, fw.cfg.msr ? MSR_FITTED_KEY : MSR_ABSENT_KEY);
  if (fw.cfg.ident_size >= 28) {
    for (uint8_t v : fw.cfg.versions) firmware_pair(out, firmware_digit_code(v));
  }
  return out;
}

static std::vector<uint8_t> firmware_upload_answer() {
  std::vector<uint8_t> out = firmware_ack();
  out.insert(out.end(), UPLOAD_HEADER, UPLOAD_HEADER + sizeof UPLOAD_HEADER);
  if (firmware_fault_active() && fw.faults.wrong_header) out[2] = 0x1F;
  for (uint8_t b : fw.profile) {
    out.push_back(static_cast<uint8_t>(NIBBLE_TAG_HIGH | (b >> 4)));
    out.push_back(static_cast<uint8_t>(NIBBLE_TAG_LOW | (b & 0x0F)));
  }
  if (firmware_fault_active() && fw.faults.bad_nibble_index >= 0) {
    const size_t at = 6 + size_t(fw.faults.bad_nibble_index);
    if (at < out.size())
      out[at] = static_cast<uint8_t>((out[at] & 0x0F) |
                                     ((out[at] & 0xF0) == NIBBLE_TAG_HIGH ? NIBBLE_TAG_LOW : NIBBLE_TAG_HIGH));
  }
  return out;
}

static bool firmware_lrc_ok(const std::vector<uint8_t>& image) {
  uint8_t lrc = 0;
  for (size_t i = 1; i < image.size(); ++i) lrc ^= image[i];
  return lrc == image[0];
}

// The firmware just taken (or found in the memory) runs: its version is the
// one reported from now on.
static void firmware_run_code() {
  uint8_t version[3];
  if (firmware_image_version(fw.code, version)) memcpy(fw.cfg.versions + VERSION_APPLICATION_AT, version, 3);
}

static bool firmware_guard_byte(uint8_t byte, uint64_t now) {
  if (byte != TRANSFER_GUARD[fw.matched]) {
    fw.phase = PHASE_IDLE;  // a wrong guard ends the command unanswered
    return true;
  }
  if (++fw.matched < sizeof TRANSFER_GUARD) return true;
  switch (fw.opcode) {
    case CMD_DOWNLOAD_OPEN:
      firmware_guard_answer(now);
      fw.incoming.clear();
      fw.phase = PHASE_DOWNLOAD_DATA;
      break;
    case CMD_UPLOAD_OPEN:
      firmware_answer(firmware_upload_answer(), now);
      fw.phase = PHASE_IDLE;
      break;
    default:  // CMD_CODE_UPDATE
      firmware_guard_answer(now);
      fw.incoming.clear();
      fw.phase = PHASE_CODE_LENGTH;
      break;
  }
  return true;
}

static bool firmware_receive(uint8_t byte, uint64_t now) {
  switch (fw.phase) {
    case PHASE_IDLE:
      if (byte == CMD_QUERY_OPEN) {
        fw.phase = PHASE_QUERY_GUARD;
        fw.matched = 0;
        return true;
      }
      if (byte == CMD_DOWNLOAD_OPEN || byte == CMD_UPLOAD_OPEN || byte == CMD_CODE_UPDATE) {
        fw.phase = PHASE_GUARD;
        fw.opcode = byte;
        fw.matched = 0;
        return true;
      }
      return false;  // a standard keyboard command
    case PHASE_QUERY_GUARD:
      if (fw.matched < sizeof QUERY_GUARD) {
        if (byte == QUERY_GUARD[fw.matched]) {
          ++fw.matched;
        } else {
          fw.phase = PHASE_IDLE;
        }
        return true;
      }
      fw.phase = PHASE_IDLE;
      if (byte == CMD_QUERY_IDENT) firmware_answer(firmware_ident(), now);
      return true;
    case PHASE_GUARD: return firmware_guard_byte(byte, now);
    case PHASE_DOWNLOAD_DATA:
      fw.incoming.push_back(byte);
      if (fw.incoming.size() == PROFILE_BYTES) fw.phase = PHASE_DOWNLOAD_END;
      return true;
    case PHASE_DOWNLOAD_END: {
      fw.phase = PHASE_IDLE;
      if (byte != CMD_DOWNLOAD_END) return true;
      // With the forget fault a right image is acknowledged and dropped.
      const bool taken = firmware_lrc_ok(fw.incoming) && !fw.refuse_transfer &&
                         ((firmware_fault_active() && fw.faults.forget) || firmware_changed(firmware_swap_profile));
      firmware_answer(taken ? firmware_ack() : firmware_refusal(), now);
      return true;
    }
    case PHASE_CODE_LENGTH:
      fw.incoming.push_back(byte);
      if (fw.incoming.size() == 2) {
        fw.code_length = size_t(fw.incoming[0]) << 8 | fw.incoming[1];
        fw.check = fw.incoming[0] ^ fw.incoming[1];
        fw.incoming.clear();
        fw.phase = fw.code_length ? PHASE_CODE_DATA : PHASE_CODE_CHECK;
      }
      return true;
    case PHASE_CODE_DATA:
      fw.incoming.push_back(byte);
      fw.check ^= byte;
      if (fw.incoming.size() == fw.code_length) fw.phase = PHASE_CODE_CHECK;
      return true;
    case PHASE_CODE_CHECK: {
      fw.phase = PHASE_IDLE;
      const bool taken = byte == fw.check && fw.incoming.size() <= CODE_UPDATE_MAX_BYTES && !fw.refuse_transfer &&
                         firmware_changed(firmware_swap_code);
      if (taken) firmware_run_code();
      firmware_answer(taken ? firmware_ack() : firmware_refusal(), now);
      return true;
    }
  }
  return false;
}

bool firmware_image_version(const std::vector<uint8_t>& image, uint8_t out[3]) {
  const size_t mark = sizeof IMAGE_VERSION_MARK - 1;
  for (size_t at = 0; at + mark + VERSION_TEXT_CHARS <= image.size(); ++at) {
    if (memcmp(image.data() + at, IMAGE_VERSION_MARK, mark) != 0) continue;
    const std::string_view text(reinterpret_cast<const char*>(image.data() + at + mark), VERSION_TEXT_CHARS);
    if (device_parse_version(text, out)) return true;
  }
  return false;
}

void firmware_install(const FirmwareConfig& cfg) {
  fw = {};
  fw.cfg = cfg;
  emu_set_firmware(firmware_receive);
}

std::vector<uint8_t> firmware_state() {
  const size_t n = fw.code.size();
  std::vector<uint8_t> out(STATE_HEAD_BYTES + n);
  memcpy(out.data(), STATE_MAGIC, STATE_MAGIC_BYTES);
  memcpy(out.data() + STATE_MAGIC_BYTES, fw.profile, PROFILE_BYTES);
  for (size_t i = 0; i < STATE_LENGTH_BYTES; ++i)
    out[STATE_MAGIC_BYTES + PROFILE_BYTES + i] = uint8_t(n >> (8 * (STATE_LENGTH_BYTES - 1 - i)));
  if (n > 0) memcpy(out.data() + STATE_HEAD_BYTES, fw.code.data(), n);
  return out;
}

size_t firmware_state_max_bytes() { return STATE_HEAD_BYTES + CODE_UPDATE_MAX_BYTES; }

FirmwareStateKind firmware_state_kind(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < STATE_MAGIC_BYTES || memcmp(bytes.data(), STATE_MAGIC, STATE_MAGIC_BYTES) != 0)
    return FIRMWARE_STATE_FOREIGN;
  if (bytes.size() < STATE_HEAD_BYTES) return FIRMWARE_STATE_DAMAGED;
  size_t n = 0;
  for (size_t i = 0; i < STATE_LENGTH_BYTES; ++i) n = n << 8 | bytes[STATE_MAGIC_BYTES + PROFILE_BYTES + i];
  return n <= CODE_UPDATE_MAX_BYTES && bytes.size() == STATE_HEAD_BYTES + n ? FIRMWARE_STATE_WHOLE
                                                                            : FIRMWARE_STATE_DAMAGED;
}

bool firmware_set_state(const std::vector<uint8_t>& bytes) {
  if (firmware_state_kind(bytes) != FIRMWARE_STATE_WHOLE) return false;
  memcpy(fw.profile, bytes.data() + STATE_MAGIC_BYTES, PROFILE_BYTES);
  fw.code.assign(bytes.begin() + STATE_HEAD_BYTES, bytes.end());
  firmware_run_code();
  return true;
}

void firmware_on_change(std::function<bool()> keep) { fw.keep = std::move(keep); }

void firmware_set_faults(const FirmwareFaults& faults) { fw.faults = faults; }

uint8_t* firmware_profile() { return fw.profile; }

const std::vector<uint8_t>& firmware_code() { return fw.code; }

long firmware_answers_sent() { return fw.answers; }
