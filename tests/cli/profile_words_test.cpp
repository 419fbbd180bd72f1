// CVELDAUT's profile words as a user meets them: verify, apply, export,
// import, show, diff and -json, against the emulated keyboard with a
// persisted memory (state=FILE), their exact output, exit status, files and
// the wire.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using nlohmann::json;

const std::string SIGNATURE = "ORV Compact VELDA Keyboard profile, text form 1\n";

// A profile image with a correct LRC: PF1 Shift-A, nothing else.
std::string profile_a() {
  std::string p(1280, '\0');
  const unsigned char pf1[] = {0x39, 0x1F, 0x9F, 0xB9};
  for (size_t i = 0; i < sizeof pf1; ++i) p[16 + i] = char(pf1[i]);
  return with_lrc(p);
}

// Profile B as a person writes it: four fields differ from A.
const std::string TEXT_B = SIGNATURE +
                           "# counter 12\n"
                           "PF1: Shift B ^B ^Shift\n"
                           "PF2+PF3: Enter ^Enter\n"
                           "Key to Key Delay: 20\n";
const std::string A_TO_B =
    "keyboard PF1: Shift A ^A ^Shift\n"
    "file     PF1: Shift B ^B ^Shift\n"
    "keyboard PF2:\n"
    "file     PF2 (with PF3): Enter ^Enter\n"
    "keyboard PF3:\n"
    "file     PF3 (with PF2): Enter ^Enter\n"
    "keyboard Key to Key Delay: 0\n"
    "file     Key to Key Delay: 20\n";

