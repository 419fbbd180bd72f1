// The editor's commands that talk to the keyboard (query, download, upload,
// code update), driven in a terminal against the emulated keyboard.

#include "editor_fixture.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using KeyboardCommands = EditorScreen;

// The text inside the box that stands on rows top+1 .. top+n, joined by
// blanks with runs of blanks squeezed, so wrapped lines read as one text.
std::string box_text(int top, int n, int left, int width) {
  const std::vector<std::string> s = term_screen();
  std::string joined;
  for (int r = top + 1; r <= top + n; ++r) joined += " " + s[r].substr(left + 1, width - 2);
  std::string out;
  for (char c : joined) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return trim_right(out);
}

int wire_bytes_sent(const std::string& trace) {
  int n = 0;
  std::string text = read_file(trace);
  for (size_t pos = 0; (pos = text.find("> ", pos)) != std::string::npos; pos += 2)
    if (pos == 0 || text[pos - 1] == '\n') ++n;
  return n;
}

TEST_F(KeyboardCommands, query_shows_layout_msr_versions_and_device_id) {
  struct Case {
    std::string options;
    std::string expected;
  };
  const std::string versions = " Resident Firmware v1.0.2 Application Firmware v1.1.0 RWConfig v0.0.3 ";
  const Case cases[] = {
      {"", "ORV Compact VELDA Keyboard Found (U.S. Layout). MSR Function Detect" + versions +
               "Keyboard Device ID : 0x83 0xab"},
      {"layout=2,msr=0",
       "ORV Compact VELDA Keyboard Found (EURO Layout: French,German,Spanish,Canadian French,UK). NO MSR Function."},
      {"layout=3", "ORV Compact VELDA Keyboard Found (BRAZIL Layout). MSR Function Detect"},
      {"layout=4", "ORV Compact VELDA Keyboard Found (JAPEN Layout). MSR Function Detect"},
      {"layout=9", "ORV Compact VELDA Keyboard Found (unknown Layout). MSR Function Detect"},
  };
  for (const Case& c : cases) {
    start(c.options);
    run("q");
    ASSERT_TRUE(shows("Keyboard Found")) << c.options;
    // The 7 x 70 message box: rows 9..15, columns 5..74.
    EXPECT_EQ(box_text(9, 3, 5, 70).rfind(c.expected, 0), 0u) << c.options << "\n" << term_dump();
    press({"Enter"});
    EXPECT_TRUE(shows("Edit File:"));
    term_stop();
  }
}

TEST_F(KeyboardCommands, query_without_a_keyboard_shows_the_not_found_box) {
  start("absent");
  run("q");
  ASSERT_TRUE(shows("Couldn't Found ORV Compact VELDA Keyboard"));
  // The 7 x 50 box: rows 9..15, columns 15..64.
  const std::vector<std::string> s = term_screen();
  EXPECT_EQ(s[9].substr(15, 1), "l") << term_dump();
  EXPECT_EQ(s[9].substr(64, 1), "k");
  EXPECT_EQ(s[15].substr(15, 1), "m");
  EXPECT_EQ(s[15].substr(64, 1), "j");
  press({"Enter"});
  EXPECT_TRUE(shows("Edit File:"));
}

