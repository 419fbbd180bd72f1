// The text form of a profile image (see profile/textform.h).
//
// Grammar (blanks are spaces and tabs; names are compared without regard to
// case, and runs of blanks inside a field name count as one):
//
//   text      = signature-line { line }
//   line      = [ field-line ] [ "#" comment ]         (blank lines are allowed)
//   field-line= names ":" value
//   names     = field | "PF"a "+" "PF"b                 (a double key)
//             | "PF"k "(" "with" "PF"m ")" | "PF"k "(" "flag" N ")"
//   value     = { key } [ "|" { key } ]                 (fields 1..38)
//             | N                                       (the delay, 0..255)
//             | { N }                                   (a reserved area, up to 15 bytes)
//   key       = [ "^" ] ( key-name | "Code" N )
//
// A field that is not named is empty. A key sequence ends at its first zero
// byte; what follows "|" are the bytes behind that end (Code0 a zero there).

#include "profile/textform.h"

#include "profile/keynames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

const char PROFILE_TEXT_SIGNATURE[] = "ORV Compact VELDA Keyboard profile, text form 1";

// What isProfileText looks for: the signature without its version, so that
// a text of a later form is told apart too and refused with its version.
static const char TEXTFORM_MAGIC[] = "ORV Compact VELDA Keyboard profile, text form ";

// The reserved areas of the image (profile/image.h gives the layout).
constexpr int TEXTFORM_RESERVED_LOW_POS = 1;
constexpr int TEXTFORM_RESERVED_HIGH_POS = PROFILE_DELAY_POS + 1;
constexpr int TEXTFORM_RESERVED_SIZE = 15;

// Position codes are 7 bits; the break bit marks a release.
constexpr int TEXTFORM_CODES = 128;
constexpr int TEXTFORM_BYTE_MAX = 255;

// A found word is quoted in a message only this far (and with every byte
// that is not printable ASCII shown as '?'): a message must not carry a
// file's control characters to the terminal.
constexpr std::size_t TEXTFORM_QUOTE_MAX = 24;

// Shift, Ctrl and Alt each name two keys in PCODE2ASCII. The text form keeps
// the editor's name for the right Shift (the key of the editor's start-up
// profile) and for the left Ctrl and Alt, and marks the other key's side.
struct TextformSideName {
  int code;
  const char* name;
};
static const TextformSideName TEXTFORM_SIDE_NAMES[] = {
    {44, "LShift"},  // left Shift; 57 is "Shift"
    {62, "RAlt"},    // right Alt; 60 is "Alt"
    {64, "RCtrl"},   // right Ctrl; 58 is "Ctrl"
};
// Also read: the marked names of the keys written with the editor's name.
static const TextformSideName TEXTFORM_ALIASES[] = {
    {57, "RShift"},
    {60, "LAlt"},
    {58, "LCtrl"},
};

static const char TEXTFORM_CODE_PREFIX[] = "Code";

// ---- Writing ---------------------------------------------------------------------

static std::string textform_code_name(int code) {
  for (const TextformSideName& s : TEXTFORM_SIDE_NAMES) {
    if (s.code == code) return s.name;
  }
  if (PCODE2ASCII[code][0] != '\0') return PCODE2ASCII[code];
  return TEXTFORM_CODE_PREFIX + std::to_string(code);
}

static std::string textform_key(unsigned char byte) {
  const std::string name = textform_code_name(byte & ~PROFILE_BREAK_BIT);
  return (byte & PROFILE_BREAK_BIT) ? "^" + name : name;
}

// The value of a key field: the sequence up to its first zero, then "|" and
// the bytes behind that end up to the last one that is not zero.
static std::string textform_slot_value(const unsigned char* slot) {
  int end = 0;
  while (end < PROFILE_SLOT_SIZE && slot[end] != 0) ++end;
  int last = PROFILE_SLOT_SIZE;
  while (last > end + 1 && slot[last - 1] == 0) --last;
  std::string value;
  auto add = [&value](const std::string& word) {
    if (!value.empty()) value += ' ';
    value += word;
  };
  for (int i = 0; i < end; ++i) add(textform_key(slot[i]));
  if (last > end + 1) {
    add("|");
    for (int i = end + 1; i < last; ++i) add(textform_key(slot[i]));
  }
  return value;
}

static std::string textform_line(const std::string& names, const std::string& value) {
  return value.empty() ? names + ":" : names + ": " + value;
}

static std::string textform_pf(int k) { return "PF" + std::to_string(k); }

static unsigned char textform_flag(const unsigned char* image, int k) { return image[PROFILE_FLAG_BASE + k]; }

