// Fixture of the editor's screen tests: CVELDACF started in a private 80x25
// terminal on the emulated keyboard (virtual clock) in a scratch folder, keys
// sent as a user types them, the screen read back.
#pragma once

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// How long the editor may take to answer a key before a test gives up: far
// beyond what it needs, so only an editor that hangs runs into it.
constexpr int EDITOR_TIMEOUT_MS = 8000;

// Rows and columns of the main screen that the tests read.
constexpr int STATUS_ROW = 22;
constexpr int STATUS_COL = 8;  // after "Status:"
constexpr int COMMAND_ROW = 23;
constexpr int FILE_COL = 52;  // after "Edit File:"

// Colours as the terminal numbers them.
constexpr int C_BLACK = 0;
constexpr int C_YELLOW = 3;
constexpr int C_WHITE = 7;

// Where field k's 32-byte slot starts in a profile image (PF1 at 16).
constexpr int slot_pos(int k) { return k * 32 - 16; }

// A profile image with a correct LRC; slots are filled by the caller.
inline std::string profile_image(const std::vector<std::pair<int, std::vector<int>>>& fields) {
  std::string p(1280, '\0');
  for (const auto& [k, codes] : fields) {
    const int pos = slot_pos(k);
    for (size_t i = 0; i < codes.size(); ++i) p[pos + i] = char(codes[i]);
  }
  return with_lrc(p);
}

// The emulated keyboard's wire log (-link sim:trace=FILE), line by line.
inline std::vector<std::string> trace_lines(const std::string& trace) { return trace_lines_starting(trace, ""); }

// The lines of a wire log that went to the controller's command port.
inline std::vector<std::string> controller_commands(const std::string& trace) {
  return trace_lines_starting(trace, "c ");
}

// Bytes as a file holds them, from their values.
inline std::string bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += char(c);
  return s;
}

