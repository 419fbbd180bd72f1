// The editor's profile image: fields, grouping and number parsing (see profile/edit.h).
#include "profile/edit.h"

#include <climits>
#include <cstring>

unsigned char profile[PROFILE_SIZE];

// Each number of a PF pair is collected into a buffer of this size (with its
// terminating zero); a number of more digits than fit is refused.
constexpr int EDIT_PAIR_NUMBER_SIZE = 32;

// Position codes of the keys in the start-up MSR framing (the keyboard's own
// key numbers, see the key-name table).
constexpr unsigned char EDIT_PC_5 = 0x06;
constexpr unsigned char EDIT_PC_SEMICOLON = 0x28;
constexpr unsigned char EDIT_PC_ENTER = 0x2B;
constexpr unsigned char EDIT_PC_SLASH = 0x37;
constexpr unsigned char EDIT_PC_SHIFT = 0x39;

static constexpr unsigned char edit_up(unsigned char code) { return code | PROFILE_BREAK_BIT; }

struct EditStartupField {
  int field;
  unsigned char codes[PROFILE_SLOT_SIZE];  // zero-filled behind the codes
};

// The editor starts with each MSR track framed by its start and end sentinel
// as typed keys: Shift 5 ("%") before track 1, ";" before track 2, Shift ;
// before track 3, and Shift / ("?") then Enter after each track.
static const EditStartupField EDIT_STARTUP[] = {
    {33, {EDIT_PC_SHIFT, EDIT_PC_5, edit_up(EDIT_PC_5), edit_up(EDIT_PC_SHIFT)}},
    {34,
     {EDIT_PC_SHIFT, EDIT_PC_SLASH, edit_up(EDIT_PC_SLASH), edit_up(EDIT_PC_SHIFT), EDIT_PC_ENTER,
      edit_up(EDIT_PC_ENTER)}},
    {35, {EDIT_PC_SEMICOLON, edit_up(EDIT_PC_SEMICOLON)}},
    {36,
     {EDIT_PC_SHIFT, EDIT_PC_SLASH, edit_up(EDIT_PC_SLASH), edit_up(EDIT_PC_SHIFT), EDIT_PC_ENTER,
      edit_up(EDIT_PC_ENTER)}},
    {37, {EDIT_PC_SHIFT, EDIT_PC_SEMICOLON, edit_up(EDIT_PC_SEMICOLON), edit_up(EDIT_PC_SHIFT)}},
    {38,
     {EDIT_PC_SHIFT, EDIT_PC_SLASH, edit_up(EDIT_PC_SLASH), edit_up(EDIT_PC_SHIFT), EDIT_PC_ENTER,
      edit_up(EDIT_PC_ENTER)}},
};

static bool edit_is_pf(int k) { return k >= 1 && k <= PROFILE_PF_KEYS; }

static unsigned char& edit_flag(int k) { return profile[PROFILE_FLAG_BASE + k]; }

int getFieldPos(int k_index) {
  if (k_index >= 1 && k_index <= PROFILE_MSR_LAST) return profileSlotPos(k_index);
  if (k_index == PROFILE_DELAY_FIELD) return PROFILE_DELAY_POS;
  return 0;
}

void resetProfile() { std::memset(profile, 0, sizeof profile); }

void setProfile(char* p) {
  if (p != nullptr) std::memcpy(profile, p, sizeof profile);
}

int clearField(int k_index) {
  if (k_index >= 1 && k_index <= PROFILE_MSR_LAST) {
    std::memset(profile + getFieldPos(k_index), 0, PROFILE_SLOT_SIZE);
    return 1;
  }
  if (k_index == PROFILE_DELAY_FIELD) {
    profile[PROFILE_DELAY_POS] = 0;
    return 1;
  }
  return 0;
}

int IllegalNumber(const char* p) {
  if (p == nullptr || *p == '\0') return 1;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 1;
  }
  return 0;
}

long parseNumber(const char* text) {
  if (IllegalNumber(text)) return -1;
  long value = 0;
  for (; *text != '\0'; ++text) {
    int digit = *text - '0';
    if (value > (LONG_MAX - digit) / 10) return LONG_MAX;
    value = value * 10 + digit;
  }
  return value;
}

int doubleKeyPair(char* str, int* p, int* q) {
  if (str == nullptr || p == nullptr || q == nullptr) return -1;
  for (const char* c = str; *c != '\0'; ++c) {
    if (!(*c >= '0' && *c <= '9') && *c != ' ' && *c != ',') return -1;
  }

  enum { NOTHING_READ, IN_FIRST, AFTER_FIRST } stage = NOTHING_READ;
  char first[EDIT_PAIR_NUMBER_SIZE] = {};
  char second[EDIT_PAIR_NUMBER_SIZE] = {};
  int firstLen = 0;
  int secondLen = 0;
  for (const char* c = str; *c != '\0'; ++c) {
    bool digit = *c >= '0' && *c <= '9';
    if (stage == AFTER_FIRST) {
      // Separators after the first number do not start a third one: later
      // digits keep extending the second ("1 2 3" reads as 1 and 23).
      if (digit) {
        if (secondLen == EDIT_PAIR_NUMBER_SIZE - 1) return -1;
        second[secondLen++] = *c;
      }
    } else if (digit) {
      if (firstLen == EDIT_PAIR_NUMBER_SIZE - 1) return -1;
      first[firstLen++] = *c;
      stage = IN_FIRST;
    } else if (stage == IN_FIRST) {
      stage = AFTER_FIRST;
    } else if (*c == ',') {
      return -1;
    }
  }
  if (stage != AFTER_FIRST) return -1;

  long a = parseNumber(first);
  long b = secondLen > 0 ? parseNumber(second) : 0;
  if (a < 1 || a > PROFILE_PF_KEYS || b < 1 || b > PROFILE_PF_KEYS || a == b) return -1;
  if (a > b) {
    long t = a;
    a = b;
    b = t;
  }
  if (!profileLegalPair(static_cast<int>(a), static_cast<int>(b))) return -1;
  *p = static_cast<int>(a);
  *q = static_cast<int>(b);
  return 0;
}

void setStartupProfile() {
  resetProfile();
  for (const EditStartupField& s : EDIT_STARTUP) {
    std::memcpy(profile + getFieldPos(s.field), s.codes, PROFILE_SLOT_SIZE);
  }
}

int groupFlag(int k) { return edit_is_pf(k) ? edit_flag(k) : 0; }

int partnerOf(int k) { return profilePartner(profile, k); }

int groupKeys(int a, int b) {
  if (a >= b || !profileLegalPair(a, b)) return -1;
  if (edit_flag(a) != PROFILE_GROUP_NONE || edit_flag(b) != PROFILE_GROUP_NONE) return -1;
  edit_flag(a) = profileFlagFor(a, b);
  edit_flag(b) = profileFlagFor(b, a);
  std::memcpy(profile + getFieldPos(b), profile + getFieldPos(a), PROFILE_SLOT_SIZE);
  return 0;
}

int ungroupKeys(int a, int b) {
  if (!edit_is_pf(a) || !edit_is_pf(b)) return -1;
  if (edit_flag(a) == PROFILE_GROUP_NONE || edit_flag(b) == PROFILE_GROUP_NONE) return -1;
  edit_flag(a) = PROFILE_GROUP_NONE;
  edit_flag(b) = PROFILE_GROUP_NONE;
  return 0;
}

void copyToPartner(int k) {
  int partner = partnerOf(k);
  if (partner != 0) {
    std::memcpy(profile + getFieldPos(partner), profile + getFieldPos(k), PROFILE_SLOT_SIZE);
  }
}
