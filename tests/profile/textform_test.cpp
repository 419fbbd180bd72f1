// The text form of a profile: round trip of every valid image, the spelling
// of what the editor never writes, errors with line and column, and files of
// either kind.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "profile/edit.h"
#include "profile/textfile.h"
#include "profile/textform.h"
#include "tests/support/fixtures.h"

namespace {

using Image = std::array<unsigned char, PROFILE_SIZE>;

// Overwrites only as many bytes as there are codes; the rest of the slot stays as it was, and byte
// 0 has to be recomputed afterwards.
void put(Image& image, int k, const std::vector<unsigned char>& codes) {
  std::memcpy(image.data() + getFieldPos(k), codes.data(), codes.size());
}

// The editor's start-up profile with the edits a user makes: PF1 grouped
// with PF17 (Shift-A on both), PF2 typed with the left Shift, a delay.
Image editor_made() {
  // The start-up profile is built in the global profile and copied out, so the edits below change
  // only the copy.
  setStartupProfile();
  Image image;
  std::memcpy(image.data(), profile, PROFILE_SIZE);
  // Both keys get the same sequence. Together with the two flags below, which name each other,
  // that is what lets the text form put them on one line as PF1+PF17.
  put(image, 1, {0x39, 0x1F, 0x9F, 0xB9});
  put(image, 17, {0x39, 0x1F, 0x9F, 0xB9});
  // The flag of PFn is at 1247 + n: 1248 belongs to PF1 and 1264 to PF17, the key 16 further on.
  image[1248] = PROFILE_GROUP_DOWN;
  image[1264] = PROFILE_GROUP_UP;
  // 0x2C is 44, the left Shift, spelt LShift to keep it apart from 0x39, which is plain Shift.
  // 0x40 is 64 and reads as RCtrl, 0x70 is 112 and reads as F1.
  put(image, 2, {0x2C, 0x30, 0xB0, 0xAC, 0x2B, 0xAB, 0x40, 0x70, 0xF0, 0xC0});
  image[PROFILE_DELAY_POS] = 20;
  // The LRC covers the other bytes, so it is set after the last edit.
  return with_lrc(image);
}

// The lines of empty PF keys: label and colon, with no blank before the line end.
std::string pf_lines(int from, int to) {
  std::string s;
  for (int k = from; k <= to; ++k) s += "PF" + std::to_string(k) + ":\n";
  return s;
}

TEST(TextForm, a_profile_the_editor_made_reads_in_the_editors_names) {
  const Image image = editor_made();
  // PF17 is already on the line of PF1, so the run of empty keys is split around it: 3 to 16, then
  // 18 to 32.
  EXPECT_EQ(profileText(image.data()),
            "ORV Compact VELDA Keyboard profile, text form 1\n"
            "PF1+PF17: Shift A ^A ^Shift\n"
            "PF2: LShift C ^C ^LShift Enter ^Enter RCtrl F1 ^F1 ^RCtrl\n" +
                pf_lines(3, 16) + pf_lines(18, 32) +
                "MSR T1 Head: Shift 5 ^5 ^Shift\n"
                "MSR T1 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
                "MSR T2 Head: ; ^;\n"
                "MSR T2 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
                "MSR T3 Head: Shift ; ^; ^Shift\n"
                "MSR T3 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
                "Key to Key Delay: 20\n");
}

// What the editor never writes has a spelling of its own.
TEST(TextForm, bytes_the_editor_never_writes_are_spelt_out) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*edit)(Image&);
    const char* line;
  };
  const Case cases[] = {
      {"reserved bytes",
       [](Image& i) {
         // Byte 3 is the third of bytes 1 to 15, so the line reads 0 0 7 and the zeros after it
         // are left out. Byte 1247 is the last of its run, so all 15 values are written.
         i[3] = 7;
         i[1247] = 255;
       },
       "Reserved 1-15: 0 0 7\nReserved 1233-1247: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 255\n"},
      {"bytes behind the end",
       [](Image& i) {
         // The first zero ends the sequence and is what "|" stands for; the second zero is then
         // spelt Code0, and 0x30 is C.
         put(i, 3, {0x1F, 0x9F, 0, 0, 0x30});
       },
       "PF3: A ^A | Code0 C\n"},
      {"an empty field with bytes behind",
       [](Image& i) {
         // With a zero first there is no sequence, yet the A behind it must not get lost.
         put(i, 4, {0, 0x1F});
       },
       "PF4: | A\n"},
      {"codes without a name",
       [](Image& i) {
         // 0x80 is the release of code 0, not the zero that ends a sequence, so reading goes on to
         // 0xFF, the release of code 127.
         put(i, 5, {0x0E, 0x80, 0xFF});
       },
       "PF5: Code14 ^Code0 ^Code127\n"},
      {"a flag that names no partner", [](Image& i) { i[1247 + 6] = 7; }, "PF6 (flag 7):\n"},
      {"a flag beyond the row", [](Image& i) { i[1247 + 16] = PROFILE_GROUP_NEXT; }, "PF16 (flag 1):\n"},
      {"a partner that does not name back", [](Image& i) { i[1247 + 7] = PROFILE_GROUP_NEXT; }, "PF7 (with PF8):\n"},
      {"a double key whose sequences differ",
       [](Image& i) {
         // The flags name each other, but only PF10 gets codes. One joint line could not hold two
         // sequences, so each key keeps its own line and names its partner.
         i[1247 + 9] = PROFILE_GROUP_NEXT;
         i[1247 + 10] = PROFILE_GROUP_PREV;
         put(i, 10, {0x1F, 0x9F});
       },
       "PF9 (with PF10):\nPF10 (with PF9): A ^A\n"},
  };
  for (const Case& c : cases) {
    Image image{};
    c.edit(image);
    // The text has no line for byte 0. Import works it out again, so the comparison below can only
    // hold if the image starts with a correct LRC.
    image = with_lrc(image);
    const std::string text = profileText(image.data());
    EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    Image back{};
    ProfileTextError e;
    ASSERT_TRUE(profileFromText(text, back.data(), &e)) << c.what << ": " << profileTextErrorText(e);
    EXPECT_EQ(back, image) << c.what;
  }
}