static std::string textform_reserved_value(const unsigned char* image, int pos) {
  int last = TEXTFORM_RESERVED_SIZE;
  while (last > 0 && image[pos + last - 1] == 0) --last;
  std::string value;
  for (int i = 0; i < last; ++i) value += (i ? " " : "") + std::to_string(image[pos + i]);
  return value;
}

std::string profileUnitName(int unit) {
  if (unit == PROFILE_UNIT_RESERVED_LOW) return "Reserved 1-15";
  if (unit == PROFILE_UNIT_RESERVED_HIGH) return "Reserved 1233-1247";
  return fieldName(unit);
}

std::string profileUnitLine(const unsigned char* image, int unit) {
  if (unit == PROFILE_UNIT_RESERVED_LOW || unit == PROFILE_UNIT_RESERVED_HIGH) {
    const int pos = unit == PROFILE_UNIT_RESERVED_LOW ? TEXTFORM_RESERVED_LOW_POS : TEXTFORM_RESERVED_HIGH_POS;
    return textform_line(profileUnitName(unit), textform_reserved_value(image, pos));
  }
  if (unit == PROFILE_DELAY_FIELD) return textform_line(fieldName(unit), std::to_string(image[PROFILE_DELAY_POS]));
  if (unit < 1 || unit > PROFILE_UNITS) return "";
  std::string names = fieldName(unit);
  if (unit <= PROFILE_PF_KEYS) {
    const unsigned char flag = textform_flag(image, unit);
    if (const int m = profileFlagPartner(unit, flag)) {
      names += " (with " + textform_pf(m) + ")";
    } else if (flag != PROFILE_GROUP_NONE) {
      names += " (flag " + std::to_string(flag) + ")";
    }
  }
  return textform_line(names, textform_slot_value(image + profileSlotPos(unit)));
}

// The partner of PF k in a double key that one line can show: both flags
// name each other and both keys hold the same 32 bytes. 0 for none.
static int textform_double_partner(const unsigned char* image, int k) {
  const int m = profilePartner(image, k);
  if (m == 0) return 0;
  if (std::memcmp(image + profileSlotPos(k), image + profileSlotPos(m), PROFILE_SLOT_SIZE) != 0) return 0;
  return m;
}

std::string profileText(const unsigned char* image) {
  std::string text = std::string(PROFILE_TEXT_SIGNATURE) + "\n";
  for (int unit = 1; unit <= PROFILE_UNITS; ++unit) {
    if (unit <= PROFILE_PF_KEYS) {
      if (const int m = textform_double_partner(image, unit)) {
        if (m < unit) continue;  // written on the lower key's line
        text +=
            textform_line(textform_pf(unit) + "+" + textform_pf(m), textform_slot_value(image + profileSlotPos(unit))) +
            "\n";
        continue;
      }
    }
    const std::string line = profileUnitLine(image, unit);
    // A reserved area is written only when it holds something.
    if (unit >= PROFILE_UNIT_RESERVED_LOW && line == profileUnitName(unit) + ":") continue;
    text += line + "\n";
  }
  return text;
}

std::vector<ProfileDifference> profileDifferences(const unsigned char* before, const unsigned char* after) {
  std::vector<ProfileDifference> out;
  for (int unit = 1; unit <= PROFILE_UNITS; ++unit) {
    std::string a = profileUnitLine(before, unit), b = profileUnitLine(after, unit);
    if (a != b) out.push_back({profileUnitName(unit), std::move(a), std::move(b)});
  }
  return out;
}

bool isProfileText(const unsigned char* data, std::size_t size) {
  return size >= sizeof TEXTFORM_MAGIC - 1 && mayBeProfileText(data, size);
}

bool mayBeProfileText(const unsigned char* data, std::size_t size) {
  const std::size_t n = std::min(size, sizeof TEXTFORM_MAGIC - 1);
  return size == 0 || (data != nullptr && std::memcmp(data, TEXTFORM_MAGIC, n) == 0);
}

std::string profileTextErrorText(const ProfileTextError& error) {
  if (error.line <= 0) return error.message;
  return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": " + error.message;
}

// ---- Reading ---------------------------------------------------------------------

// One word of a line and the column where it starts (1-based).
struct TextformWord {
  std::string text;
  int column = 0;
};

// What the lines have given so far: the image being built and, for each
// unit, the line that gave it (0: not given yet).
struct TextformBuild {
  std::array<unsigned char, PROFILE_SIZE> image{};
  std::array<int, PROFILE_UNITS + 1> given{};
};

