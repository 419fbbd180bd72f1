// CVELDAUT stopped from the shell it was typed at, in a real terminal: a
// Ctrl-Z in the middle of a transfer stops it only once the keyboard has been
// given back (the transfer runs to its end first), and fg lets it finish
// with its output and exit status as if it had never stopped. A background
// run under "stty tostop" writes the lines of its transfer and stops at its
// first line after it, in the same way.

#include "tests/cli/texts.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Far beyond what a download in real time takes (about 3 s).
constexpr int STOP_TIMEOUT_MS = 20000;

bool trace_has(const std::string& trace, const std::string& line) {
  return ("\n" + read_file(trace)).find("\n" + line + "\n") != std::string::npos;
}

bool screen_shows(const std::string& text) {
  for (const std::string& row : term_screen())
    if (row.find(text) != std::string::npos) return true;
  return false;
}

class UtilityStops : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    dir = make_temp_dir();
    std::string profile(1280, '\0');
    for (size_t i = 16; i < 400; ++i) profile[i] = 0x41;
    write_file(dir + "/p.bin", with_lrc(profile));
    ASSERT_TRUE(term_start_shell(dir, 120, 25));
  }

  void TearDown() override {
    term_stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  int pid() { return std::atoi(read_file(dir + "/pid").c_str()); }
};

TEST_F(UtilityStops, a_stop_in_a_transfer_waits_for_the_keyboard_to_be_given_back) {
  struct Case {
    const char* name;
    const char* job;        // ends the command line: "" in the foreground, " &" in the background
    const char* strike_at;  // the trace line after which the stop is asked for
    std::function<void()> strike;
  };
  const Case cases[] = {
      {"Ctrl-Z in the foreground", "", "> e3", [] { term_keys({"C-z"}); }},
      // Its query runs when the terminal is set to stop background writers:
      // the line it prints in the middle of the transfer goes out, and the
      // one after the give-back stops it.
      {"a background job under stty tostop", " &", "> e2", [] { term_type("stty tostop\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir + "/t-" + std::to_string(&c - cases);
    std::filesystem::remove(dir + "/pid");
    term_type("sh -c " +
              term_quote("echo $$ > pid; exec " + term_quote(CVELDAUT_PATH) + " -link " +
                         term_quote("sim:trace=" + trace) + " download p.bin") +
              c.job + "\n");
    ASSERT_TRUE(eventually([&] { return trace_has(trace, c.strike_at); }, STOP_TIMEOUT_MS))
        << "the download never began";
    c.strike();
    ASSERT_TRUE(eventually([&] { return process_stopped(pid()); }, STOP_TIMEOUT_MS)) << "it never stopped:\n"
                                                                                     << term_dump();
    // Stopped after the download's last byte and the give-back.
    EXPECT_TRUE(trace_has(trace, "> e5")) << "the download ran to its end";
    const std::vector<std::string> commands = trace_lines_starting(trace, "c ");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "c a8") << "the keyboard was given back before the stop";
    // The shell tells of a background job's stop when asked.
    term_type("jobs\n");
    EXPECT_TRUE(eventually([] { return screen_shows("Stopped"); }, STOP_TIMEOUT_MS)) << term_dump();
    EXPECT_TRUE(screen_shows("ORV Compact VELDA Keyboard Found")) << term_dump();
    EXPECT_FALSE(screen_shows("download keyboard profile completely")) << term_dump();

    term_type("fg\n");
    EXPECT_TRUE(eventually([] { return screen_shows("download keyboard profile completely"); }, STOP_TIMEOUT_MS))
        << term_dump();
    term_type("echo status=$?; stty -tostop\n");
    EXPECT_TRUE(eventually([] { return screen_shows("status=0"); }, STOP_TIMEOUT_MS)) << term_dump();
    term_type("clear\n");
    ASSERT_TRUE(eventually([] { return !screen_shows("status=0"); }, STOP_TIMEOUT_MS));
  }
}

}  // namespace