// Random images that reach every spelling: slots empty, ended early with
// bytes behind, or full; flags of every kind, some pairs mutual with equal
// sequences; reserved bytes.
Image random_image(std::mt19937& rng) {
  // A number from 0 to n - 1. The output of mt19937 is fixed by the C++ standard, while that of
  // the library's distributions is not, so the plain remainder gives the same images everywhere.
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  Image image{};
  for (int k = 1; k <= PROFILE_MSR_LAST; ++k) {
    unsigned char* slot = image.data() + getFieldPos(k);
    const int kind = pick(4);  // 0 empty, 1 as the editor writes, 2 bytes behind the end, 3 any 32 bytes
    if (kind == 0) continue;
    // Values from 1 to 255, never zero: a slot of kind 3 therefore has no end, and the other kinds
    // end exactly where the zero is put below.
    for (int i = 0; i < PROFILE_SLOT_SIZE; ++i) slot[i] = static_cast<unsigned char>(1 + pick(255));
    if (kind == 3) continue;
    // From 0 to 31. With 0 and kind 2 the slot is an empty field with bytes behind it.
    const int end = pick(PROFILE_SLOT_SIZE);
    slot[end] = 0;
    if (kind == 1) std::memset(slot + end, 0, size_t(PROFILE_SLOT_SIZE - end));
  }
  const unsigned char flags[] = {0, 0, 0, 1, 2, 16, 32};
  for (int k = 1; k <= PROFILE_PF_KEYS; ++k) {
    // Seven flags in eight come from the list, where zero stands three times, and one in eight is
    // any byte at all.
    image[size_t(PROFILE_FLAG_BASE + k)] = pick(8) ? flags[pick(7)] : static_cast<unsigned char>(pick(256));
  }
  for (int n = pick(4); n > 0; --n) {  // mutual pairs, mostly with equal sequences
    const int a = 1 + pick(PROFILE_PF_ROW);
    // The partner is 16 further on or next in the row. PF16 takes PF15, since PF17 starts the
    // other row. So a = 5 gives 5 and 21 (down, up) or 5 and 6 (next, previous).
    const int b = pick(2) ? a + PROFILE_PF_ROW : (a == PROFILE_PF_ROW ? a - 1 : a + 1);
    const int lo = std::min(a, b), hi = std::max(a, b);
    // A later pair may overwrite a flag of an earlier one: after 5 and 6, the pair 6 and 7 leaves
    // PF5 naming a partner that no longer names it back.
    image[size_t(PROFILE_FLAG_BASE + lo)] = hi - lo == 1 ? PROFILE_GROUP_NEXT : PROFILE_GROUP_DOWN;
    image[size_t(PROFILE_FLAG_BASE + hi)] = hi - lo == 1 ? PROFILE_GROUP_PREV : PROFILE_GROUP_UP;
    if (pick(4)) std::memcpy(image.data() + getFieldPos(hi), image.data() + getFieldPos(lo), PROFILE_SLOT_SIZE);
  }
  image[PROFILE_DELAY_POS] = static_cast<unsigned char>(pick(256));
  // The reserved runs are 15 bytes each, 1 to 15 and 1233 to 1247, so pick(15) stays inside them.
  for (int pos : {1, 1233}) {
    if (pick(3) == 0) image[size_t(pos + pick(15))] = static_cast<unsigned char>(pick(256));
  }
  return with_lrc(image);
}

