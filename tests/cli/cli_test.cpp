// CVELDAUT as a process: its exact output and exit status.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the utility as a process and checks its command line: usage, reset, the debug block, the
// retry count and refused links. Each test passes a list of words and compares standard output and
// the exit status, in places also standard error or a file. Links name the emulated keyboard,
// except where a bad link is the point.
ProcessResult cveldaut(const std::vector<std::string>& args, const std::string& cwd = "") {
  return run_process(CVELDAUT_PATH, args, cwd);
}

TEST(Utility, prints_the_usage_and_succeeds_without_an_action) {
  // Options alone, even with a valid value, are no action, so each list ends in the usage text and
  // status 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-v"}, {"-d", "-ASCII"}, {"-retry", "3"}}) {
    const ProcessResult r = cveldaut(args);
    EXPECT_EQ(r.output, USAGE) << testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
  }
}

TEST(Utility, reset_sends_the_reset_byte_and_succeeds) {
  const std::string dir = make_temp_dir();
  const ProcessResult r = cveldaut({"-link", "sim:trace=t", "reset"}, dir);
  EXPECT_EQ(r.output, BANNER);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(read_file(dir + "/t").find("> ff\n"), std::string::npos) << read_file(dir + "/t");
}

// Reset does not depend on an answer, so an absent keyboard changes neither output nor status.
TEST(Utility, reset_with_no_keyboard_still_succeeds) {
  const ProcessResult r = cveldaut({"-link", "sim:absent,clock=virtual", "reset"});
  EXPECT_EQ(r.output, BANNER);
  EXPECT_EQ(r.status, 0);
}

// Without -retry the block shows the default of 5, and -d leaves verbose mode off.
TEST(Utility, debug_option_prints_the_debug_banner_on_first_link_use) {
  const ProcessResult r = cveldaut({"-d", "-link", "sim", "reset"});
  EXPECT_EQ(r.output, BANNER +
                          "***Debug****\nReadTimeout : 1500 ms\tRetry : 5 \tVerbose mode : off\tDEBUG mode : on\n"
                          "************\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Utility, retry_count_is_read_from_the_leading_number_and_saturates) {
  struct Case {
    std::vector<std::string> args;
    const char* retry;
  };
  const Case cases[] = {
      {{"-retry", "3x"}, "3"},
      {{"-retry", "-v"}, "0"},
      {{"-retry", "+12"}, "12"},
      {{"-retry", "-4"}, "-4"},
      {{"-retry", "99999999999999999999"}, "2147483647"},
      {{"-retry", "-99999999999999999999"}, "-2147483648"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* w : {"-d", "-link", "sim:clock=virtual", "reset"}) args.push_back(w);
    const ProcessResult r = cveldaut(args);
    // The blank after the number keeps "3" from matching a longer one such as "35". The -d option
    // is what prints the count.
    EXPECT_NE(r.output.find(std::string("\tRetry : ") + c.retry + " "), std::string::npos)
        << testing::PrintToString(c.args) << "\n"
        << r.output;
  }
}

TEST(Utility, an_unknown_link_is_refused_with_a_message) {
  // An unknown link kind, an unknown option of a known kind, and -link as the last word with no
  // value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-link", "bogus", "query"}, {"-link", "sim:nonsense", "reset"}, {"reset", "-link"}}) {
    const ProcessResult r = cveldaut(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.output.rfind("Error: ", 0), 0u) << r.output;
    EXPECT_EQ(r.errors, "");
  }
}

TEST(Utility, a_transfer_without_a_file_name_prints_the_usage_and_fails) {
  const std::string dir = make_temp_dir();
  for (const char* action : {"download", "upload", "codeupdate"}) {
    // The earlier upload is complete, but the last action lacks its file, so the line is refused
    // as a whole.
    const ProcessResult r = cveldaut({"-link", "sim:clock=virtual", "upload", "earlier.bin", action}, dir);
    EXPECT_EQ(r.output, USAGE) << action;
    EXPECT_EQ(r.status, 1) << action;
  }
  // An upload that had run would have left 1280 bytes here.
  EXPECT_EQ(read_file(dir + "/earlier.bin"), "") << "no file is created under an earlier name";
}

}  // namespace
