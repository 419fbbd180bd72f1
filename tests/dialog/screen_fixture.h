// Fixture of the dialog screen tests: the test driver started in a private
// terminal, a scratch folder for files and the driver's result file.
#pragma once

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// How long a box may take to answer a key before a test gives up on it: far
// beyond what a box needs, so only a box that hangs runs into it.
constexpr int SCREEN_TIMEOUT_MS = 5000;

const std::string COLOUR_TERM = TERM_COLOUR;

// Colours as the terminal numbers them (the eight standard colours).
constexpr int C_BLACK = 0;
constexpr int C_RED = 1;
constexpr int C_YELLOW = 3;
constexpr int C_BLUE = 4;
constexpr int C_CYAN = 6;
constexpr int C_WHITE = 7;

struct BoxStart {
  std::vector<std::string> args;  // the driver's box arguments
  std::string wait_text;          // shown once the box is up ("" waits for the result)
  std::string term = COLOUR_TERM;
  int cols = 80;
  int rows = 25;
  bool hold = false;              // keep the screen after the boxes returned
  std::string shell_prefix = "";  // run before the driver, e.g. "stty erase ^X;"
};

// Text of the screen at (row, col), n cells long.
inline std::string at(int row, int col, int n) {
  return term_screen()[static_cast<size_t>(row)].substr(static_cast<size_t>(col), static_cast<size_t>(n));
}

// Until the screen shows `text` at (row, col).
inline bool shows(int row, int col, const std::string& text) {
  return eventually([&] { return at(row, col, static_cast<int>(text.size())) == text; }, SCREEN_TIMEOUT_MS);
}

class DialogScreen : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  // The folder goes with the test's process (make_temp_dir).
  void SetUp() override {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
  }

  void TearDown() override { term_stop(); }

  std::string result_path() const { return (dir / "result").string(); }

  // The driver ended and its result gone: the next open starts afresh, as
  // each case of a table does.
  void close_boxes() {
    term_stop();
    std::filesystem::remove(result_path());
  }

  // Start the driver with the given boxes and wait until the first is shown.
  void open(const BoxStart& s) {
    std::string cmd = term_quote(DIALOG_DRIVER_PATH) + " --result " + term_quote(result_path());
    if (s.hold) cmd += " --hold";
    for (const auto& a : s.args) {
      cmd += ' ';
      cmd += term_quote(a);
    }
    if (!s.shell_prefix.empty()) {
      std::string inner = s.shell_prefix;
      inner += " exec ";
      inner += cmd;
      cmd = "sh -c ";
      cmd += term_quote(inner);
    }
    ASSERT_TRUE(term_start(cmd, s.cols, s.rows, s.term));
    if (!s.wait_text.empty()) {
      ASSERT_TRUE(term_wait_for(s.wait_text, SCREEN_TIMEOUT_MS)) << term_dump();
    }
    ASSERT_TRUE(term_answered());
  }

  // The driver's report once every box has returned; "" at the timeout.
  std::string result(int timeout_ms = SCREEN_TIMEOUT_MS) {
    if (!eventually([&] { return has_result(); }, timeout_ms)) return "";
    return read_file(result_path());
  }

  bool has_result() const { return std::filesystem::exists(result_path()); }

  // Write a file in the scratch folder; its path.
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = (dir / name).string();
    write_file(path, contents);
    return path;
  }
};

// Colour and attributes of one cell, compared as a whole in failure messages.
struct Look {
  int fg;
  int bg;
  bool bold;
  bool operator==(const Look&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Look& l) {
  return os << "fg " << l.fg << " bg " << l.bg << (l.bold ? " bold" : "");
}

inline Look look_of(const TermCell& c) { return {c.fg, c.bg, c.bold}; }