static bool textform_is_blank(char c) { return c == ' ' || c == '\t'; }

static char textform_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

static bool textform_same(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (textform_lower(a[i]) != textform_lower(b[i])) return false;
  }
  return true;
}

// Lower case, blanks trimmed and each run of them made one space.
static std::string textform_normal(const std::string& s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (textform_is_blank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += textform_lower(c);
  }
  return out;
}

static std::string textform_quote(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < TEXTFORM_QUOTE_MAX; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  if (s.size() > TEXTFORM_QUOTE_MAX) out += "...";
  return out + "\"";
}

static bool textform_fail(ProfileTextError* error, int line, int column, const std::string& message) {
  if (error) *error = ProfileTextError{line, column, message};
  return false;
}

// The words of `s` (which starts at column `first`); "|" is a word of its
// own wherever it stands.
static std::vector<TextformWord> textform_words(const std::string& s, int first) {
  std::vector<TextformWord> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (textform_is_blank(s[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (s[i] == '|') {
      ++i;
    } else {
      while (i < s.size() && !textform_is_blank(s[i]) && s[i] != '|') ++i;
    }
    words.push_back({s.substr(start, i - start), first + int(start)});
  }
  return words;
}

// A decimal number of digits only, up to `high`; nullopt otherwise.
static std::optional<int> textform_number(const std::string& s, int high) {
  if (s.empty()) return std::nullopt;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > high) return std::nullopt;
  }
  return int(value);
}

// "PF" and a number 1..32, as a PF key's number; 0 otherwise.
static int textform_pf_number(const std::string& s) {
  const std::string n = textform_normal(s);
  if (n.size() < 3 || n.compare(0, 2, "pf") != 0) return 0;
  return textform_number(n.substr(2), PROFILE_PF_KEYS).value_or(0);
}

// One key word as its byte; nullopt when it names no key.
static std::optional<unsigned char> textform_key_byte(std::string word) {
  unsigned char bit = 0;
  if (!word.empty() && word[0] == '^') {
    bit = PROFILE_BREAK_BIT;
    word.erase(0, 1);
  }
  const std::size_t prefix = sizeof TEXTFORM_CODE_PREFIX - 1;
  if (word.size() > prefix && textform_same(word.substr(0, prefix), TEXTFORM_CODE_PREFIX)) {
    if (const auto code = textform_number(word.substr(prefix), TEXTFORM_CODES - 1)) return (unsigned char)(*code | bit);
    return std::nullopt;
  }
  for (int code = 1; code < TEXTFORM_CODES; ++code) {
    if (PCODE2ASCII[code][0] != '\0' && textform_same(word, textform_code_name(code).c_str()))
      return (unsigned char)(code | bit);
  }
  for (const TextformSideName& a : TEXTFORM_ALIASES) {
    if (textform_same(word, a.name)) return (unsigned char)(a.code | bit);
  }
  return std::nullopt;
}

// A key field's value into its 32-byte slot.
static bool textform_read_keys(const std::vector<TextformWord>& words, int line, unsigned char* slot,
                               ProfileTextError* error) {
  std::array<unsigned char, PROFILE_SLOT_SIZE> bytes{};
  int count = 0;    // bytes of the sequence
  int behind = -1;  // bytes behind its end once "|" was read
  for (const TextformWord& w : words) {
    if (w.text == "|") {
      if (behind >= 0) return textform_fail(error, line, w.column, "expected a key name, found a second \"|\"");
      behind = 0;
      continue;
    }
    if (w.text == "^") return textform_fail(error, line, w.column, "expected a key name after \"^\"");
    const auto byte = textform_key_byte(w.text);
    if (!byte) return textform_fail(error, line, w.column, "expected a key name, found " + textform_quote(w.text));
    if (behind < 0) {
      if (*byte == 0)
        return textform_fail(error, line, w.column,
                             "expected a key, found \"Code0\" (a zero byte ends the sequence; the bytes behind "
                             "its end follow \"|\")");
      if (count == PROFILE_SLOT_SIZE)
        return textform_fail(error, line, w.column, "expected the end of the field: it holds at most 32 codes");
      bytes[size_t(count++)] = *byte;
    } else {
      // The sequence's end is a zero byte of its own, then what follows it.
      const int at = count + 1 + behind;
      if (at >= PROFILE_SLOT_SIZE)
        return textform_fail(error, line, w.column, "expected the end of the field: it holds 32 bytes in all");
      bytes[size_t(at)] = *byte;
      ++behind;
    }
  }
  std::memcpy(slot, bytes.data(), bytes.size());
  return true;
}