// A scratch folder with a.cfg, b.txt and bad files; removed at the end.
struct Folder {
  std::string dir = make_temp_dir();
  Folder() {
    write_file(path("a.cfg"), profile_a());
    write_file(path("b.txt"), TEXT_B);
    write_file(path("short.cfg"), profile_a().substr(0, 1279));
    std::string flipped = profile_a();
    flipped[500] = char(flipped[500] ^ 0x04);
    write_file(path("flipped.cfg"), flipped);
    write_file(path("bad.txt"), SIGNATURE + "PF1: A ^A\n\nPF2: Shft\n");
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  ProcessResult run(const std::vector<std::string>& args) const { return run_process(CVELDAUT_PATH, args, dir); }
  // CVELDAUT on the keyboard whose memory is the file "kb", tracing to "t".
  ProcessResult on_keyboard(const std::vector<std::string>& words, const std::string& options = "") const {
    (void)unlink(path("t").c_str());
    std::vector<std::string> args = {"-link", "sim:clock=virtual,state=kb,trace=t" + options};
    args.insert(args.end(), words.begin(), words.end());
    return run(args);
  }
  // Bytes written to the keyboard in the last traced run.
  int written() const {
    int n = 0;
    const std::string trace = read_file(path("t"));
    for (size_t at = 0; (at = trace.find("> ", at)) != std::string::npos; ++at) n += at == 0 || trace[at - 1] == '\n';
    return n;
  }
  // Whether the last traced run downloaded an image (1280 bytes at least).
  bool downloaded() const { return written() >= 1280; }
};

TEST(VerifyAction, says_whether_the_keyboard_holds_the_file_and_names_each_field_that_differs) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  ASSERT_EQ(f.run({"export", "a.cfg", "a.txt"}).status, 0);
  for (const char* same : {"a.cfg", "a.txt"}) {
    const ProcessResult r = f.on_keyboard({"verify", same});
    EXPECT_EQ(r.output, BANNER + FOUND + "The keyboard holds " + same + "\n") << same;
    EXPECT_EQ(r.status, 0) << same;
    EXPECT_FALSE(f.downloaded()) << same;
  }
  const ProcessResult r = f.on_keyboard({"verify", "b.txt"});
  EXPECT_EQ(r.output, BANNER + FOUND + A_TO_B + "The keyboard does not hold b.txt: 4 fields differ\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(f.downloaded()) << "verify never writes the keyboard";
}

TEST(ApplyAction, changes_a_keyboard_that_differs_and_sends_nothing_to_one_that_does_not) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  ProcessResult r = f.on_keyboard({"apply", "b.txt"});
  EXPECT_EQ(r.output, BANNER + FOUND + A_TO_B + "The keyboard now holds b.txt: 4 fields changed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(f.downloaded());

  r = f.on_keyboard({"apply", "b.txt"});
  EXPECT_EQ(r.output, BANNER + FOUND + "The keyboard already holds b.txt: nothing was sent\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(f.downloaded()) << "the trace shows no download:\n" << read_file(f.path("t"));
  EXPECT_EQ(f.on_keyboard({"verify", "b.txt"}).status, 0);
}

// What the keyboard holds afterwards decides, whatever it answered: a
// refusal that was stored all the same, an acknowledgement of an image it
// did not keep.
TEST(ApplyAction, the_profile_read_back_decides_whatever_the_keyboard_answered) {
  struct Case {
    const char* fault;
    std::string tail;
    int status;
    bool holds_b;
  };
  const Case cases[] = {
      {",fault=noack",
       "The keyboard answered the download with a refusal, but its profile read back holds the file\n"
       "The keyboard now holds b.txt: 4 fields changed\n",
       0, true},
      {",fault=noack,fault=forget", "The keyboard refused b.txt: download failed\n", 1, false},
      {",fault=forget",
       "After the download:\n" + A_TO_B + "The keyboard does not hold b.txt after the download: 4 fields differ\n", 1,
       false},
      // The guard answered late with two ACK pairs in the middle of the
      // image, or after 0xE5.
      {",fault=lateguard:1700:twice", "The keyboard refused b.txt: download failed\n", 1, false},
      {",fault=lateguard:1700:twice:take", LATE + "The keyboard now holds b.txt: 4 fields changed\n", 0, true},
      {",fault=lateguard:4500:twice",
       LATE + "After the download:\n" + A_TO_B +
           "The keyboard does not hold b.txt after the download: 4 fields differ\n",
       1, false},
  };
  for (const Case& c : cases) {
    const Folder f;
    ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
    const ProcessResult r = f.on_keyboard({"apply", "b.txt"}, c.fault);
    EXPECT_EQ(r.output, BANNER + FOUND + A_TO_B + c.tail) << c.fault;
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_EQ(f.on_keyboard({"verify", c.holds_b ? "b.txt" : "a.cfg"}).status, 0) << c.fault << ": what it holds";
  }
}

TEST(ProfileWords, a_file_that_is_refused_never_reaches_the_keyboard) {
  const Folder f;
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"short.cfg", "Error: Incorrect Profile size or format\n"},
      {"flipped.cfg", "Error: Incorrect Profile LRC \n"},
      {"bad.txt", "Error: bad.txt line 4, column 6: expected a key name, found \"Shft\"\n"},
      {"missing", "file:missing open failed\n"},
  };
  for (const char* word : {"verify", "apply", "download"}) {
    for (const Case& c : cases) {
      const ProcessResult r = f.on_keyboard({word, c.file});
      EXPECT_EQ(r.output, BANNER + c.message) << word << " " << c.file;
      EXPECT_EQ(r.status, 1) << word << " " << c.file;
      EXPECT_EQ(f.written(), 0) << word << " " << c.file;
    }
  }
  const ProcessResult r = f.run({"-link", "sim:absent,clock=virtual", "apply", "b.txt"});
  EXPECT_EQ(r.output, BANNER + NOT_FOUND);
  EXPECT_EQ(r.status, 1);
}

