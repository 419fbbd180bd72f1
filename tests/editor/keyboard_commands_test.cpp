// The editor's commands that talk to the keyboard (query, download, upload,
// code update), driven in a terminal against the emulated keyboard.

#include "editor_fixture.h"
#include "link/link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

using KeyboardCommands = EditorScreen;

// The text a box shows above its separator (or its bottom edge): the box is
// found by the title on its top edge, and its rows are joined by blanks with
// runs of blanks squeezed, so wrapped lines read as one text. Text under the
// separator is not shown, so it is not in here.
std::string shown_text(const std::string& title) {
  const std::vector<std::string> s = term_screen();
  for (size_t r = 0; r < s.size(); ++r) {
    const size_t at = s[r].find(" " + title + " ");
    if (at == std::string::npos) continue;
    size_t left = at, right = at + title.size() + 1;
    while (left > 0 && s[r][left - 1] == 'q') --left;
    while (right + 1 < s[r].size() && s[r][right + 1] == 'q') ++right;
    if (left == 0 || s[r][left - 1] != 'l' || right + 1 >= s[r].size() || s[r][right + 1] != 'k') continue;
    --left;
    ++right;
    std::string joined;
    for (size_t row = r + 1; row < s.size() && s[row][left] == 'x'; ++row)
      joined += " " + s[row].substr(left + 1, right - left - 1);
    std::string out;
    for (char c : joined) {
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    return trim_right(out);
  }
  return "<no box titled " + title + ">";
}

int wire_bytes_sent(const std::string& trace) {
  const std::vector<std::string> lines = trace_lines(trace);
  return int(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("> ", 0) == 0; }));
}

