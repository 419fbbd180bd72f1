// Key names, field labels and the text form of a field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "profile/edit.h"
#include "profile/keynames.h"

namespace {

// getDisplayString's text, or "(null)".
std::string shown(int k, int width) {
  // The caller owns the returned array, so the unique_ptr for arrays frees it on return. A null
  // result becomes "(null)", which keeps it apart from an empty text.
  std::unique_ptr<char[]> text(getDisplayString(k, width));
  return text ? std::string(text.get()) : std::string("(null)");
}

// Clears the whole slot before copying, so no code of an earlier case is left behind the new ones.
// The length is not checked: codes may hold at most PROFILE_SLOT_SIZE entries, or the copy runs
// past the slot.
void putField(int k, const std::vector<unsigned char>& codes) {
  std::memset(profile + getFieldPos(k), 0, PROFILE_SLOT_SIZE);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!codes.empty()) std::memcpy(profile + getFieldPos(k), codes.data(), codes.size());
}

TEST(KeyNames, names_by_position_code) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {1, "`"},      {2, "1"},      {11, "0"},     {12, "-"},        {13, "+"},   {15, "BackSpace"}, {16, "TAB"},
      {17, "Q"},     {27, "["},     {28, "]"},     {30, "CapsLock"}, {31, "A"},   {40, ";"},         {41, "'"},
      {42, "\\"},    {43, "Enter"}, {44, "Shift"}, {46, "Z"},        {53, ","},   {54, "."},         {55, "/"},
      {57, "Shift"}, {58, "Ctrl"},  {60, "Alt"},   {61, "Space"},    {62, "Alt"}, {64, "Ctrl"},      {76, "Delete"},
      {104, "Del"},  {112, "F1"},   {121, "F10"},  {123, "F12"},
  };
  for (const auto& c : cases) EXPECT_STREQ(PCODE2ASCII[c.code], c.name) << "code " << c.code;

  // The codes without a name, listed so that the loop below checks both ways: a name that turns up
  // for one of these fails, and so does a name lost from another code below 128.
  std::set<int> unnamed = {0, 14, 29, 45, 56, 59, 63};
  for (int c = 65; c <= 75; ++c) unnamed.insert(c);
  for (int c = 77; c <= 103; ++c) unnamed.insert(c);
  for (int c = 105; c <= 111; ++c) unnamed.insert(c);
  for (int c = 124; c <= 127; ++c) unnamed.insert(c);
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(PCODE2ASCII[c][0] == '\0', unnamed.count(c) == 1) << "code " << c;
  }
}

TEST(KeyNames, field_labels) {
  EXPECT_STREQ(field[0], "");
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(std::string(field[k]), "PF" + std::to_string(k));
  EXPECT_STREQ(field[33], "MSR Track 1 Head ");
  EXPECT_STREQ(field[34], "MSR Track 1 Tail");
  EXPECT_STREQ(field[35], "MSR Track 2 Head");
  EXPECT_STREQ(field[36], "MSR Track 2 Tail");
  EXPECT_STREQ(field[37], "MSR Track 3 Head");
  EXPECT_STREQ(field[38], "MSR Track 3 Tail");
  EXPECT_STREQ(field[39], "Sending Delay");
}