TEST(DownloadAction, takes_a_text_profile_as_well) {
  const Folder f;
  const ProcessResult r = f.on_keyboard({"download", "b.txt"});
  EXPECT_EQ(r.output, BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(f.on_keyboard({"verify", "b.txt"}).status, 0);
}

// Every valid configuration file is one, whatever its first bytes; a text
// profile with a byte-order mark is read, or refused with the mark named.
TEST(DownloadAction, takes_every_configuration_file_and_a_marked_text_profile) {
  const Folder f;
  std::string signature_cfg = SIGNATURE + std::string(1280 - SIGNATURE.size(), '\0');
  signature_cfg = with_lrc(signature_cfg);
  signature_cfg[1233] = char(signature_cfg[1233] ^ signature_cfg[0] ^ 'O');
  signature_cfg[0] = 'O';
  write_file(f.path("signature.cfg"), signature_cfg);
  write_file(f.path("bom.txt"), "\xEF\xBB\xBF" + TEXT_B);
  std::string wide = "\xFF\xFE";
  for (char c : TEXT_B) wide += std::string(1, c) + '\0';
  write_file(f.path("wide.txt"), wide);
  struct Case {
    const char* file;
    std::string output;
    int status;
    const char* holds;  // what verify then finds on the keyboard
  };
  const Case cases[] = {
      {"signature.cfg", DOWNLOAD_FOUND + "download keyboard profile completely\n", 0, "signature.cfg"},
      {"bom.txt", DOWNLOAD_FOUND + "download keyboard profile completely\n", 0, "b.txt"},
      {"wide.txt",
       "Error: wide.txt: the file begins with the byte-order mark FF FE (UTF-16, little-endian): a text profile is "
       "read in UTF-8 or ASCII; save it in one of those\n",
       1, "b.txt"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = f.on_keyboard({"download", c.file});
    EXPECT_EQ(r.output, BANNER + c.output) << c.file;
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(f.on_keyboard({"verify", c.holds}).status, 0) << c.file;
  }
}

// Images with a valid LRC and everything the editor never writes.
std::string random_profile(std::mt19937& rng) {
  std::string p(1280, '\0');
  for (size_t i = 1; i < p.size(); ++i) p[i] = char(rng() % 4 ? rng() % 256 : 0);
  return with_lrc(p);
}

TEST(ExportImport, every_valid_configuration_file_comes_back_byte_for_byte) {
  const Folder f;
  std::mt19937 rng(1215);
  std::vector<std::string> images = {std::string(1280, '\0'), profile_a()};
  for (int i = 0; i < 4; ++i) images.push_back(random_profile(rng));
  for (size_t i = 0; i < images.size(); ++i) {
    write_file(f.path("in.cfg"), images[i]);
    ProcessResult r = f.run({"export", "in.cfg", "in.txt"});
    EXPECT_EQ(r.output, BANNER + "Profile in.cfg written as text to in.txt\n") << "image " << i;
    ASSERT_EQ(r.status, 0) << "image " << i;
    r = f.run({"import", "in.txt", "out.cfg"});
    EXPECT_EQ(r.output, BANNER + "Text profile in.txt written as configuration file out.cfg\n") << "image " << i;
    ASSERT_EQ(r.status, 0) << "image " << i;
    EXPECT_EQ(read_file(f.path("out.cfg")), images[i]) << "image " << i << "\n" << read_file(f.path("in.txt"));
  }
}

TEST(ExportImport, a_bad_text_or_swapped_names_write_nothing) {
  const Folder f;
  write_file(f.path("keep.cfg"), "precious");
  write_file(f.path("keep.txt"), "precious");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"import", "bad.txt", "keep.cfg"}, "Error: bad.txt line 4, column 6: expected a key name, found \"Shft\"\n"},
      {{"import", "a.cfg", "keep.txt"},
       "Error: a.cfg line 1, column 1: expected the first line \"ORV Compact VELDA Keyboard profile, text form 1\"\n"},
      {{"export", "b.txt", "keep.cfg"}, "Error: b.txt is a text profile; export reads a configuration file\n"},
      {{"export", "flipped.cfg", "keep.txt"}, "Error: Incorrect Profile LRC \n"},
      {{"import", "missing", "keep.cfg"}, "file:missing open failed\n"},
      {{"export", "a.cfg", "no/such/dir/a.txt"}, "file:no/such/dir/a.txt open failed\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = f.run(c.words);
    EXPECT_EQ(r.output, BANNER + c.message) << testing::PrintToString(c.words);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.words);
  }
  EXPECT_EQ(read_file(f.path("keep.cfg")), "precious");
  EXPECT_EQ(read_file(f.path("keep.txt")), "precious");
}