TEST_F(KeyboardCommands, query_shows_layout_msr_versions_and_device_id) {
  struct Case {
    std::string options;
    std::string expected;
  };
  const std::string versions = " Resident Firmware v1.0.2 Application Firmware v1.1.0 RWConfig v0.0.3 ";
  const std::string id = "Keyboard Device ID : 0x83 0xab";
  // The EURO text makes four rows of the 7 x 70 box: it grows by one, so the
  // device ID is not hidden under the separator.
  const Case cases[] = {
      {"", "ORV Compact VELDA Keyboard Found (U.S. Layout). MSR Function Detect" + versions + id},
      {"layout=2,msr=0",
       "ORV Compact VELDA Keyboard Found (EURO Layout: French,German,Spanish,Canadian French,UK). "
       "NO MSR Function." +
           versions + id},
      {"layout=3", "ORV Compact VELDA Keyboard Found (BRAZIL Layout). MSR Function Detect" + versions + id},
      {"layout=4", "ORV Compact VELDA Keyboard Found (JAPEN Layout). MSR Function Detect" + versions + id},
      {"layout=9", "ORV Compact VELDA Keyboard Found (unknown Layout). MSR Function Detect" + versions + id},
  };
  for (const Case& c : cases) {
    start(c.options);
    run("q");
    ASSERT_TRUE(shows("Keyboard Found")) << c.options;
    EXPECT_EQ(shown_text("Message"), c.expected) << c.options << "\n" << term_dump();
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

// A keyboard busy when the download opened answers its guard late with two
// ACK pairs, in the middle of the image or after 0xE5, and refuses or takes
// the image: the box tells what the keyboard did, and when the answer could
// not tell, that the profile read back decided.
TEST_F(KeyboardCommands, download_after_a_late_guard_answer_reports_what_the_keyboard_holds) {
  struct Case {
    std::string fault;
    std::string title;
    std::string text;
    bool stored;
  };
  const std::string failed = "ORV Compact VELDA Keyboard Abort : download Failed";
  const std::string completed = "Configuration file download completed.";
  const std::string late = " The keyboard's answer was late: reading its profile back decided.";
  const Case cases[] = {
      {"lateguard:1700:twice", "Error", failed, false},
      {"lateguard:1700:twice:take", "Message", completed + late, true},
      {"lateguard:4500:twice", "Error", failed + late, false},
  };
  for (const Case& c : cases) {
    const std::string state = path("kbd-" + c.fault + ".state");
    start("state=" + state + ",fault=" + c.fault);
    run_with("e", "35", "Please input the field number");
    press({"y"});
    ASSERT_NO_FATAL_FAILURE(run_confirmed("w", "Keyboard configuration file will be overwritten !"));
    ASSERT_TRUE(shows(c.text.substr(0, 30))) << c.fault;
    EXPECT_EQ(shown_text(c.title), c.text) << c.fault << "\n" << term_dump();
    press({"Enter"});
    EXPECT_EQ(quit(), 0) << c.fault;
    const std::string image = keyboard_profile(state);
    EXPECT_EQ(image == std::string(1280, '\0'), !c.stored) << c.fault << ": the refused image is not kept";
  }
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
  // A real clock, so that the progress can be seen while the image goes out:
  // 3000 bytes take 6 s on the keyboard's wire (each byte and its
  // acknowledge about a millisecond).
  std::string firmware(3000, '\x5A');
  firmware[0] = '\x02';
  write_file(path("fw.bin"), firmware);
  launch("-link " + term_quote("sim:state=" + path("kbd.state")));
  ASSERT_TRUE(shows("Edit File:"));
  run("c");
  ASSERT_TRUE(shows("Please input the CodeUpdate filename"));
  answer("fw.bin");
  ASSERT_TRUE(shows("CodeUpdate Progress :", 20000));
  const std::vector<std::string> s = term_screen();
  const auto cells = term_cells();
  for (int r = 0; r < 25; ++r) {
    if (r >= 11 && r <= 13) continue;  // the 3 x 50 progress box and its shadow
    EXPECT_EQ(trim_right(s[r]), "") << "row " << r << "\n" << term_dump();
    // Blank in the normal colours, as the screen around it was.
    for (int c = 0; c < 80; ++c) EXPECT_EQ(cells[r][c].bg, C_BLACK) << r << "," << c;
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

TEST_F(KeyboardCommands, a_failed_query_gives_the_keyboard_back_before_its_box_waits) {
  std::string firmware(300, '\x5A');
  firmware[0] = '\x02';
  struct Case {
    std::string letter;
    std::string before;  // what the command asks first, answered Yes ("" for nothing)
    std::string message;
  };
  const Case cases[] = {
      {"q", "", "Couldn't Found ORV Compact VELDA Keyboard"},
      {"w", "Keyboard configuration file will be overwritten !", " Couldn't Found ORV Compact VELDA Keyboard"},
      {"r", "", " Couldn't Found ORV Compact VELDA Keyboard"},
      {"c", "Please input the CodeUpdate filename", " Couldn't Found ORV Compact VELDA Keyboard"},
  };
  for (const Case& c : cases) {
    const std::string wire = path("wire-" + c.letter);
    write_file(path("fw.bin"), firmware);
    start("absent,trace=" + wire);
    if (c.letter == "c") {
      run(c.letter);
      ASSERT_TRUE(shows(c.before));
      answer("fw.bin");
    } else {
      ASSERT_NO_FATAL_FAILURE(run_confirmed(c.letter, c.before));
    }
    ASSERT_TRUE(shows(c.message)) << c.letter;
    // While the box waits, every take-over (0xA7 to the controller) has had
    // its give-back (0xA8), and nothing went to the keyboard since: the
    // system's handler is in place again and the console's keys reach it.
    const std::vector<std::string> lines = trace_lines(wire);
    ASSERT_FALSE(lines.empty()) << c.letter;
    EXPECT_EQ(lines.back(), "c a8") << c.letter << ": the box waits with the keyboard taken over";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "c a7"), std::count(lines.begin(), lines.end(), "c a8"))
        << c.letter;
    press({"Enter"});
    EXPECT_TRUE(shows("Edit File:"));
    term_stop();
  }
}

TEST_F(KeyboardCommands, a_keyboard_another_program_holds_past_the_wait_fails_the_query_until_it_lets_go) {
  // Another program has the emulated keyboard: it holds the lock of its
  // state file and does not let go within the editor's (shortened) wait.
  const std::string state = path("kbd.state");
  const int held = open(state.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  environment = std::string(KEYBOARD_LOCK_WAIT_TEST_VARIABLE) + "=" + std::to_string(SHORT_WAIT_MS);
  start("state=" + state);
  const auto asked = std::chrono::steady_clock::now();
  run("q");
  ASSERT_TRUE(shows(" Error "));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(SHORT_WAIT_MS))
      << "the editor gave up without waiting for the holder";
  EXPECT_EQ(shown_text("Error"), "Keyboard I/O Error , please check your driver(Win32) or permission(Linux)")
      << term_dump();
  press({"Enter"});
  ASSERT_TRUE(gone(" Error "));
  ASSERT_TRUE(shows("Edit File:"));

  // The editor runs on: a command that needs no keyboard still works, and
  // it leaves as ever.
  run_with("g", "1 17", "Please input the PF Key, like 1 17");
  ASSERT_TRUE(shows("Key Grouping PF_1 and PF_17"));
  press({"Enter"});
  ASSERT_TRUE(gone("Key Grouping PF_1 and PF_17"));

  // Once the other program lets go, the next command has the keyboard: the
  // user need not leave the editor (and its unsaved edits) to get it back.
  close(held);
  run("q");
  ASSERT_TRUE(shows("ORV Compact VELDA Keyboard Found")) << term_dump();
  press({"Enter"});
  ASSERT_TRUE(gone("ORV Compact VELDA Keyboard Found"));
  EXPECT_EQ(quit_without_saving(), 0);
}

// One case per command, each in an editor of its own, so that the seconds
// each takes in real time pass side by side.
struct SlowCommand {
  std::string name;
  std::string letter;
  std::string alert;  // the alert answered Yes first ("" for none)
  std::string result;
};

// Named by its command where gtest names the case (failure messages).
void PrintTo(const SlowCommand& c, std::ostream* os) { *os << c.name; }

class SlowKeyboardCommands : public EditorScreen, public ::testing::WithParamInterface<SlowCommand> {};

TEST_P(SlowKeyboardCommands, an_enter_typed_while_the_keyboard_works_leaves_the_result_standing) {
  // Real time: the query takes seconds, the upload and the download more, and
  // the Enter is typed meanwhile.
  const SlowCommand& c = GetParam();
  launch("-link " + term_quote("sim:state=" + path("kbd.state")));
  ASSERT_TRUE(shows("Edit File:"));
  ASSERT_NO_FATAL_FAILURE(run_confirmed(c.letter, c.alert));
  ASSERT_TRUE(shows("Querying ORV Compact VELDA Keyboard")) << c.letter;
  term_keys({"Enter"});
  ASSERT_TRUE(shows(c.result, 30000)) << c.letter;
  EXPECT_FALSE(eventually([&] { return !on_screen(c.result); }, 1000))
      << c.letter << ": the Enter typed before the box closed it\n"
      << term_dump();
  press({"Enter"});
  ASSERT_TRUE(gone(c.result)) << c.letter;
}

INSTANTIATE_TEST_SUITE_P(KeyboardCommands, SlowKeyboardCommands,
                         ::testing::Values(SlowCommand{"query", "q", "", "Keyboard Found"},
                                           SlowCommand{"upload", "r", "", "Configuration file upload completed."},
                                           SlowCommand{"download", "w",
                                                       "Keyboard configuration file will be overwritten !",
                                                       "Configuration file download completed."}),
                         [](const ::testing::TestParamInfo<SlowCommand>& param) { return param.param.name; });

TEST_F(KeyboardCommands, failure_boxes_show_all_of_their_text) {
  struct Case {
    std::string link;
    std::string letter;
    std::string before;  // the alert answered Yes first ("" for none)
    std::string text;
  };
  const std::string io_error =
      "ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)";
  const Case cases[] = {
      // A raw byte stream that does not exist: the link cannot be had.
      {"serio:" + path("no-such-port"), "w", "Keyboard configuration file will be overwritten !", io_error},
      {"serio:" + path("no-such-port"), "r", "", io_error},
      // The keyboard answers the query and then nothing.
      {"sim:clock=virtual,fault=silent,fault-skip=1", "r", "",
       "Upload from ORV Compact VELDA Keyboard Configuration File Abort : upload Failed"},
  };
  for (const Case& c : cases) {
    launch("-link " + term_quote(c.link));
    ASSERT_TRUE(shows("Edit File:"));
    ASSERT_NO_FATAL_FAILURE(run_confirmed(c.letter, c.before));
    ASSERT_TRUE(shows(" Error ")) << c.link << " " << c.letter;
    EXPECT_EQ(shown_text("Error"), c.text) << c.link << " " << c.letter << "\n" << term_dump();
    press({"Enter"});
    EXPECT_TRUE(shows("Edit File:"));
    term_stop();
  }
}

}  // namespace