TEST(KeyNames, display_strings_cut_to_the_width) {
  // 0x39 is 57, Shift, and 0x1F is 31, A; with 0x80 added they are the releases, shown with ^. The
  // text has 18 characters, whole at width 17 and cut at 16: a cut text keeps the first width - 3
  // characters and adds two dots, here 13 + 2 = 15.
  const std::vector<unsigned char> shiftA = {0x39, 0x1F, 0x9F, 0xB9};
  const std::vector<unsigned char> tail = {0x39, 0x37, 0xB7, 0xB9, 0x2B, 0xAB};
  const std::vector<unsigned char> head1 = {0x39, 0x06, 0x86, 0xB9};
  const std::vector<unsigned char> head2 = {0x28, 0xA8};
  std::vector<unsigned char> sixteen;  // A S D F G H J K L ; ' \ Z X C V, make and break
  // Sixteen codes, each with its release, fill all 32 bytes, so no zero byte ends this field.
  for (unsigned char code : {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 46, 47, 48, 49}) {
    sixteen.push_back(code);
    sixteen.push_back(code | 0x80);
  }
  const std::vector<unsigned char> a = {0x1F, 0x9F};
  const std::vector<unsigned char> unnamedThenA = {0x0E, 0x8E, 0x1F, 0x9F};
  // Each byte is 0x80 + 15 and shows as " ^BackSpace", 11 characters, so the 32 of them make 352.
  const std::vector<unsigned char> allBackSpaceUps(32, 0x8F);  // longest possible text

  const struct {
    const char* name;
    std::vector<unsigned char> codes;
    int width;
    std::string text;
  } cases[] = {
      {"shift A at 17", shiftA, 17, " Shift A ^A ^Shift"},
      {"shift A at 8192", shiftA, 8192, " Shift A ^A ^Shift"},
      {"shift A at 16 is cut", shiftA, 16, " Shift A ^A ^.."},
      {"tail whole", tail, 8192, " Shift / ^/ ^Shift Enter ^Enter"},
      {"tail at 22", tail, 22, " Shift / ^/ ^Shift .."},
      {"track 1 head", head1, 25, " Shift 5 ^5 ^Shift"},
      {"track 2 head", head2, 25, " ; ^;"},
      {"sixteen pairs at 34", sixteen, 34, " A ^A S ^S D ^D F ^F G ^G H ^H .."},
      {"sixteen pairs at 30", sixteen, 30, " A ^A S ^S D ^D F ^F G ^G H.."},
      {"sixteen pairs at 2048", sixteen, 2048,
       " A ^A S ^S D ^D F ^F G ^G H ^H J ^J K ^K L ^L ; ^; ' ^' \\ ^\\ Z ^Z X ^X C ^C V ^V"},
      {"unnamed code skipped", unnamedThenA, 8192, " A ^A"},
      {"only an unnamed code", {0x0E}, 8192, ""},
      {"width + 1 is whole", a, 4, " A ^A"},
      {"width is whole", a, 5, " A ^A"},
      {"width 3", a, 3, ".."},
      {"width 2", a, 2, "."},
      {"width 1", a, 1, ""},
      {"width 0", a, 0, ""},
      {"empty field", {}, 8192, "(null)"},
      {"first byte zero hides the rest", {0x00, 0x1F, 0x9F}, 8192, "(null)"},
      {"full field of the longest name", allBackSpaceUps, 8192,
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += " ^BackSpace";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    resetProfile();
    putField(7, c.codes);
    EXPECT_EQ(shown(7, c.width), c.text) << c.name;
  }
}

TEST(KeyNames, every_field_renders_from_its_own_slot) {
  resetProfile();
  // The single code in each field is the field's own number, so a field rendered from a
  // neighbour's slot would show the wrong key.
  for (int k = 1; k <= 38; ++k) putField(k, {static_cast<unsigned char>(k)});
  for (int k = 1; k <= 38; ++k) {
    // Codes 14 and 29 have no name. Their fields are not empty, though, so the text is "" and not
    // "(null)".
    std::string expected = PCODE2ASCII[k][0] ? std::string(" ") + PCODE2ASCII[k] : "";
    EXPECT_EQ(shown(k, 8192), expected) << "field " << k;
  }
}

TEST(KeyNames, the_delay_renders_as_one_code) {
  resetProfile();
  profile[PROFILE_DELAY_POS] = 0x1F;
  // 0x20 is 32, S: it would show up behind the A if more than the one delay byte were rendered.
  profile[PROFILE_DELAY_POS + 1] = 0x20;  // reserved byte behind the delay
  EXPECT_EQ(shown(39, 8192), " A");
}

TEST(KeyNames, out_of_range_arguments_give_null) {
  resetProfile();
  putField(1, {0x1F, 0x9F});
  // 0 and 40 lie just outside the fields 1 to 39. Width 0 still gives an empty text, so -1 is the
  // first width to give null.
  const struct {
    int k;
    int width;
  } cases[] = {{0, 80}, {40, 80}, {-1, 80}, {1, -1}, {1, -100}};
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.k, c.width), "(null)") << "field " << c.k << " width " << c.width;
  }
}

}  // namespace
