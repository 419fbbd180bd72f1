// Signals and the editor: every signal that ends it gives the keyboard back
// and leaves the terminal as it was before the editor started, and none loses
// the work behind it. SIGPIPE and SIGXFSZ end nothing: a write past the
// file-size limit fails, the save says so and the editor goes on.

#include "editor_fixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <set>

namespace {

class EditorSignals : public EditorScreen {
 protected:
  // The editor has ended (or quit) and its terminal is as it was: the same
  // settings, and none of the modes it set for its screen left behind.
  void expect_terminal_restored(const std::string& name) {
    const std::string before = stty_before();
    ASSERT_FALSE(before.empty()) << name;
    EXPECT_EQ(stty_after(), before) << name << ": the terminal's settings";
    const TermModes modes = term_modes();
    EXPECT_FALSE(modes.alternate_screen) << name << ": the editor's screen was left";
    EXPECT_FALSE(modes.keypad_application) << name << ": the keypad is back in its normal mode";
    EXPECT_FALSE(modes.cursor_keys_application) << name;
  }
};

struct SignalCase {
  const char* name;
  int signal;
  bool ends_editor;  // false: ignored, the command runs to its end
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
std::string signal_case_name(const ::testing::TestParamInfo<SignalCase>& p) { return p.param.name; }

const SignalCase SIGNAL_CASES[] = {
    {"SIGPIPE", SIGPIPE, false}, {"SIGXFSZ", SIGXFSZ, false}, {"SIGALRM", SIGALRM, true}, {"SIGUSR1", SIGUSR1, true},
    {"SIGTERM", SIGTERM, true},  {"SIGINT", SIGINT, true},    {"SIGHUP", SIGHUP, true},
};

class EditorSignalDuringQuery : public EditorSignals, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EditorSignalDuringQuery, gives_the_keyboard_back_and_restores_the_terminal) {
  const SignalCase& c = GetParam();
  // Real time: the query lasts seconds, and the signal comes in its middle,
  // with the keyboard taken over.
  const std::string wire = path("wire");
  launch("-link " + term_quote("sim:trace=" + wire));
  ASSERT_TRUE(shows("Edit File:"));
  run("q");
  ASSERT_TRUE(query_began(wire));
  ASSERT_EQ(kill(editor_pid(), c.signal), 0);
  if (c.ends_editor) {
    EXPECT_EQ(exit_status(), 128 + c.signal) << c.name << ": ended by the signal";
  } else {
    ASSERT_TRUE(shows("ORV Compact VELDA Keyboard Found")) << c.name << ": the query went on to its end";
    press({"Enter"});
    EXPECT_EQ(quit(), 0) << c.name;
  }
  const std::vector<std::string> commands = controller_commands(wire);
  ASSERT_FALSE(commands.empty()) << c.name;
  EXPECT_EQ(commands.back(), "c a8") << c.name << ": the keyboard was given back";
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "c a7"), std::count(commands.begin(), commands.end(), "c a8"))
      << c.name;
  expect_terminal_restored(c.name);
}

INSTANTIATE_TEST_SUITE_P(Signals, EditorSignalDuringQuery, ::testing::ValuesIn(SIGNAL_CASES), signal_case_name);

// The emulated keyboard keeps what it was sent however the editor ends: its
// memory is written to the state file as soon as it changes, so a signal
// (even SIGKILL, which nothing can catch) finds nothing left to write.
class EditorSignalAfterDownload : public EditorSignals, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EditorSignalAfterDownload, the_emulated_keyboard_keeps_what_it_was_sent_when_a_signal_ends_the_editor) {
  const int sig = GetParam().signal;
  const std::string state = path("kbd.state");
  start("state=" + state);
  program(1, {"a"});
  run_confirmed("w", "Keyboard configuration file will be overwritten !");
  ASSERT_TRUE(shows("Configuration file download completed."));
  ASSERT_EQ(kill(editor_pid(), sig), 0);
  EXPECT_EQ(exit_status(), 128 + sig);
  const std::string image = keyboard_profile(state);
  ASSERT_EQ(image.size(), 1280u);
  EXPECT_EQ(image.substr(16, 2), "\x1F\x9F") << "PF1 holds A, as it was sent";
}

INSTANTIATE_TEST_SUITE_P(Signals, EditorSignalAfterDownload,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, true}, SignalCase{"SIGKILL", SIGKILL, true}),
                         signal_case_name);

const std::string OLD_PROFILE = profile_image({{5, {0x1E, 0x9E}}});

TEST_F(EditorSignals, a_save_past_the_file_size_limit_fails_and_the_edits_stay) {
  write_file(path("p.cfg"), OLD_PROFILE);
  limits = "-f 1";  // 512 bytes: less than the 1280 of a profile
  start();
  program(1, {"a"});
  ASSERT_TRUE(becomes([&] { return pf_text(1); }, " A ^A"));
  const std::set<std::string> before = files_in(dir);
  run("s");
  ASSERT_TRUE(shows("Please input the filename"));
  answer("p.cfg");
  ASSERT_TRUE(shows("Save profile failed"));
  EXPECT_EQ(read_file(path("p.cfg")), OLD_PROFILE) << "the old file is intact";
  EXPECT_EQ(files_in(dir), before) << "no temporary file is left";
  press({"Enter"});
  ASSERT_TRUE(gone("Save profile failed"));
  EXPECT_EQ(pf_text(1), " A ^A") << "the edit is still there";
  EXPECT_EQ(file_text(), " New File") << "nothing was recorded as saved";
  // The edit is still unsaved: leaving asks to save it.
  EXPECT_EQ(quit_without_saving(), 0);
  expect_terminal_restored("the save past the limit");
}

TEST_F(EditorSignals, a_signal_in_the_middle_of_a_save_leaves_no_temporary_file) {
  // The shim raises the signal in the first fsync, the save flushing its
  // temporary file, and notes that file's name.
  const std::string note = path("synced");
  write_file(path("p.cfg"), OLD_PROFILE);
  environment = "LD_PRELOAD=" + term_quote(SAVE_SIGNAL_SHIM_PATH) + " SAVE_SIGNAL=" + std::to_string(SIGTERM) +
                " SAVE_SIGNAL_NOTE=" + term_quote(note) +
                // A sanitizer's runtime wants to come first; the shim does not mind.
                " \"ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
  start();
  program(1, {"a"});
  const std::set<std::string> before = files_in(dir);
  run("s");
  ASSERT_TRUE(shows("Please input the filename"));
  answer("p.cfg");
  EXPECT_EQ(exit_status(), 128 + SIGTERM) << "ended by the signal in the save:\n" << term_dump();
  // The kernel names the file by its real path.
  const std::string folder = std::filesystem::canonical(dir).string() + "/";
  const std::string synced = read_file(note);
  ASSERT_EQ(synced.rfind(folder, 0), 0u) << "the signal came while a file of the folder was flushed: " << synced;
  EXPECT_NE(synced, folder + "p.cfg") << "it was a temporary file";
  std::set<std::string> after = files_in(dir);
  for (const char* made_since : {"synced", "stty-after", "exit-status"}) after.erase(made_since);
  EXPECT_EQ(after, before) << "no temporary file is left";
  EXPECT_EQ(read_file(path("p.cfg")), OLD_PROFILE) << "the old file is intact";
  expect_terminal_restored("a signal in a save");
}

}  // namespace