static bool textform_read_delay(const std::vector<TextformWord>& words, int line, int value_column, unsigned char* out,
                                ProfileTextError* error) {
  const char* expected = "expected the delay in milliseconds (0 to 255)";
  if (words.empty()) return textform_fail(error, line, value_column, expected);
  const auto n = textform_number(words[0].text, TEXTFORM_BYTE_MAX);
  if (!n)
    return textform_fail(error, line, words[0].column,
                         std::string(expected) + ", found " + textform_quote(words[0].text));
  if (words.size() > 1)
    return textform_fail(error, line, words[1].column,
                         "expected the end of the line, found " + textform_quote(words[1].text));
  *out = static_cast<unsigned char>(*n);
  return true;
}

static bool textform_read_reserved(const std::vector<TextformWord>& words, int line, unsigned char* out,
                                   ProfileTextError* error) {
  std::array<unsigned char, TEXTFORM_RESERVED_SIZE> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == bytes.size()) return textform_fail(error, line, words[i].column, "expected at most 15 byte values");
    const auto n = textform_number(words[i].text, TEXTFORM_BYTE_MAX);
    if (!n)
      return textform_fail(error, line, words[i].column,
                           "expected a byte value (0 to 255), found " + textform_quote(words[i].text));
    bytes[i] = static_cast<unsigned char>(*n);
  }
  std::memcpy(out, bytes.data(), bytes.size());
  return true;
}

// Records that `line` gives `unit`; false (with the message) when an earlier
// line gave it already.
static bool textform_claim(TextformBuild* b, int unit, int line, int column, ProfileTextError* error) {
  if (b->given[size_t(unit)] != 0)
    return textform_fail(
        error, line, column,
        profileUnitName(unit) + " is given twice (first on line " + std::to_string(b->given[size_t(unit)]) + ")");
  b->given[size_t(unit)] = line;
  return true;
}

// The unit a field name names, 0 for none.
static int textform_unit(const std::string& name) {
  const std::string n = textform_normal(name);
  for (int unit = 1; unit <= PROFILE_UNITS; ++unit) {
    if (n == textform_normal(profileUnitName(unit))) return unit;
  }
  return 0;
}

// What the names before ":" say: the units the line gives (one, or the two
// keys of a double key) and the grouping flag of each PF key among them.
struct TextformNames {
  int units[2] = {0, 0};
  int flags[2] = {0, 0};
};

// "with PFm" or "flag N" inside the parentheses after PF k.
static bool textform_read_grouping(const std::string& inside, int column, int line, int k, int* flag,
                                   ProfileTextError* error) {
  const std::vector<TextformWord> words = textform_words(inside, column);
  const char* expected = "expected \"(with PFn)\" or \"(flag N)\"";
  if (words.size() != 2) return textform_fail(error, line, column, expected);
  if (textform_same(words[0].text, "with")) {
    const int m = textform_pf_number(words[1].text);
    if (m == 0 || !profileLegalPair(k, m))
      return textform_fail(
          error, line, words[1].column,
          "expected the PF key next to " + textform_pf(k) + " or 16 apart, found " + textform_quote(words[1].text));
    *flag = profileFlagFor(k, m);
    return true;
  }
  if (textform_same(words[0].text, "flag")) {
    const auto n = textform_number(words[1].text, TEXTFORM_BYTE_MAX);
    if (!n)
      return textform_fail(error, line, words[1].column,
                           "expected a flag value (0 to 255), found " + textform_quote(words[1].text));
    *flag = *n;
    return true;
  }
  return textform_fail(error, line, words[0].column, expected);
}