TEST(ShowAction, prints_the_text_form_alone) {
  const Folder f;
  ASSERT_EQ(f.run({"export", "a.cfg", "a.txt"}).status, 0);
  ProcessResult r = f.run({"show", "a.cfg"});
  EXPECT_EQ(r.output, read_file(f.path("a.txt")));
  EXPECT_EQ(r.output.rfind(SIGNATURE + "PF1: Shift A ^A ^Shift\nPF2:\n", 0), 0u) << r.output;
  EXPECT_EQ(r.status, 0);
  r = f.run({"show", "b.txt"});
  EXPECT_NE(r.output.find("\nPF2+PF3: Enter ^Enter\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("counter 12"), std::string::npos) << "comments are not part of the profile";
  // Standard output carries the text form alone: a failure's message goes
  // to standard error.
  r = f.run({"show", "missing"});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "file:missing open failed\n");
  EXPECT_EQ(r.status, 1);
}

TEST(DiffAction, follows_the_statuses_of_diff) {
  const Folder f;
  ASSERT_EQ(f.run({"export", "a.cfg", "a.txt"}).status, 0);
  struct Case {
    const char* first;
    const char* second;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"a.cfg", "a.txt", "a.cfg and a.txt hold the same profile\n", 0},
      {"a.cfg", "b.txt",
       "< PF1: Shift A ^A ^Shift\n> PF1: Shift B ^B ^Shift\n< PF2:\n> PF2 (with PF3): Enter ^Enter\n"
       "< PF3:\n> PF3 (with PF2): Enter ^Enter\n< Key to Key Delay: 0\n> Key to Key Delay: 20\n"
       "a.cfg and b.txt differ in 4 fields\n",
       1},
      {"a.cfg", "missing", "file:missing open failed\n", 2},
      {"bad.txt", "a.cfg", "Error: bad.txt line 4, column 6: expected a key name, found \"Shft\"\n", 2},
  };
  for (const Case& c : cases) {
    const ProcessResult r = f.run({"diff", c.first, c.second});
    EXPECT_EQ(r.output, BANNER + c.output) << c.first << " " << c.second;
    EXPECT_EQ(r.status, c.status) << c.first << " " << c.second;
  }
}