TEST_F(KeyboardCommands, download_asks_first_and_writes_the_image_into_the_keyboard) {
  const std::string state = path("kbd.state");
  start("state=" + state + ",trace=" + path("wire"));
  run_with("e", "35", "Please input the field number");
  press({"y"});

  run("w");
  ASSERT_TRUE(shows("Keyboard configuration file will be overwritten !"));
  press({"n"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_EQ(wire_bytes_sent(path("wire")), 0) << "No sends nothing";

  press({"Enter"});
  ASSERT_TRUE(shows("Keyboard configuration file will be overwritten !"));
  press({"y"});
  ASSERT_TRUE(shows("Configuration file download completed."));
  press({"Enter"});
  EXPECT_EQ(quit(), 0);

  const std::string image = keyboard_profile(state);
  ASSERT_EQ(image.size(), 1280u);
  EXPECT_EQ(image.substr(1040, 4), std::string("\x39\x06\x86\xB9", 4));  // track 1 head as at start
  EXPECT_EQ(image[1104], 0) << "track 2 head was erased before the download";
}

TEST_F(KeyboardCommands, download_without_a_keyboard_reports_it_after_the_alert) {
  start("absent");
  run("w");
  ASSERT_TRUE(shows("Keyboard configuration file will be overwritten !"));
  press({"y"});
  EXPECT_TRUE(shows("Couldn't Found ORV Compact VELDA Keyboard"));
  press({"Enter"});
  EXPECT_TRUE(shows("Edit File:"));
}

TEST_F(KeyboardCommands, upload_replaces_the_image_and_download_then_asks_nothing) {
  const std::string state = path("kbd.state");
  keyboard_holds(state, profile_image({{1, {0x1F, 0x9F}}, {2, {0x39, 0x32, 0xB2, 0xB9}}}));
  start("state=" + state);
  run("r");
  ASSERT_TRUE(shows("Configuration file upload completed."));
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
  EXPECT_TRUE(becomes([&] { return pf_text(2); }, " Shift B ^B ^Shift"));
  EXPECT_EQ(field_text(17, 1, "(33)MSR T1 Head:"), "") << "the keyboard's image has no MSR heads";
  EXPECT_EQ(file_text(), " New File");

  run("w");
  EXPECT_TRUE(shows("Configuration file download completed."));
  EXPECT_FALSE(on_screen("will be overwritten"));
  press({"Enter"});
}

TEST_F(KeyboardCommands, upload_over_unsaved_changes_asks_and_no_keeps_the_image) {
  const std::string state = path("kbd.state");
  keyboard_holds(state, profile_image({{1, {0x1F, 0x9F}}}));
  start("state=" + state);
  run_with("e", "34", "Please input the field number");
  press({"y"});
  run("r");
  ASSERT_TRUE(shows("Current configuration file will be overwritten !"));
  press({"n"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, ""));
  press({"Enter"});
  ASSERT_TRUE(shows("Current configuration file will be overwritten !"));
  press({"y"});
  ASSERT_TRUE(shows("Configuration file upload completed."));
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
}

TEST_F(KeyboardCommands, code_update_refuses_bad_files_before_sending_anything) {
  struct Case {
    std::string name;
    std::string content;  // "" with create false: no such file
    bool create;
    std::string message;
  };
  const Case cases[] = {
      {"big.bin", std::string(65536, '\x02'), true, "CodeUpdate file is too big"},
      {"empty.bin", "", true, " Illegal CodeUpdate Format "},
      {"zero.bin", std::string("\x00\x02\x03", 3), true, " Illegal CodeUpdate Format "},
      {"missing.bin", "", false, "File open error"},
  };
  start("trace=" + path("wire"));
  for (const Case& c : cases) {
    if (c.create) write_file(path(c.name), c.content);
    run("c");
    ASSERT_TRUE(shows("Please input the CodeUpdate filename"));
    // The box starts with the current directory.
    EXPECT_TRUE(shows_folder_prefix()) << term_dump();
    answer(c.name);
    EXPECT_TRUE(shows(c.message)) << c.name;
    press({"Enter"});
    ASSERT_TRUE(shows("Edit File:"));
    EXPECT_EQ(wire_bytes_sent(path("wire")), 0) << c.name;
  }
}

TEST_F(KeyboardCommands, code_update_shows_its_progress_on_a_blank_screen) {
  // A real clock, so that the progress can be seen while the image goes out.
  std::string firmware(12000, '\x5A');
  firmware[0] = '\x02';
  write_file(path("fw.bin"), firmware);
  launch("-link " + term_quote("sim:state=" + path("kbd.state")));
  ASSERT_TRUE(shows("Edit File:"));
  run("c");
  ASSERT_TRUE(shows("Please input the CodeUpdate filename"));
  answer("fw.bin");
  ASSERT_TRUE(shows("CodeUpdate Progress :", 20000));
  const std::vector<std::string> s = term_screen();
  for (int r = 0; r < 25; ++r) {
    if (r >= 11 && r <= 13) continue;  // the 3 x 50 progress box and its shadow
    EXPECT_EQ(trim_right(s[r]), "") << "row " << r << "\n" << term_dump();
  }
  ASSERT_TRUE(shows("CodeUpdate completed", 30000));
  press({"Enter"});
  EXPECT_TRUE(shows("(1)PF1:"));
}

TEST_F(KeyboardCommands, code_update_estimates_its_time_and_takes_either_image_mark) {
  std::string firmware(220, '\x01');
  firmware[0] = '\xC2';
  write_file(path("fw.bin"), firmware);
  // The estimate is drawn over at once by the progress display; what the
  // editor wrote to the terminal keeps it.
  start_logged("trace=" + path("wire"));
  run("c");
  ASSERT_TRUE(shows("Please input the CodeUpdate filename"));
  answer("fw.bin");
  EXPECT_TRUE(shows("CodeUpdate completed"));
  press({"Enter"});
  EXPECT_GE(wire_bytes_sent(path("wire")), 220);
  // Later progress boxes send only the digits that change.
  const std::string log = terminal_log();
  EXPECT_NE(log.find("Estimated 1 sec download time ."), std::string::npos);
  EXPECT_NE(log.find("CodeUpdate Progress :0 %"), std::string::npos);
}

// How soon a FIFO nobody writes to is refused: at once, while a pipe that
// has a writer is waited for 10 s.
constexpr int FIFO_REFUSAL_MS = 4000;

TEST_F(KeyboardCommands, code_update_and_load_never_hang_on_a_fifo) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  start("trace=" + path("wire"));
  const struct {
    const char* letter;
    const char* prompt;
  } commands[] = {{"c", "Please input the CodeUpdate filename"}, {"l", "Please input the filename"}};
  for (const auto& c : commands) {
    run(c.letter);
    ASSERT_TRUE(shows(c.prompt)) << c.letter;
    answer("fifo");
    EXPECT_TRUE(shows("File open error", FIFO_REFUSAL_MS)) << c.letter << ": nobody writes to the FIFO";
    press({"Enter"});
    ASSERT_TRUE(gone("File open error"));
  }
  EXPECT_EQ(wire_bytes_sent(path("wire")), 0);

  // A writer that keeps the FIFO open: the profile is read as it comes.
  const int writer = open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string image = profile_image({{7, {0x26, 0xA6}}});
  EXPECT_EQ(write(writer, image.data(), image.size()), ssize_t(image.size()));
  run("l");
  ASSERT_TRUE(shows("Please input the filename"));
  answer("fifo");
  EXPECT_TRUE(shows("Load file completed", FIFO_REFUSAL_MS));
  close(writer);
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(7); }, " K ^K"));
}

}  // namespace