static bool textform_read_names(const std::string& part, int line, TextformNames* out, ProfileTextError* error) {
  std::size_t first = 0;
  while (first < part.size() && textform_is_blank(part[first])) ++first;
  const int column = int(first) + 1;
  const std::size_t open = part.find('(');
  const std::size_t plus = part.find('+');
  const std::string head = part.substr(0, open);

  if (plus != std::string::npos && plus < open) {
    const int a = textform_pf_number(part.substr(0, plus));
    const int b =
        textform_pf_number(part.substr(plus + 1, open == std::string::npos ? std::string::npos : open - plus - 1));
    if (a == 0 || b == 0 || open != std::string::npos)
      return textform_fail(
          error, line, column,
          "expected a double key of two PF keys (PF1+PF17), found " + textform_quote(part.substr(first)));
    if (!profileLegalPair(a, b))
      return textform_fail(
          error, line, column,
          "expected two PF keys next to each other or 16 apart, found " + textform_quote(part.substr(first)));
    *out = TextformNames{{a, b}, {profileFlagFor(a, b), profileFlagFor(b, a)}};
    return true;
  }

  const int unit = textform_unit(head);
  if (unit == 0)
    return textform_fail(error, line, column,
                         "expected a field name (PF1 to PF32, MSR T1 Head to MSR T3 Tail, Key to Key Delay), found " +
                             textform_quote(textform_normal(head).empty() ? part.substr(first) : head.substr(first)));
  *out = TextformNames{{unit, 0}, {0, 0}};
  if (open == std::string::npos) return true;

  const int open_column = int(open) + 1;
  if (unit > PROFILE_PF_KEYS)
    return textform_fail(error, line, open_column, "expected \":\" (only a PF key has a grouping)");
  const std::size_t close = part.find(')', open);
  if (close == std::string::npos) return textform_fail(error, line, int(part.size()) + 1, "expected \")\"");
  for (std::size_t i = close + 1; i < part.size(); ++i) {
    if (!textform_is_blank(part[i])) return textform_fail(error, line, int(i) + 1, "expected \":\"");
  }
  return textform_read_grouping(part.substr(open + 1, close - open - 1), open_column + 1, line, unit, &out->flags[0],
                                error);
}

// One line that is not blank: names, ":" and the value.
static bool textform_read_line(const std::string& text, int line, TextformBuild* b, ProfileTextError* error) {
  std::size_t first = 0;
  while (first < text.size() && textform_is_blank(text[first])) ++first;
  const int name_column = int(first) + 1;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return textform_fail(error, line, name_column, "expected a field name and \":\"");
  TextformNames names;
  if (!textform_read_names(text.substr(0, colon), line, &names, error)) return false;
  const int value_column = int(colon) + 2;
  const std::vector<TextformWord> words = textform_words(text.substr(colon + 1), value_column);

  for (int unit : names.units) {
    if (unit != 0 && !textform_claim(b, unit, line, name_column, error)) return false;
  }
  const int unit = names.units[0];
  unsigned char* image = b->image.data();
  if (unit == PROFILE_UNIT_RESERVED_LOW)
    return textform_read_reserved(words, line, image + TEXTFORM_RESERVED_LOW_POS, error);
  if (unit == PROFILE_UNIT_RESERVED_HIGH)
    return textform_read_reserved(words, line, image + TEXTFORM_RESERVED_HIGH_POS, error);
  if (unit == PROFILE_DELAY_FIELD)
    return textform_read_delay(words, line, value_column, image + PROFILE_DELAY_POS, error);
  if (!textform_read_keys(words, line, image + profileSlotPos(unit), error)) return false;
  for (int i = 0; i < 2; ++i) {
    const int k = names.units[i];
    if (k == 0 || k > PROFILE_PF_KEYS) continue;
    image[PROFILE_FLAG_BASE + k] = static_cast<unsigned char>(names.flags[i]);
    if (i == 1) std::memcpy(image + profileSlotPos(k), image + profileSlotPos(unit), PROFILE_SLOT_SIZE);
  }
  return true;
}

static std::string textform_expect_signature() {
  return std::string("expected the first line \"") + PROFILE_TEXT_SIGNATURE + "\"";
}

bool profileFromText(const std::string& text, unsigned char* image, ProfileTextError* error) {
  TextformBuild build;
  int line = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(start, end - start);
    start = end + 1;
    ++line;
    if (!content.empty() && content.back() == '\r') content.pop_back();
    if (line == 1) {
      while (!content.empty() && textform_is_blank(content.back())) content.pop_back();
      if (content != PROFILE_TEXT_SIGNATURE) {
        const std::size_t n = sizeof TEXTFORM_MAGIC - 1;
        const bool other_form = content.compare(0, n, TEXTFORM_MAGIC) == 0;
        return textform_fail(error, 1, other_form ? int(n) + 1 : 1,
                             other_form ? "expected text form 1, found " + textform_quote(content.substr(n))
                                        : textform_expect_signature());
      }
      continue;
    }
    const std::size_t comment = content.find('#');
    if (comment != std::string::npos) content.resize(comment);
    if (textform_normal(content).empty()) continue;
    if (!textform_read_line(content, line, &build, error)) return false;
  }
  if (line == 0) return textform_fail(error, 1, 1, textform_expect_signature());
  build.image[PROFILE_LRC_POS] = profileLRC(build.image.data());
  std::memcpy(image, build.image.data(), build.image.size());
  return true;
}