// A file written to standard output ("-" or /dev/stdout) is its bytes and
// nothing else there; the messages go to standard error.
TEST(ProfileWords, data_on_standard_output_is_the_files_bytes_alone) {
  const Folder f;
  ASSERT_EQ(f.run({"export", "a.cfg", "a.txt"}).status, 0);
  ASSERT_EQ(f.run({"import", "b.txt", "b.cfg"}).status, 0);
  struct Case {
    const char* script;
    const char* out;      // the file the stream went to
    std::string content;  // what it holds
    std::string errors;
    int status;
  };
  const Case cases[] = {
      {"$U export a.cfg /dev/stdout > out", "out", read_file(f.path("a.txt")),
       BANNER + "Profile a.cfg written as text to /dev/stdout\n", 0},
      {"set -o pipefail; $U export a.cfg - | cat > out", "out", read_file(f.path("a.txt")),
       BANNER + "Profile a.cfg written as text to -\n", 0},
      {"$U import b.txt - > out", "out", read_file(f.path("b.cfg")),
       BANNER + "Text profile b.txt written as configuration file -\n", 0},
      {"$U export flipped.cfg - > out", "out", "", BANNER + "Error: Incorrect Profile LRC \n", 1},
      {"$U import bad.txt /dev/stdout > out", "out", "",
       BANNER + "Error: bad.txt line 4, column 6: expected a key name, found \"Shft\"\n", 1},
      {"$U show b.txt > out", "out", f.run({"show", "b.txt"}).output, "", 0},
      {"$U show flipped.cfg > out", "out", "", "Error: Incorrect Profile LRC \n", 1},
  };
  for (const Case& c : cases) {
    (void)unlink(f.path(c.out).c_str());
    const ProcessResult r = shell(c.script, f.dir);
    EXPECT_EQ(read_file(f.path(c.out)), c.content) << c.script;
    EXPECT_EQ(r.errors, c.errors) << c.script;
    EXPECT_EQ(r.status, c.status) << c.script;
  }
  // A text profile turned into a configuration file on its way to the keyboard.
  const ProcessResult r =
      shell("set -o pipefail; $U import b.txt /dev/stdout | $U,state=kb download /dev/stdin", f.dir);
  EXPECT_EQ(r.output, BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n");
  EXPECT_EQ(r.errors, BANNER + "Text profile b.txt written as configuration file /dev/stdout\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(f.on_keyboard({"verify", "b.txt"}).status, 0);
}

// Output that cannot be written is trouble: diff says 2, as diff(1) does,
// not the 1 of "they differ"; the others 1.
TEST(ProfileWords, a_result_that_cannot_be_written_is_trouble_not_an_answer) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"$U diff a.cfg b.txt > /dev/full", 2},
      {"$U diff a.cfg a.cfg > /dev/full", 2},
      {"$U -json diff a.cfg b.txt > /dev/full", 2},
      {"$U,state=kb verify a.cfg > /dev/full", 1},
      {"$U,state=kb -json verify a.cfg > /dev/full", 1},
      {"$U,state=kb apply a.cfg > /dev/full", 1},
      {"$U show a.cfg > /dev/full", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(shell(c.script, f.dir).status, c.status) << c.script;
}

// The output with -json: one object and nothing else, its status the exit status.
json parsed(const ProcessResult& r) {
  json j;
  try {
    j = json::parse(r.output);
  } catch (const json::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << r.output;
    return json::object();
  }
  EXPECT_TRUE(j.is_object()) << r.output;
  EXPECT_EQ(j.value("status", -1), r.status) << r.output;
  return j;
}

TEST(JsonOutput, query_gives_the_identification_or_the_message) {
  const Folder f;
  json j = parsed(f.run({"-json", "-link", "sim:clock=virtual", "query"}));
  EXPECT_EQ(j["action"], "query");
  EXPECT_EQ(j["status"], 0);
  EXPECT_TRUE(j["message"].is_null());
  EXPECT_EQ(j["keyboard"], json::parse(R"({"layout": 1, "layout_name": "U.S.", "msr": true,
      "firmware": {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"}, "device_id": "0x83 0xab"})"));

  j = parsed(f.run({"-link", "sim:clock=virtual,layout=2,msr=0,ident=10", "query", "-json"}));
  EXPECT_EQ(j["keyboard"], json::parse(R"({"layout": 2, "layout_name": "European", "msr": false,
      "firmware": null, "device_id": "0x83 0xab"})"));

  // An identification answer without the MSR report: whether it has one is
  // not known.
  j = parsed(f.run({"-json", "-link", "sim:clock=virtual,ident=8", "query"}));
  EXPECT_EQ(j["keyboard"], json::parse(R"({"layout": 1, "layout_name": "U.S.", "msr": null,
      "firmware": null, "device_id": "0x83 0xab"})"));

  j = parsed(f.run({"-json", "-link", "sim:absent,clock=virtual", "query"}));
  EXPECT_EQ(j["status"], 1);
  EXPECT_TRUE(j["keyboard"].is_null());
  EXPECT_EQ(j["message"], "Message : Couldn't Found ORV Compact VELDA Keyboard");
}

// What was not found out is null; an empty list means compared, nothing
// differs.
TEST(JsonOutput, what_was_not_found_out_is_null_never_empty_or_false) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  struct Case {
    std::vector<std::string> words;
    std::string options;
    json expected;  // the keys to check
  };
  // In this order: the keyboard holds a.cfg until the last case downloads b.txt.
  const Case cases[] = {
      {{"apply", "a.cfg"},
       "",
       {{"status", 0},
        {"changed", false},
        {"equal", true},
        {"differences", json::array()},
        {"remaining", json::array()}}},
      {{"verify", "b.txt"}, ",ident=8", {{"status", 1}, {"equal", false}}},
      {{"verify", "b.txt"},
       ",absent",
       {{"status", 1}, {"keyboard", nullptr}, {"equal", nullptr}, {"differences", nullptr}}},
      {{"apply", "b.txt"},
       ",absent",
       {{"status", 1}, {"changed", false}, {"equal", nullptr}, {"differences", nullptr}, {"remaining", nullptr}}},
      {{"apply", "short.cfg"},
       "",
       {{"status", 1}, {"changed", false}, {"equal", nullptr}, {"differences", nullptr}, {"remaining", nullptr}}},
      // The first upload fails: nothing was compared, nothing sent.
      {{"apply", "b.txt"},
       ",fault=nibble:0,fault-skip=1",
       {{"status", 1}, {"changed", false}, {"equal", nullptr}, {"differences", nullptr}, {"remaining", nullptr}}},
      // The download went out and the profile could not be read back: what
      // the keyboard holds is not known (answers 1 to 4 are the query, the
      // upload, the guard's and the image's).
      {{"apply", "b.txt"},
       ",fault=nibble:0,fault-skip=4",
       {{"status", 1},
        {"message", "The keyboard's profile could not be read back after the download"},
        {"changed", nullptr},
        {"equal", nullptr},
        {"remaining", nullptr}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const json j = parsed(f.on_keyboard(words, c.options));
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(j[key], value) << testing::PrintToString(c.words) << c.options << " " << key << "\n" << j.dump(2);
    }
  }
  const json j = parsed(f.on_keyboard({"-json", "verify", "b.txt"}, ",ident=8"));
  EXPECT_TRUE(j["keyboard"]["msr"].is_null()) << j.dump(2);
  EXPECT_EQ(j["differences"], json::array());

  const json show = parsed(f.run({"-json", "show", "missing"}));
  EXPECT_TRUE(show["text"].is_null());
  EXPECT_TRUE(show["fields"].is_null());
  const json diff = parsed(f.run({"-json", "diff", "a.cfg", "missing"}));
  EXPECT_TRUE(diff["differences"].is_null());
}

TEST(JsonOutput, verify_and_apply_give_the_fields_and_what_was_changed) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  json j = parsed(f.on_keyboard({"-json", "verify", "b.txt"}));
  EXPECT_EQ(j["action"], "verify");
  EXPECT_EQ(j["file"], "b.txt");
  EXPECT_EQ(j["keyboard"]["layout_name"], "U.S.");
  EXPECT_EQ(j["equal"], false);
  EXPECT_EQ(j["message"], "The keyboard does not hold b.txt: 4 fields differ");
  ASSERT_EQ(j["differences"].size(), 4u);
  EXPECT_EQ(j["differences"][1],
            json::parse(R"({"field": "PF2", "before": "PF2:", "after": "PF2 (with PF3): Enter ^Enter"})"));

  j = parsed(f.on_keyboard({"-json", "apply", "b.txt"}));
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["equal"], true);
  EXPECT_EQ(j["differences"].size(), 4u);
  EXPECT_EQ(j["remaining"], json::array());
  EXPECT_EQ(j["message"], "The keyboard now holds b.txt: 4 fields changed");

  j = parsed(f.on_keyboard({"-json", "apply", "b.txt"}));
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["equal"], true);
  EXPECT_EQ(j["differences"], json::array());
  EXPECT_FALSE(f.downloaded());

  // changed, equal and remaining say what the profile read back holds: the
  // keyboard took the download and kept nothing.
  j = parsed(f.on_keyboard({"-json", "apply", "a.cfg"}, ",fault=forget"));
  EXPECT_EQ(j["status"], 1);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["equal"], false);
  EXPECT_EQ(j["remaining"].size(), 4u);

  // A refused file: its message, nothing known about the keyboard. A file
  // name that is not UTF-8 is shown with the replacement character.
  j = parsed(f.on_keyboard({"-json", "apply", "bad\xff.cfg"}));
  EXPECT_EQ(j["status"], 1);
  EXPECT_TRUE(j["keyboard"].is_null());
  EXPECT_TRUE(j["equal"].is_null());
  EXPECT_EQ(j["message"], "file:bad\xef\xbf\xbd.cfg open failed");
}

