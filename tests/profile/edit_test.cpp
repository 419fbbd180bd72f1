// The editor's image operations: field offsets, number parsing, the PF pair
// syntax, the start-up contents, grouping and the partner rule.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "profile/edit.h"

namespace {

using Image = std::array<unsigned char, PROFILE_SIZE>;

// Returns the global image by value, so what a test does to profile afterwards leaves the copy
// alone and the two can be compared byte for byte.
Image snapshot() {
  Image copy;
  std::memcpy(copy.data(), profile, PROFILE_SIZE);
  return copy;
}

// Every byte different and non-zero, so a stray write or copy shows.
void fillPattern() {
  // The values run from 1 to 251 and start over at byte 251. That period does not fit the 32-byte
  // slots, so no two slots hold the same bytes: PF3's begins with 81, PF4's with 113.
  for (int i = 0; i < PROFILE_SIZE; ++i) profile[i] = static_cast<unsigned char>(i % 251 + 1);
}

// Writes the flag byte directly, past the checks of groupKeys, so that a test can build flags no
// grouping would leave. The flag of PF3 is byte 1250.
void setFlag(int k, unsigned char flag) { profile[PROFILE_FLAG_BASE + k] = flag; }

// The tests share one global profile; clearing it before each of them keeps their order from
// mattering.
class ProfileEdit : public ::testing::Test {
 protected:
  void SetUp() override { resetProfile(); }
};

// Field k starts at 16 + (k - 1) * 32, so field 33 is at 16 + 1024 = 1040. Numbers outside 1 to 39
// give 0; the two int extremes would overflow if the offset were worked out before the range was
// tested.
TEST_F(ProfileEdit, field_positions_follow_the_layout) {
  const struct {
    int k;
    int pos;
  } cases[] = {
      {1, 16}, {2, 48}, {32, 1008}, {33, 1040},   {38, 1200},   {39, 1232},
      {0, 0},  {40, 0}, {-1, 0},    {INT_MIN, 0}, {INT_MAX, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(getFieldPos(c.k), c.pos) << "field " << c.k;
}

// The two functions must agree on every text: whatever IllegalNumber flags, parseNumber answers
// with -1. That value cannot be mistaken for a number read, since a minus sign is itself refused.
TEST_F(ProfileEdit, only_plain_digits_are_a_number) {
  const struct {
    const char* text;
    int illegal;
    long value;
  } cases[] = {
      {"12", 0, 12},  {"0", 0, 0},    {"007", 0, 7}, {"39", 0, 39},  {nullptr, 1, -1}, {"", 1, -1},    {" 12", 1, -1},
      {"12 ", 1, -1}, {"+12", 1, -1}, {"-1", 1, -1}, {"1 2", 1, -1}, {"12a", 1, -1},   {"1.5", 1, -1}, {"\t3", 1, -1},
  };
  for (const auto& c : cases) {
    const char* name = c.text ? c.text : "(null)";
    EXPECT_EQ(IllegalNumber(c.text), c.illegal) << "[" << name << "]";
    EXPECT_EQ(parseNumber(c.text), c.value) << "[" << name << "]";
  }
}

TEST_F(ProfileEdit, long_digit_runs_saturate_instead_of_wrapping) {
  // 2^32 + 39: a 32-bit wrap would turn it into field 39.
  EXPECT_EQ(parseNumber("4294967335"), 4294967335L);
  // The largest long and the first number past it give the same result, so LONG_MAX means "this
  // much or more".
  EXPECT_EQ(parseNumber("9223372036854775807"), LONG_MAX);
  EXPECT_EQ(parseNumber("9223372036854775808"), LONG_MAX);
  EXPECT_EQ(parseNumber("18446744073709551655"), LONG_MAX);  // 2^64 + 39
  EXPECT_EQ(parseNumber(std::string(200, '9').c_str()), LONG_MAX);
  // It is the value that saturates, not the length: 102 digits with a hundred leading zeros are
  // still 39.
  EXPECT_EQ(parseNumber((std::string(100, '0') + "39").c_str()), 39);
}

// Spaces and commas separate the numbers, a tab does not, and a comma may not come first. The pair
// is handed back lower key first, so "17 1" gives 1 and 17. A number may have up to 31 digits,
// leading zeros included.
TEST_F(ProfileEdit, pair_syntax_table) {
  const std::string digits31 = std::string(30, '0') + "1";  // fills the number buffer
  const std::string digits32 = std::string(31, '0') + "1";  // one digit too many
  const struct {
    std::string text;
    int result;
    int p;
    int q;
  } cases[] = {
      {"1 17", 0, 1, 17},
      {"1,2", 0, 1, 2},
      {" 1 2", 0, 1, 2},
      {"1 , 2", 0, 1, 2},
      {"17 1", 0, 1, 17},
      {"16 32", 0, 16, 32},
      {"32 16", 0, 16, 32},
      {"31 32", 0, 31, 32},
      {"15 16", 0, 15, 16},
      {"17 18", 0, 17, 18},
      {"1 2 ", 0, 1, 2},
      {"1   2", 0, 1, 2},
      {"01 002", 0, 1, 2},
      {"1 2 0", -1, 0, 0},  // the second number reads as 20: PF1 and PF20 are no pair
      {"16 17", -1, 0, 0},
      {"17 16", -1, 0, 0},
      {"1 3", -1, 0, 0},
      {"0 1", -1, 0, 0},
      {"32 33", -1, 0, 0},
      {"17 33", -1, 0, 0},
      {"5 5", -1, 0, 0},
      {"1", -1, 0, 0},
      {"1 ", -1, 0, 0},
      {"", -1, 0, 0},
      {"   ", -1, 0, 0},
      {",1 2", -1, 0, 0},
      {"1 2 3", -1, 0, 0},
      {"1a 2", -1, 0, 0},
      {"1\t2", -1, 0, 0},
      {"-1 2", -1, 0, 0},
      {"4294967297 2", -1, 0, 0},  // 2^32 + 1 must not wrap to PF1
      {digits31 + " 2", 0, 1, 2},
      {"2 " + digits31, 0, 1, 2},
      {digits32 + " 2", -1, 0, 0},
      {"2 " + digits32, -1, 0, 0},
      {std::string(5000, '7') + " " + std::string(5000, '7'), -1, 0, 0},
  };
  for (const auto& c : cases) {
    // The row is const, so the parser gets a writable copy that ends exactly at its terminating
    // zero.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    // -7 is neither a key nor a result of the parser, so finding it afterwards proves that a
    // refused text left both outputs alone.
    int p = -7, q = -7;
    int result = doubleKeyPair(text.data(), &p, &q);
    const std::string shown = c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text;
    EXPECT_EQ(result, c.result) << "[" << shown << "]";
    if (c.result == 0) {
      EXPECT_EQ(p, c.p) << "[" << shown << "]";
      EXPECT_EQ(q, c.q) << "[" << shown << "]";
    } else {
      EXPECT_EQ(p, -7) << "[" << shown << "] changed *p";
      EXPECT_EQ(q, -7) << "[" << shown << "] changed *q";
    }
  }
  int p = -7, q = -7;
  EXPECT_EQ(doubleKeyPair(nullptr, &p, &q), -1);
  EXPECT_EQ(p, -7);
}

// Tries every ordered pair from 0 to 33, one number beyond the keys at either end, so that the
// count at the end catches a pair wrongly taken as well as one wrongly refused.
TEST_F(ProfileEdit, the_legal_pairs_are_two_rows_of_sixteen) {
  int accepted = 0;
  for (int a = 0; a <= 33; ++a) {
    for (int b = 0; b <= 33; ++b) {
      std::string text = std::to_string(a) + " " + std::to_string(b);
      int p = 0, q = 0;
      if (doubleKeyPair(text.data(), &p, &q) != 0) continue;
      ++accepted;
      EXPECT_TRUE(q - p == 1 || q - p == 16) << text;
      // 16 and 17 differ by one but lie in different rows, so the difference alone would let them
      // through.
      EXPECT_FALSE(p == 16 && q == 17) << text;
    }
  }
  // Each row of 16 has 15 neighbouring pairs, 30 in both, and 16 more pairs join the rows: 46
  // pairs, 92 orders.
  EXPECT_EQ(accepted, 2 * (30 + 16));  // each pair in both orders
}

TEST_F(ProfileEdit, startup_profile_frames_the_msr_tracks) {
  fillPattern();
  setStartupProfile();
  const std::vector<unsigned char> tail = {0x39, 0x37, 0xB7, 0xB9, 0x2B, 0xAB};
  const struct {
    int k;
    std::vector<unsigned char> codes;
  } cases[] = {
      {33, {0x39, 0x06, 0x86, 0xB9}}, {34, tail}, {35, {0x28, 0xA8}}, {36, tail},
      {37, {0x39, 0x28, 0xA8, 0xB9}}, {38, tail},
  };
  // Starts as all zeros, so whatever the old pattern leaves behind, flags and PF slots included,
  // counts as a failure.
  Image expected{};
  for (const auto& c : cases) {
    std::memcpy(expected.data() + getFieldPos(c.k), c.codes.data(), c.codes.size());
  }
  for (int i = 0; i < PROFILE_SIZE; ++i) {
    EXPECT_EQ(profile[i], expected[i]) << "byte " << i;
  }
  // XORed together the codes cancel: fields 33 and 37 each give 0, the three tails leave 0x80, and
  // 0x28 with 0xA8 in field 35 leaves the other 0x80.
  EXPECT_EQ(profileLRC(profile), 0);
}

TEST_F(ProfileEdit, reset_and_set_copy_whole_images) {
  fillPattern();
  resetProfile();
  EXPECT_EQ(snapshot(), Image{});

  std::array<char, PROFILE_SIZE> source;
  // The values fall from 255 to 0 and start over, so zero bytes lie in the middle of the image; a
  // copy that stopped at the first one would be caught.
  for (int i = 0; i < PROFILE_SIZE; ++i) source[i] = static_cast<char>(255 - i % 256);
  setProfile(source.data());
  EXPECT_EQ(std::memcmp(profile, source.data(), PROFILE_SIZE), 0);
  // A null source is ignored: the image set before stays as it was.
  setProfile(nullptr);
  EXPECT_EQ(std::memcmp(profile, source.data(), PROFILE_SIZE), 0);
}

TEST_F(ProfileEdit, grouping_pf3_with_pf4_flags_both_and_copies_pf3) {
  fillPattern();
  setFlag(3, 0);
  setFlag(4, 0);
  Image before = snapshot();
  ASSERT_EQ(groupKeys(3, 4), 0);
  EXPECT_EQ(profile[1250], 1);
  EXPECT_EQ(profile[1251], 2);
  // PF3's slot is at 80 and PF4's at 112. The comparison is with the snapshot, so it also shows
  // that the copy went from PF3 to PF4 and not back.
  EXPECT_EQ(std::memcmp(profile + 112, before.data() + 80, 32), 0);
  for (int i = 0; i < PROFILE_SIZE; ++i) {
    if ((i >= 112 && i < 144) || i == 1250 || i == 1251) continue;
    EXPECT_EQ(profile[i], before[i]) << "byte " << i << " changed";
  }
  EXPECT_EQ(partnerOf(3), 4);
  EXPECT_EQ(partnerOf(4), 3);
}

// 21 is 5 + 16. Flag 16 says that the partner is 16 keys on, flag 32 that it is 16 keys back, as 1
// and 2 do for the next and the previous key.
TEST_F(ProfileEdit, grouping_across_the_rows_uses_flags_16_and_32) {
  ASSERT_EQ(groupKeys(5, 21), 0);
  EXPECT_EQ(groupFlag(5), 16);
  EXPECT_EQ(groupFlag(21), 32);
  EXPECT_EQ(partnerOf(5), 21);
  EXPECT_EQ(partnerOf(21), 5);
}

// groupKeys wants the lower key first and does not sort as doubleKeyPair does, so 4 and 3 are
// refused. Any flag other than 0 makes a key count as grouped, even a value that names no partner.
TEST_F(ProfileEdit, grouping_refuses_keys_already_grouped_or_no_pair) {
  const struct {
    const char* name;
    int a;
    int b;
    std::vector<std::pair<int, unsigned char>> flags;
  } cases[] = {
      {"first key grouped", 3, 4, {{3, 16}}},
      {"second key grouped", 3, 4, {{4, 32}}},
      {"odd flag counts as grouped", 3, 4, {{4, 7}}},
      {"end of row", 16, 17, {}},
      {"not neighbours", 1, 3, {}},
      {"reversed", 4, 3, {}},
      {"past PF32", 32, 33, {}},
      {"below PF1", 0, 1, {}},
  };
  for (const auto& c : cases) {
    fillPattern();
    // The pattern leaves non-zero flags on the keys; without this every row would be refused as
    // already grouped, whatever it is meant to show.
    for (int k = 1; k <= PROFILE_PF_KEYS; ++k) setFlag(k, 0);
    for (auto [k, flag] : c.flags) setFlag(k, flag);
    Image before = snapshot();
    EXPECT_EQ(groupKeys(c.a, c.b), -1) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name << ": image changed";
  }
}

TEST_F(ProfileEdit, ungrouping_clears_the_two_named_flags_only) {
  ASSERT_EQ(groupKeys(1, 2), 0);
  ASSERT_EQ(groupKeys(3, 4), 0);
  // Grouping left the slots of each pair alike. These codes make them differ, so that a copy made
  // by mistake later on would show.
  profile[getFieldPos(2)] = 0x1F;
  profile[getFieldPos(3)] = 0x20;
  Image before = snapshot();

  // PF2 and PF3 are each grouped with a third key.
  ASSERT_EQ(ungroupKeys(2, 3), 0);
  EXPECT_EQ(groupFlag(2), 0);
  EXPECT_EQ(groupFlag(3), 0);
  EXPECT_EQ(groupFlag(1), 1);
  EXPECT_EQ(groupFlag(4), 2);
  // Compares everything up to the byte before PF1's flag.
  EXPECT_EQ(std::memcmp(profile, before.data(), PROFILE_FLAG_BASE + 1), 0) << "sequences changed";

  // The keys left behind name partners that no longer answer: no copy.
  EXPECT_EQ(partnerOf(1), 0);
  EXPECT_EQ(partnerOf(4), 0);
  before = snapshot();
  // PF1 still has flag 1, which points to PF2. Were the copy made on that alone, PF1's empty slot
  // would wipe out the 0x1F in PF2.
  copyToPartner(1);
  copyToPartner(4);
  EXPECT_EQ(snapshot(), before);
}

// Only PF1 is grouped, so each row has at least one key that is not. The refusal covers both keys:
// PF1 keeps its flag even when it is the one named first.
TEST_F(ProfileEdit, ungrouping_refuses_a_key_that_is_not_grouped) {
  const struct {
    const char* name;
    int a;
    int b;
  } cases[] = {
      {"second not grouped", 1, 3}, {"first not grouped", 3, 1}, {"neither", 5, 6},
      {"field 33", 1, 33},          {"field 0", 0, 1},
  };
  for (const auto& c : cases) {
    resetProfile();
    setFlag(1, 1);
    Image before = snapshot();
    EXPECT_EQ(ungroupKeys(c.a, c.b), -1) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

// A partner is returned only if the flag leads to a key in a legal pair and that key's flag leads
// back. With 1 on PF3 and 32 on PF4, PF3 points to PF4 but PF4 points 16 keys back, so the answer
// is 0.
TEST_F(ProfileEdit, a_flag_names_a_partner_only_in_a_legal_answered_pair) {
  const struct {
    const char* name;
    std::vector<std::pair<int, unsigned char>> flags;
    int k;
    int partner;
  } cases[] = {
      {"neighbours, lower", {{3, 1}, {4, 2}}, 3, 4},
      {"neighbours, upper", {{3, 1}, {4, 2}}, 4, 3},
      {"rows, upper row", {{16, 16}, {32, 32}}, 16, 32},
      {"rows, lower row", {{16, 16}, {32, 32}}, 32, 16},
      {"one-sided", {{3, 1}}, 3, 0},
      {"partner names another key", {{3, 1}, {4, 32}}, 3, 0},
      {"PF32 next would be field 33", {{32, 1}}, 32, 0},
      {"PF1 previous would be field 0", {{1, 2}}, 1, 0},
      {"PF3 16 back would be before PF1", {{3, 32}}, 3, 0},
      {"PF17 16 on would be past PF32", {{17, 16}}, 17, 0},
      {"PF16 and PF17 end different rows", {{16, 1}, {17, 2}}, 16, 0},
      {"PF17 and PF16 end different rows", {{16, 1}, {17, 2}}, 17, 0},
      {"other value", {{3, 7}, {4, 2}}, 3, 0},
      {"not grouped", {}, 3, 0},
      {"MSR field", {}, 33, 0},
      {"delay field", {}, 39, 0},
      {"field 0", {}, 0, 0},
      {"field 40", {}, 40, 0},
  };
  for (const auto& c : cases) {
    resetProfile();
    for (auto [k, flag] : c.flags) setFlag(k, flag);
    EXPECT_EQ(partnerOf(c.k), c.partner) << c.name;
  }
}

TEST_F(ProfileEdit, nonsense_flags_from_a_file_copy_nothing) {
  // Flag 1 on PF32 would copy over the MSR heads; 32 on PF3 over bytes 0..31.
  const struct {
    const char* name;
    int k;
    unsigned char flag;
  } cases[] = {
      {"PF32 flag 1", 32, 1}, {"PF3 flag 32", 3, 32}, {"PF17 flag 16", 17, 16},
      {"PF1 flag 2", 1, 2},   {"PF16 flag 1", 16, 1}, {"PF5 flag 200", 5, 200},
  };
  for (const auto& c : cases) {
    fillPattern();
    for (int k = 1; k <= PROFILE_PF_KEYS; ++k) setFlag(k, 0);
    setFlag(c.k, c.flag);
    // Gives PF17 flag 2 in the PF16 row, so both flags agree and only the end of the row is left
    // as a reason to refuse. PF32 is left out because the next flag would belong to field 33.
    if (c.flag == 1 && c.k < 32) setFlag(c.k + 1, 2);  // even answered
    Image before = snapshot();
    copyToPartner(c.k);
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(ProfileEdit, capture_copies_the_slot_to_the_partner) {
  ASSERT_EQ(groupKeys(8, 24), 0);
  const unsigned char codes[] = {0x39, 0x1F, 0x9F, 0xB9};
  std::memcpy(profile + getFieldPos(24), codes, sizeof codes);
  // The copy goes from the key named to its partner, here from the lower row up to PF8, and takes
  // the whole slot, not just the four codes.
  copyToPartner(24);
  EXPECT_EQ(std::memcmp(profile + getFieldPos(8), profile + getFieldPos(24), PROFILE_SLOT_SIZE), 0);
}

TEST_F(ProfileEdit, group_flag_is_zero_outside_the_pf_keys) {
  // With no zero byte anywhere in the image, a 0 for these fields can only come from the range
  // check, not from a byte that happened to be read.
  fillPattern();
  for (int k : {0, 33, 38, 39, 40, -1}) EXPECT_EQ(groupFlag(k), 0) << "field " << k;
  setFlag(7, 99);
  // Within the PF keys the byte is returned as it stands, even a value that partnerOf would not
  // accept.
  EXPECT_EQ(groupFlag(7), 99);
}

TEST_F(ProfileEdit, clear_field_touches_only_that_field) {
  const struct {
    const char* name;
    int k;
    int result;
    int from;
    int length;
  } cases[] = {
      {"PF1", 1, 1, 16, 32},
      {"PF32", 32, 1, 1008, 32},
      {"track 3 tail stops before the delay", 38, 1, 1200, 32},
      {"delay leaves reserved bytes and flags", 39, 1, 1232, 1},
      {"field 0", 0, 0, 0, 0},
      {"field 40", 40, 0, 0, 0},
      {"negative", -3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    fillPattern();
    Image expected = snapshot();
    // Rows with a refused field have length 0, so their expected image is the untouched pattern.
    // For field 39 one byte is cleared, at 1232, not a slot of 32.
    std::memset(expected.data() + c.from, 0, c.length);
    EXPECT_EQ(clearField(c.k), c.result) << c.name;
    EXPECT_EQ(snapshot(), expected) << c.name;
  }
}

// The codes are in PF3 before the grouping, which is what puts them into PF4. Clearing PF3 does
// not pass through to PF4, and the pair stays grouped, so a later copyToPartner(3) would empty PF4
// too.
TEST_F(ProfileEdit, clearing_a_grouped_key_leaves_its_partner_and_flags) {
  const unsigned char codes[] = {0x1F, 0x9F};
  std::memcpy(profile + getFieldPos(3), codes, sizeof codes);
  ASSERT_EQ(groupKeys(3, 4), 0);
  ASSERT_EQ(clearField(3), 1);
  EXPECT_EQ(profile[getFieldPos(3)], 0);
  EXPECT_EQ(std::memcmp(profile + getFieldPos(4), codes, sizeof codes), 0);
  EXPECT_EQ(groupFlag(3), 1);
  EXPECT_EQ(groupFlag(4), 2);
}

}  // namespace