inline std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class EditorScreen : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override { dir = make_temp_dir(); }

  void TearDown() override {
    if (logged) {
      const int pid = std::atoi(read_file(path("editor.pid")).c_str());
      if (pid > 1) kill(pid, SIGTERM);
    }
    term_stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // True when the file name box shows the scratch folder it starts with. A
  // long folder name (a long TMPDIR) scrolls the field, so only the end of
  // it is sure to show: as much as the narrowest file name box holds.
  bool shows_folder_prefix() {
    constexpr size_t NARROWEST_FIELD = 30;
    const std::string prefix = dir + "/";
    return on_screen(prefix.size() > NARROWEST_FIELD ? prefix.substr(prefix.size() - NARROWEST_FIELD) : prefix);
  }

  // The editor in the scratch folder with -link sim:clock=virtual[,options];
  // returns once the main screen stands.
  void start(const std::string& sim_options = "", const std::string& program = CVELDACF_PATH, int cols = 80,
             int rows = 25) {
    launch("-link " + term_quote("sim:clock=virtual" + (sim_options.empty() ? "" : "," + sim_options)), program, cols,
           rows);
    ASSERT_TRUE(term_wait_for("Edit File:", EDITOR_TIMEOUT_MS)) << term_dump();
    ASSERT_TRUE(term_answered());
  }

  // As start(), with everything the editor writes to its terminal also
  // recorded (terminal_log) by a pseudo-terminal recorder between the two.
  void start_logged(const std::string& sim_options = "") {
    logged = true;
    start(sim_options);
  }

  // The program with the given argument words in the scratch folder, not
  // waiting for anything.
  void launch(const std::string& arguments, const std::string& program = CVELDACF_PATH, int cols = 80, int rows = 25) {
    // The shell records the editor's exit status itself (exit_status), so
    // that no test depends on how soon the terminal server notices the end.
    // The screen tests read one byte per column: the editor runs in the C
    // locale, where its lines are the terminal's alternate character set,
    // whatever the locale of the test run (terminal_test.cpp looks at the
    // UTF-8 form).
    // The terminal's settings are recorded before the editor starts and
    // after it has ended (stty_before, stty_after).
    std::string cmd = "export LC_ALL=C && cd " + term_quote(dir) + " && stty -a > stty-before && ";
    const std::string editor =
        (environment.empty() ? "" : "env " + environment + " ") + term_quote(program) + " " + arguments;
    // The editor's own shell records its process id (editor_pid) and sets
    // its limits, then becomes the editor.
    const std::string inner = "echo $$ > " + term_quote(path("editor.pid")) + "; " +
                              (limits.empty() ? "" : "ulimit " + limits + " && ") + "exec " + editor;
    if (logged) {
      // The recorder outlives a killed terminal; the editor's process id lets
      // TearDown end it.
      cmd += "script -q -e -f -c " + term_quote(inner) + " " + term_quote(path("terminal.log"));
    } else {
      cmd += "sh -c " + term_quote(inner);
    }
    cmd += "; s=$?; stty -a > stty-after; echo $s > " + term_quote(path("exit-status"));
    ASSERT_TRUE(term_start("sh -c " + term_quote(cmd), cols, rows));
  }

  // The editor's exit status once it has ended; -1 when it is still running
  // at the timeout.
  int exit_status(int timeout_ms = EDITOR_TIMEOUT_MS) {
    const std::string file = path("exit-status");
    if (!eventually([&] { return read_file(file).find('\n') != std::string::npos; }, timeout_ms)) return -1;
    return std::atoi(read_file(file).c_str());
  }

  // Everything the editor has written to its terminal so far (start_logged).
  std::string terminal_log() { return read_file(path("terminal.log")); }

  // The editor's process id once it has started; 0 before.
  pid_t editor_pid() {
    pid_t pid = 0;
    eventually([&] { return (pid = std::atoi(read_file(path("editor.pid")).c_str())) > 1; }, EDITOR_TIMEOUT_MS);
    return pid;
  }

  // `stty -a` in the editor's terminal before it started and after it ended
  // (ready once exit_status has given the status).
  std::string stty_before() { return read_file(path("stty-before")); }
  std::string stty_after() { return read_file(path("stty-after")); }

  bool logged = false;
  // Words for env(1) that set the editor's environment (after LC_ALL=C),
  // for example "NO_COLOR=1" or "-u LC_ALL LANG=C.UTF-8".
  std::string environment;
  // Options of ulimit the editor runs under, for example "-f 1" (files of at
  // most 512 bytes).
  std::string limits;

  // Keys by tmux name, each answered before the next goes out.
  void press(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) {
      term_keys({k});
      term_answered();
    }
  }

  // Text typed into the box that has the focus, then Enter.
  void answer(const std::string& text) {
    if (!text.empty()) term_type(text);
    term_answered();
    press({"Enter"});
  }

  // Waits until `text` shows on the screen.
  ::testing::AssertionResult shows(const std::string& text, int timeout_ms = EDITOR_TIMEOUT_MS) {
    if (term_wait_for(text, timeout_ms)) {
      term_answered();
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" never showed:\n" << term_dump();
  }

  // Waits until `text` is no longer on the screen (a box has closed).
  ::testing::AssertionResult gone(const std::string& text, int timeout_ms = EDITOR_TIMEOUT_MS) {
    if (eventually([&] { return !on_screen(text); }, timeout_ms)) {
      term_answered();
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" never went away:\n" << term_dump();
  }

  // Waits until what `read` gives equals `expected`.
  ::testing::AssertionResult becomes(const std::function<std::string()>& read, const std::string& expected) {
    std::string last;
    if (eventually([&] { return (last = read()) == expected; }, EDITOR_TIMEOUT_MS))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << last << "\" never became \"" << expected << "\":\n" << term_dump();
  }

  // Waits until the wire log shows the query's first command (the keyboard
  // is taken over from then on), for a signal sent in the query's middle.
  static ::testing::AssertionResult query_began(const std::string& wire) {
    const bool began = eventually(
        [&] {
          const std::vector<std::string> lines = trace_lines(wire);
          return std::find(lines.begin(), lines.end(), "> e2") != lines.end();
        },
        EDITOR_TIMEOUT_MS);
    if (began) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the query never began";
  }

  // True when `text` is on the screen now.
  bool on_screen(const std::string& text) {
    for (const std::string& r : term_screen())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  std::string row(int r) { return term_screen()[r]; }
  std::string status_text() { return trim_right(row(STATUS_ROW).substr(STATUS_COL, 71)); }
  std::string file_text() { return trim_right(row(COMMAND_ROW).substr(FILE_COL, 27)); }
  // Text after a field's label on the main screen, to the end of its column.
  std::string field_text(int r, int col, const std::string& label) {
    const std::string line = row(r);
    if (line.substr(col, label.size()) != label) return "<no label " + label + ">";
    const size_t start = col + label.size();
    const size_t end = col < 41 ? 41 : 79;
    return trim_right(line.substr(start, end - start));
  }
  std::string pf_text(int k) {
    const std::string label = "(" + std::to_string(k) + ")PF" + std::to_string(k) + ":";
    return k <= 16 ? field_text(k, 1, label) : field_text(k - 16, 41, label);
  }

  // A command letter and Enter: the command runs.
  void run(const std::string& letter) { press({letter, "Enter"}); }

  // A command letter and Enter, and Yes to the alert the command asks first
  // ("" for none).
  void run_confirmed(const std::string& letter, const std::string& alert) {
    run(letter);
    if (alert.empty()) return;
    ASSERT_TRUE(shows(alert)) << letter;
    press({"y"});
  }

  // Field number (or pair) typed into the command's first box.
  void run_with(const std::string& letter, const std::string& box_text, const std::string& prompt) {
    run(letter);
    ASSERT_TRUE(shows(prompt));
    answer(box_text);
  }

  // Programs field k by typing `keys` (tmux key names) into the capture box
  // and closing it with Esc.
  void program(int k, std::initializer_list<std::string> keys) {
    run_with("p", std::to_string(k), "Please input the field number");
    ASSERT_TRUE(shows("Delete last input - Press left arrow"));
    press(keys);
    press({"Escape"});
    ASSERT_TRUE(gone("Delete last input - Press left arrow"));
  }

  // Saves the image under `name` in the scratch folder (the box starts with
  // the folder); the file's bytes.
  std::string save(const std::string& name) {
    run("s");
    EXPECT_TRUE(shows("Please input the filename"));
    answer(name);
    EXPECT_TRUE(shows("Save profile Completed"));
    press({"Enter"});
    EXPECT_TRUE(gone("Save profile Completed"));
    return read_file(path(name));
  }

  // X, no save, Yes to quit: the exit status.
  int quit() {
    press({"x"});
    eventually([&] { return on_screen("Save changes to configuration file ?") || on_screen(" Do you want to quit ?"); },
               EDITOR_TIMEOUT_MS);
    if (on_screen("Save changes to configuration file ?")) press({"n"});
    return quit_confirmed();
  }

  // X with unsaved changes, which must ask to save them first: No, then Yes
  // to quit. The exit status.
  int quit_without_saving() {
    press({"x"});
    EXPECT_TRUE(shows("Save changes to configuration file ?")) << "leaving with unsaved changes asks to save them";
    press({"n"});
    return quit_confirmed();
  }

  // Yes to " Do you want to quit ?": the exit status.
  int quit_confirmed() {
    EXPECT_TRUE(shows(" Do you want to quit ?"));
    press({"y"});
    const int status = exit_status();
    EXPECT_NE(status, -1) << "the editor did not end:\n" << term_dump();
    return status;
  }

  // The emulated keyboard's profile memory, read back with the utility.
  std::string keyboard_profile(const std::string& state_file) {
    const std::string out = path("kbd-readback.cfg");
    std::filesystem::remove(out);
    const ProcessResult r =
        run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=" + state_file, "upload", out});
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(out);
  }

  // Puts `image` into the emulated keyboard's memory with the utility.
  void keyboard_holds(const std::string& state_file, const std::string& image) {
    write_file(path("kbd-load.cfg"), image);
    const ProcessResult r = run_process(
        CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=" + state_file, "download", path("kbd-load.cfg")});
    ASSERT_EQ(r.status, 0) << r.output;
  }
};