TEST(JsonOutput, show_and_diff_give_the_text_and_the_fields) {
  const Folder f;
  json j = parsed(f.run({"-json", "show", "b.txt"}));
  EXPECT_EQ(j["action"], "show");
  EXPECT_EQ(j["text"], f.run({"show", "b.txt"}).output);
  ASSERT_EQ(j["fields"].size(), 41u);
  EXPECT_EQ(j["fields"][2], json::parse(R"({"field": "PF3", "line": "PF3 (with PF2): Enter ^Enter"})"));
  EXPECT_EQ(j["fields"][40], json::parse(R"({"field": "Reserved 1233-1247", "line": "Reserved 1233-1247:"})"));

  j = parsed(f.run({"-json", "diff", "a.cfg", "b.txt"}));
  EXPECT_EQ(j["status"], 1);
  EXPECT_EQ(j["files"], json::parse(R"(["a.cfg", "b.txt"])"));
  EXPECT_EQ(j["equal"], false);
  EXPECT_EQ(j["differences"][3], json::parse(R"({"field": "Key to Key Delay", "before": "Key to Key Delay: 0",
      "after": "Key to Key Delay: 20"})"));

  j = parsed(f.run({"-json", "diff", "a.cfg", "missing"}));
  EXPECT_EQ(j["status"], 2);
  EXPECT_TRUE(j["equal"].is_null());
  EXPECT_EQ(j["message"], "file:missing open failed");
}

