// Stopping the editor, as a technician does from a shell: Ctrl-Z (or a
// SIGTSTP from elsewhere) suspends it once the keyboard has been given back,
// never with the keyboard taken over, and fg brings its screen back; a
// SIGSTOP, which no program can catch, leaves the shell's lines on the
// screen, and fg draws the editor's anew all the same. Ctrl-C and Ctrl-\ ask
// as X does and never end the editor with unsaved edits.

#include "editor_fixture.h"

#include <algorithm>
#include <csignal>
#include <ostream>

namespace {

// The rows of the screen that differ from `before`, as a failure message.
std::string rows_changed_since(const std::vector<std::string>& before) {
  const std::vector<std::string> now = term_screen();
  std::string diff;
  for (size_t r = 0; r < now.size() && r < before.size(); ++r)
    if (now[r] != before[r]) diff += "row " + std::to_string(r) + ": " + now[r] + "\n";
  return diff;
}

class EditorStops : public EditorScreen {
 protected:
  // The editor typed at an interactive shell, as a job of its own.
  void start_in_shell(const std::string& arguments) {
    ASSERT_TRUE(term_start_shell(dir));
    term_type("sh -c " + term_quote("echo $$ > editor.pid; exec " + term_quote(CVELDACF_PATH) + " " + arguments) +
              "\n");
    ASSERT_TRUE(shows("Edit File:"));
  }

  ::testing::AssertionResult stops() {
    if (eventually([&] { return process_stopped(editor_pid()); }, EDITOR_TIMEOUT_MS))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the editor never stopped:\n" << term_dump();
  }

  // The shell has the terminal back as it was: its own screen and modes.
  void expect_shell_screen(const std::string& name) {
    EXPECT_TRUE(shows("Stopped")) << name;
    const TermModes modes = term_modes();
    EXPECT_FALSE(modes.alternate_screen) << name << ": the editor's screen was left";
    EXPECT_FALSE(modes.keypad_application) << name << ": the keypad is back in its normal mode";
  }

  // X, no save, Yes to quit, then the exit status as the shell saw it.
  int leave() {
    press({"x"});
    EXPECT_TRUE(shows(" Do you want to quit ?"));
    term_keys({"y"});
    const pid_t pid = editor_pid();
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }, EDITOR_TIMEOUT_MS)) << "the editor did not end";
    term_type("echo $? > exit-status\n");
    return exit_status();
  }
};

struct StopCase {
  const char* name;
  bool typed;  // Ctrl-Z at the terminal; else a SIGTSTP sent from elsewhere
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class EditorStopDuringQuery : public EditorStops, public ::testing::WithParamInterface<StopCase> {};

TEST_P(EditorStopDuringQuery, waits_for_the_keyboard_to_be_given_back_and_fg_brings_the_screen_back) {
  const StopCase& c = GetParam();
  // Real time: the query lasts seconds, and the stop comes in its middle,
  // with the keyboard taken over.
  const std::string wire = path("wire");
  start_in_shell("-link " + term_quote("sim:trace=" + wire));
  run("q");
  ASSERT_TRUE(query_began(wire));
  if (c.typed) {
    term_keys({"C-z"});
  } else {
    ASSERT_EQ(kill(editor_pid(), SIGTSTP), 0);
  }
  ASSERT_TRUE(stops()) << c.name;
  // The query and the device ID each took the keyboard over and gave it
  // back, before the stop.
  const std::vector<std::string> commands = controller_commands(wire);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "c a7"), 2) << c.name;
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "c a8"), 2) << c.name;
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "c a8") << c.name << ": the keyboard was given back before the stop";
  expect_shell_screen(c.name);

  term_type("fg\n");
  ASSERT_TRUE(shows("Keyboard Found")) << c.name << ": the query's result";
  EXPECT_TRUE(on_screen("(1)PF1:")) << c.name << ": the main screen stands behind it\n" << term_dump();
  EXPECT_EQ(field_text(17, 1, "(33)MSR T1 Head:"), " Shift 5 ^5 ^Shift") << c.name;
  EXPECT_TRUE(term_modes().alternate_screen) << c.name;
  press({"Enter"});
  ASSERT_TRUE(gone("Keyboard Found")) << c.name;
  EXPECT_EQ(leave(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Stops, EditorStopDuringQuery,
                         ::testing::Values(StopCase{"ctrl_z", true}, StopCase{"sigtstp", false}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

TEST_F(EditorStops, ctrl_z_in_a_box_suspends_at_once_and_fg_brings_the_box_back) {
  start_in_shell("-link sim:clock=virtual");
  program(1, {"a"});
  run("e");
  ASSERT_TRUE(shows("Please input the field number"));
  term_type("1");
  ASSERT_TRUE(term_answered());
  const std::vector<std::string> before = term_screen();
  term_keys({"C-z"});
  ASSERT_TRUE(stops());
  expect_shell_screen("in the input box");
  term_type("fg\n");
  ASSERT_TRUE(shows("Please input the field number"));
  EXPECT_TRUE(becomes([&] { return rows_changed_since(before); }, "")) << "the screen with its box came back as it was";
  // The box goes on with the text typed before the stop.
  press({"Enter"});
  ASSERT_TRUE(shows("Are you sure to erase PF1"));
  press({"n"});
  EXPECT_EQ(pf_text(1), " A ^A");
  press({"x"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  press({"n"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  press({"n"});
  ASSERT_TRUE(gone(" Do you want to quit ?"));
}

TEST_F(EditorStops, a_sigstop_leaves_the_shell_on_the_screen_and_fg_draws_the_editor_anew) {
  start_in_shell("-link sim:clock=virtual");
  program(2, {"b"});
  const std::vector<std::string> before = term_screen();
  ASSERT_EQ(kill(editor_pid(), SIGSTOP), 0);
  ASSERT_TRUE(stops());
  // The shell reports the stop on the editor's screen, where it was left.
  ASSERT_TRUE(shows("Stopped"));
  term_type("fg\n");
  EXPECT_TRUE(becomes([&] { return rows_changed_since(before); }, ""))
      << "the editor's screen came back whole, with no key pressed";
  // And it answers keys as before.
  press({"q"});
  EXPECT_TRUE(becomes([&] { return status_text(); }, "Query Keyboard -- Press Enter to start"));
  press({"x"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  press({"n"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  term_keys({"y"});
  const pid_t pid = editor_pid();
  EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }, EDITOR_TIMEOUT_MS)) << "the editor did not end";
}

TEST_F(EditorStops, ctrl_c_and_ctrl_backslash_ask_as_x_does_and_keep_the_edits) {
  start();
  program(1, {"a"});
  for (const char* key : {"C-c", "C-\\"}) {
    press({key});
    ASSERT_TRUE(shows("Save changes to configuration file ?")) << key;
    press({"n"});
    ASSERT_TRUE(shows(" Do you want to quit ?")) << key;
    press({"n"});
    ASSERT_TRUE(gone(" Do you want to quit ?")) << key;
    EXPECT_EQ(pf_text(1), " A ^A") << key << ": the edit is still there";
  }
  // Answered Yes to saving, Ctrl-C saves and leaves like X.
  press({"C-c"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  press({"y"});
  ASSERT_TRUE(shows("Please input the filename"));
  answer("kept.cfg");
  ASSERT_TRUE(shows("Save profile Completed"));
  press({"Enter"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  press({"y"});
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(read_file(path("kept.cfg")).substr(16, 2), std::string("\x1f\x9f"));
}

}  // namespace