TEST(TextForm, every_valid_image_survives_export_and_import_byte_for_byte) {
  // A fixed seed, so the image number in a failure message leads to the same image on the next
  // run.
  std::mt19937 rng(20261215);
  // The first image is compared with an all-zero one, later ones with the image before.
  Image previous{};
  for (int n = 0; n < 3000; ++n) {
    const Image image = random_image(rng);
    const std::string text = profileText(image.data());
    Image back{};
    ProfileTextError e;
    ASSERT_TRUE(profileFromText(text, back.data(), &e)) << "image " << n << ": " << profileTextErrorText(e);
    ASSERT_EQ(back, image) << "image " << n << "\n" << text;
    EXPECT_TRUE(profileDifferences(image.data(), back.data()).empty()) << "image " << n;
    // Two images differ exactly when some unit's line does.
    EXPECT_EQ(profileDifferences(previous.data(), image.data()).empty(), previous == image) << "image " << n;
    previous = image;
  }
}

TEST(TextForm, reading_is_forgiving_of_how_a_person_writes) {
  // Covers CR LF ends, blank lines, comments, odd spacing, any letter case and the pair named in
  // reverse. RShift is the same code as Shift, Code40 is ";", and 020 is decimal 20. PF3 to PF16
  // and PF18 to PF32 are not given and must come out empty.
  const std::string text =
      "ORV Compact VELDA Keyboard profile, text form 1  \r\n"
      "# counter 12, left till\r\n"
      "\r\n"
      "  pf17 + PF1 :  shift  a ^A  ^SHIFT   # the A key\r\n"
      "PF2: lshift c ^c ^LShift enter ^enter rctrl f1 ^F1 ^RCtrl\n"
      "msr  t1   head: RShift 5 ^5 ^rshift\n"
      "MSR T1 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
      "MSR T2 Head: Code40 ^;\n"
      "MSR T2 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
      "MSR T3 Head: Shift ; ^; ^Shift\n"
      "MSR T3 Tail: Shift / ^/ ^Shift Enter ^Enter\n"
      "key to key delay: 020";  // no line end at the end
  Image image{};
  ProfileTextError e;
  ASSERT_TRUE(profileFromText(text, image.data(), &e)) << profileTextErrorText(e);
  // The comparison includes byte 0, which the text does not give, so it also checks that import
  // sets the LRC.
  EXPECT_EQ(image, editor_made()) << profileText(image.data());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(TextForm, a_bad_line_is_reported_with_line_column_and_what_was_expected) {
  const std::string head = "ORV Compact VELDA Keyboard profile, text form 1\n";
  struct Case {
    std::string text;
    int line, column;
    const char* message;
  };
  // Columns count from 1. In "PF1:" with 33 times " A", the n-th A is in column 4 + 2n, so the
  // 33rd, one too many, is in column 70. With "A ^A |" the two codes and the end byte leave room
  // for 29 more; the 30th B is in column 11 + 60 = 71.
  const Case cases[] = {
      {"", 1, 1, "expected the first line \"ORV Compact VELDA Keyboard profile, text form 1\""},
      {"PF1: A\n", 1, 1, "expected the first line"},
      {"ORV Compact VELDA Keyboard profile, text form 2\n", 1, 47, "expected text form 1, found \"2\""},
      {head + "PF1 A ^A\n", 2, 1, "expected a field name and \":\""},
      {head + "\n  PF33: A\n", 3, 3,
       "expected a field name (PF1 to PF32, MSR T1 Head to MSR T3 Tail, Key to Key Delay), found \"PF33\""},
      {head + "PF1: Shift Shft ^A\n", 2, 12, "expected a key name, found \"Shft\""},
      {head + "PF1: A ^\n", 2, 8, "expected a key name after \"^\""},
      {head + "PF1: A Code0 B\n", 2, 8, "expected a key, found \"Code0\""},
      {head + "PF1: A | B | C\n", 2, 12, "found a second \"|\""},
      {head + "PF1:" + repeat(" A", 33) + "\n", 2, 70, "it holds at most 32 codes"},
      {head + "PF1: A ^A |" + repeat(" B", 30) + "\n", 2, 71, "32 bytes in all"},
      {head + "PF1: A\nMSR T1 Head: B\n  pf1: C\n", 4, 3, "PF1 is given twice (first on line 2)"},
      {head + "PF1+PF3: A\n", 2, 1, "expected two PF keys next to each other or 16 apart, found \"PF1+PF3\""},
      {head + "PF16+PF17: A\n", 2, 1, "expected two PF keys next to each other or 16 apart"},
      {head + "PF5 (with PF7): A\n", 2, 11, "expected the PF key next to PF5 or 16 apart, found \"PF7\""},
      {head + "PF5 (grouped): A\n", 2, 6, "expected \"(with PFn)\" or \"(flag N)\""},
      {head + "PF5 (flag 256): A\n", 2, 11, "expected a flag value (0 to 255), found \"256\""},
      {head + "MSR T1 Head (flag 1): A\n", 2, 13, "only a PF key has a grouping"},
      {head + "Key to Key Delay: 256\n", 2, 19, "expected the delay in milliseconds (0 to 255), found \"256\""},
      {head + "Key to Key Delay:\n", 2, 18, "expected the delay in milliseconds (0 to 255)"},
      {head + "Key to Key Delay: 5 ms\n", 2, 21, "expected the end of the line, found \"ms\""},
      {head + "Reserved 1-15: 1 2 x\n", 2, 20, "expected a byte value (0 to 255), found \"x\""},
      {head + "PF1: \x1b[2J\n", 2, 6, "found \"?[2J\""},
  };
  for (const Case& c : cases) {
    Image image;
    // A fill that is neither zero nor a valid profile shows a write to the image before the error
    // was found.
    image.fill(0xA5);
    ProfileTextError e;
    EXPECT_FALSE(profileFromText(c.text, image.data(), &e)) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
    // Only a part of the message is compared, so some cases can give just its beginning or its
    // end.
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.text << "\n" << e.message;
    Image untouched;
    untouched.fill(0xA5);
    EXPECT_EQ(image, untouched) << "a refused text leaves the image alone: " << c.text;
  }
}

// ---- Files of either kind ------------------------------------------------------------

struct TempDir {
  // Empty when the folder could not be made; the destructor then removes nothing.
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/textform-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl holds the real
    // name only after the call.
    path = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string file(const char* name) const { return path + "/" + name; }
};

// A failed ASSERT returns only from this function: the calling test is marked as failed but runs
// on.
void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

TEST(ProfileInput, either_kind_of_file_is_read_and_told_apart_by_content) {
  TempDir dir;
  const Image image = editor_made();
  const std::string cfg(reinterpret_cast<const char*>(image.data()), PROFILE_SIZE);
  ASSERT_EQ(writeProfileText(dir.file("p.txt").c_str(), image.data()), PROFILE_OK);
  write_bytes(dir.file("p.cfg"), cfg + "trailing bytes are ignored");
  // A text profile longer than 1280 bytes whose first 1280 bytes carry a
  // correct LRC by chance (here by design, two bytes of a comment) is still
  // read as text.
  std::string padded = profileText(image.data()) + "# " + std::string(1300, 'x') + "\n";
  // Makes byte 0 the exclusive-or of bytes 1 to 1279. With byte 1201 at zero, profileLRC gives the
  // value of the others; if that is 0x20 and byte 0 is 'O' (0x4F), byte 1201 becomes 0x6F, and
  // 0x20 ^ 0x6F is 0x4F again.
  auto fix_lrc = [&padded](char first) {
    padded[1200] = first;
    padded[1201] = 0;
    padded[1201] = char(padded[0] ^ profileLRC(reinterpret_cast<const unsigned char*>(padded.data())));
  };
  fix_lrc('a');
  // A line end here would close the comment and turn the x's after it into a bad line. 'b' differs
  // from 'a' by 3 in exclusive-or, so the computed byte changes as well.
  if (padded[1201] == '\n') fix_lrc('b');
  ASSERT_TRUE(profileLRCValid(reinterpret_cast<const unsigned char*>(padded.data())));
  write_bytes(dir.file("padded.txt"), padded);

  struct Case {
    const char* name;
    ProfileFileStatus status;
    ProfileInputKind kind;
  };
  const Case cases[] = {{"p.txt", PROFILE_OK, PROFILE_INPUT_TEXT},
                        {"padded.txt", PROFILE_OK, PROFILE_INPUT_TEXT},
                        {"p.cfg", PROFILE_OK, PROFILE_INPUT_CONFIGURATION}};
  for (const Case& c : cases) {
    Image got{};
    ProfileInputKind kind = PROFILE_INPUT_CONFIGURATION;
    ProfileTextError e;
    EXPECT_EQ(readAnyProfile(dir.file(c.name).c_str(), got.data(), &e, &kind), c.status) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(got, image) << c.name;
  }
}

TEST(ProfileInput, refusals_leave_the_image_alone_and_never_block) {
  TempDir dir;
  const Image image = editor_made();
  std::string bad_lrc(reinterpret_cast<const char*>(image.data()), PROFILE_SIZE);
  // One bit flipped in byte 0 is enough to make the LRC wrong.
  bad_lrc[0] ^= 1;
  write_bytes(dir.file("bad.cfg"), bad_lrc);
  // One byte short of a whole profile.
  write_bytes(dir.file("short.cfg"), std::string(1279, '\0'));
  write_bytes(dir.file("bad.txt"), std::string(PROFILE_TEXT_SIGNATURE) + "\nPF1: Shft\n");
  // Apart from its size this would be a valid text, the signature and one long comment, so only
  // the limit can refuse it.
  write_bytes(dir.file("huge.txt"),
              std::string(PROFILE_TEXT_SIGNATURE) + "\n" + std::string(PROFILE_TEXT_MAX_BYTES, '#'));
  // A plain blocking open would wait here for a writer that never comes.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    ProfileFileStatus status;
    const char* error;
  };
  const Case cases[] = {
      {"missing", PROFILE_CANNOT_OPEN, ""},
      {"fifo", PROFILE_CANNOT_OPEN, ""},
      {".", PROFILE_CANNOT_OPEN, ""},
      {"short.cfg", PROFILE_TOO_SHORT, ""},
      {"bad.cfg", PROFILE_BAD_LRC, ""},
      {"bad.txt", PROFILE_BAD_TEXT, "line 2, column 6: expected a key name, found \"Shft\""},
      {"huge.txt", PROFILE_BAD_TEXT, "a text profile holds at most 1048576 bytes"},
  };
  for (const Case& c : cases) {
    Image got;
    got.fill(0x5A);
    ProfileTextError e;
    EXPECT_EQ(readAnyProfile(dir.file(c.name).c_str(), got.data(), &e), c.status) << c.name;
    EXPECT_EQ(profileTextErrorText(e), c.error) << c.name;
    Image untouched;
    untouched.fill(0x5A);
    EXPECT_EQ(got, untouched) << c.name;
  }
}

}  // namespace