// apply -backup FILE: the profile the download replaces is kept in FILE, in
// the text form, before anything is sent; nothing is replaced without it,
// and nothing is kept when nothing is replaced.
TEST(ProfileWords, apply_keeps_the_profile_it_replaces_and_replaces_none_it_cannot_keep) {
  const Folder f;
  ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
  ProcessResult r = f.on_keyboard({"-backup", "no/such/folder/old.txt", "apply", "b.txt"});
  EXPECT_EQ(r.output, BANNER + FOUND + A_TO_B +
                          "The keyboard's profile could not be kept in no/such/folder/old.txt: nothing was sent\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(f.downloaded());

  r = f.on_keyboard({"apply", "b.txt", "-backup", "old.txt"});
  EXPECT_EQ(r.output, BANNER + FOUND + A_TO_B +
                          "The keyboard's profile was kept in old.txt\n"
                          "The keyboard now holds b.txt: 4 fields changed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(f.path("old.txt")), f.run({"show", "a.cfg"}).output) << "the keyboard's profile as text";

  json j = parsed(f.on_keyboard({"-json", "-backup", "again.txt", "apply", "b.txt"}));
  EXPECT_EQ(j["changed"], false);
  EXPECT_TRUE(j["backup"].is_null());
  EXPECT_FALSE(std::filesystem::exists(f.path("again.txt")));
  j = parsed(f.on_keyboard({"-json", "-backup", "again.txt", "apply", "old.txt"}));
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["backup"], "again.txt");
  EXPECT_EQ(f.run({"diff", "again.txt", "b.txt"}).status, 0) << "kept what the keyboard held";
}

// The copy -backup keeps is the profile read before the download, whatever
// decides the outcome afterwards: a refusal the read-back overrules, a late
// guard answer, a read-back that fails. changed and remaining come from the
// read-back; the copy is there in every case, since the image went out.
TEST(ProfileWords, apply_keeps_the_profile_read_before_the_download_whatever_decides_after_it) {
  struct Case {
    const char* fault;
    int status;
    json changed, remaining;
    bool holds_b;
  };
  const json four = json::array({"PF1", "PF2", "PF3", "Key to Key Delay"});
  const Case cases[] = {
      {",fault=noack", 0, true, json::array(), true},
      {",fault=noack,fault=forget", 1, false, four, false},
      {",fault=lateguard:1700:twice", 1, false, four, false},
      {",fault=lateguard:1700:twice:take", 0, true, json::array(), true},
      {",fault=lateguard:4500:twice:take", 0, true, json::array(), true},
      // Answers 1 to 4: the query, the upload, the guard's and the image's;
      // the read-back's is harmed. The keyboard took the image; apply could
      // not know it.
      {",fault=nibble:0,fault-skip=4", 1, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    const Folder f;
    ASSERT_EQ(f.on_keyboard({"download", "a.cfg"}).status, 0);
    const json j = parsed(f.on_keyboard({"-json", "-backup", "old.txt", "apply", "b.txt"}, c.fault));
    EXPECT_EQ(j["status"], c.status) << c.fault << "\n" << j.dump(2);
    EXPECT_EQ(j["backup"], "old.txt") << c.fault;
    EXPECT_EQ(j["changed"], c.changed) << c.fault;
    json remaining = nullptr;
    if (j["remaining"].is_array()) {
      remaining = json::array();
      for (const json& d : j["remaining"]) remaining.push_back(d["field"]);
    }
    EXPECT_EQ(remaining, c.remaining) << c.fault;
    EXPECT_EQ(read_file(f.path("old.txt")), f.run({"show", "a.cfg"}).output) << c.fault << ": the copy";
    EXPECT_EQ(f.on_keyboard({"verify", c.holds_b ? "b.txt" : "a.cfg"}).status, 0) << c.fault << ": what it holds";
  }
}

TEST(ProfileWords, the_usage_stays_as_it_is_for_words_it_does_not_know_or_names_too_few) {
  const Folder f;
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const Case cases[] = {
      {{"Verify", "a.cfg"}, 0}, {{"-v"}, 0},   {{"aply", "b.txt"}, 0},   {{"verify"}, 1},
      {{"apply"}, 1},           {{"show"}, 1}, {{"export", "a.cfg"}, 1}, {{"import", "b.txt"}, 1},
      {{"diff", "a.cfg"}, 1},
  };
  for (const Case& c : cases) {
    const ProcessResult r = f.run(c.words);
    EXPECT_EQ(r.output, USAGE) << testing::PrintToString(c.words);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
  }
  EXPECT_EQ(files_in(f.dir), (std::set<std::string>{"a.cfg", "b.txt", "short.cfg", "flipped.cfg", "bad.txt"}));
}

}  // namespace
