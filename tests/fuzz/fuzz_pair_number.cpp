// Fuzz target: IllegalNumber, parseNumber and doubleKeyPair on any text.
//
// Properties, for every text (cut at its first zero byte, as C text is):
//  - IllegalNumber gives 0 exactly when the text is one or more of the
//    digits 0 to 9, and 1 otherwise.
//  - parseNumber gives -1 when IllegalNumber says 1, otherwise the decimal
//    value, saturated at LONG_MAX (the value strtol gives for digits only).
//  - doubleKeyPair gives 0 or -1 and reads nothing beyond the text's end.
//    -1 leaves both results untouched. 0 stores a legal pair p < q, (k, k+1)
//    for k = 1..31 except 16 or (k, k+16) for k = 1..16, and only for a text
//    of digits, blanks and commas whose first number and second number (all
//    the digits after the first number's end) are that pair in some order.
//    A text whose two numbers form a legal pair gives 0 unless a number has
//    more digits than its 32-character buffer holds (then -1 is allowed).

#include "profile/edit.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

constexpr int FUZZ_UNTOUCHED = -12345;
constexpr size_t FUZZ_NUMBER_DIGITS_MAX = 31;

static bool fuzz_legal_pair(long a, long b) {
  if (a > b) std::swap(a, b);
  if (a < 1 || b > 32 || a == b) return false;
  return (b == a + 1 && a != 16) || b == a + 16;
}

static long fuzz_value(const std::string& digits) {
  if (digits.empty()) return 0;
  errno = 0;
  return strtol(digits.c_str(), nullptr, 10);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // An exact-size copy, so that a read past the terminating zero is caught.
  std::unique_ptr<char[]> str(new char[text.size() + 1]);
  memcpy(str.get(), text.c_str(), text.size() + 1);

  const bool all_digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  const int illegal = IllegalNumber(str.get());
  if (illegal != (all_digits ? 0 : 1)) abort();
  const long number = parseNumber(str.get());
  if (!all_digits && number != -1) abort();
  if (all_digits && number != fuzz_value(text)) abort();

  int p = FUZZ_UNTOUCHED;
  int q = FUZZ_UNTOUCHED;
  const int r = doubleKeyPair(str.get(), &p, &q);
  if (memcmp(str.get(), text.c_str(), text.size() + 1) != 0) abort();  // the text is only read
  if (r != 0 && r != -1) abort();
  if (r == -1 && (p != FUZZ_UNTOUCHED || q != FUZZ_UNTOUCHED)) abort();

  // The two numbers as the pair syntax reads them.
  const bool charset_ok = text.find_first_not_of("0123456789 ,") == std::string::npos;
  const size_t first_begin = text.find_first_of("0123456789");
  const bool comma_first = text.find(',') < first_begin;
  const size_t first_end =
      first_begin == std::string::npos ? std::string::npos : text.find_first_not_of("0123456789", first_begin);
  const bool two_numbers = charset_ok && !comma_first && first_end != std::string::npos;
  std::string first, second;
  if (two_numbers) {
    first = text.substr(first_begin, first_end - first_begin);
    for (size_t i = first_end; i < text.size(); ++i) {
      if (text[i] >= '0' && text[i] <= '9') second += text[i];
    }
  }
  const long a = fuzz_value(first);
  const long b = fuzz_value(second);
  const bool legal = two_numbers && fuzz_legal_pair(a, b);
  if (r == 0) {
    if (!legal || p >= q || !fuzz_legal_pair(p, q)) abort();
    if (p != std::min(a, b) || q != std::max(a, b)) abort();
  } else if (legal && first.size() <= FUZZ_NUMBER_DIGITS_MAX && second.size() <= FUZZ_NUMBER_DIGITS_MAX) {
    abort();
  }
  return 0;
}