namespace {

// Puts the byte-order mark in front and widens each character with a zero byte, behind it for
// little-endian and before it for big-endian. This holds for ASCII text only.
std::string utf16(const std::string& text, bool little) {
  std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char c : text) {
    out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
  }
  return out;
}

// An image whose text form is exactly 1280 bytes, the first the
// exclusive-or of the others (found by search): PF1 to PF17 "A ^A A ^A",
// PF18 to PF32 "A ^A", the second reserved byte 18.
Image text_like_an_image() {
  // Code 0x1E is 30, CapsLock, so a pair takes 19 bytes of text. The lines add up to 48 for the
  // signature, 20 for the reserved bytes, 9 * 43 + 8 * 44 + 15 * 25 = 1114 for the PF keys, 78 for
  // the empty MSR fields and 20 for the delay: 1280. A change in any spelling upsets the size or
  // the LRC.
  Image image{};
  for (int k = 1; k <= PROFILE_PF_KEYS; ++k) {
    put(image, k,
        k <= 17 ? std::vector<unsigned char>{0x1E, 0x9E, 0x1E, 0x9E} : std::vector<unsigned char>{0x1E, 0x9E});
  }
  image[2] = 18;
  return with_lrc(image);
}

TEST(ProfileInput, every_valid_configuration_file_is_one_and_a_marked_text_is_read_or_named) {
  TempDir dir;
  const Image image = editor_made();
  const std::string text = profileText(image.data());
  // A configuration file whose first bytes are the signature line: the LRC
  // byte is its first letter, the reserved bytes and PF1 hold the rest, and a
  // reserved byte further on makes the LRC right.
  Image signature{};
  // 47 characters and the line end: byte 0, the 15 reserved bytes and the 32 of PF1.
  std::memcpy(signature.data(), text.data(), 48);
  // Byte 1233 was zero, so storing the difference between the computed LRC and 'O' makes the
  // exclusive-or come out as 'O'.
  signature[1233] = static_cast<unsigned char>(profileLRC(signature.data()) ^ 'O');
  ASSERT_TRUE(profileLRCValid(signature.data()));
  write_bytes(dir.file("signature.cfg"), std::string(reinterpret_cast<const char*>(signature.data()), PROFILE_SIZE));
  write_bytes(dir.file("bom.txt"), "\xEF\xBB\xBF" + text);
  write_bytes(dir.file("utf16le.txt"), utf16(text, true));
  write_bytes(dir.file("utf16be.txt"), utf16(text, false));
  const Image tricky = text_like_an_image();
  // The case is only worth something while the text is exactly as long as an image and its LRC is
  // right, so both are checked first.
  ASSERT_EQ(profileText(tricky.data()).size(), size_t(PROFILE_SIZE));
  ASSERT_TRUE(profileLRCValid(reinterpret_cast<const unsigned char*>(profileText(tricky.data()).data())));
  ASSERT_EQ(writeProfileText(dir.file("tricky.txt").c_str(), tricky.data()), PROFILE_OK);

  struct Case {
    const char* name;
    ProfileFileStatus status;
    ProfileInputKind kind;
    Image read;
    const char* error;
  };
  // signature.cfg and tricky.txt are alike in size, first line and correct LRC. They differ in
  // what follows: zero bytes and one reserved byte in the first, field lines to the end in the
  // second. The refused UTF-16 files expect an all-zero image, the state got starts in.
  const Case cases[] = {
      {"signature.cfg", PROFILE_OK, PROFILE_INPUT_CONFIGURATION, signature, ""},
      {"bom.txt", PROFILE_OK, PROFILE_INPUT_TEXT, image, ""},
      {"tricky.txt", PROFILE_OK, PROFILE_INPUT_TEXT, tricky, ""},
      {"utf16le.txt",
       PROFILE_BAD_TEXT,
       PROFILE_INPUT_TEXT,
       {},
       "the file begins with the byte-order mark FF FE (UTF-16, little-endian): a text profile is read in UTF-8 or "
       "ASCII; save it in one of those"},
      {"utf16be.txt",
       PROFILE_BAD_TEXT,
       PROFILE_INPUT_TEXT,
       {},
       "the file begins with the byte-order mark FE FF (UTF-16, big-endian): a text profile is read in UTF-8 or "
       "ASCII; save it in one of those"},
  };
  for (const Case& c : cases) {
    Image got{};
    // Starts as the opposite of what is expected, so a call that does not set the kind fails.
    ProfileInputKind kind = c.kind == PROFILE_INPUT_TEXT ? PROFILE_INPUT_CONFIGURATION : PROFILE_INPUT_TEXT;
    ProfileTextError e;
    EXPECT_EQ(readAnyProfile(dir.file(c.name).c_str(), got.data(), &e, &kind), c.status) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(got, c.read) << c.name;
    EXPECT_EQ(profileTextErrorText(e), c.error) << c.name;
    // A save over the file keeps the kind a read takes it for.
    EXPECT_EQ(isProfileTextFile(dir.file(c.name).c_str()), c.kind == PROFILE_INPUT_TEXT) << c.name;
  }
}

}  // namespace
