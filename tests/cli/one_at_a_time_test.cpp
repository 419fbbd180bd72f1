// One program at a time on a keyboard: a second utility run waits for the
// first to end and then finds the keyboard as the first left it; a keyboard
// held for longer than the bounded wait is refused with the holder named.
// The emulated keyboard is shared through its state file, which is its lock.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The utility waits this long for a keyboard another program holds.
constexpr auto LOCK_WAIT = 10s;

bool wait_for_line(const std::string& path, const std::string& line) {
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (("\n" + read_file(path)).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(OneAtATime, a_second_run_waits_for_the_first_and_finds_the_keyboard_as_it_left_it) {
  const std::string dir = make_temp_dir();
  std::string profile(1280, '\0');
  for (size_t i = 16; i < 300; ++i) profile[i] = char(i);
  profile = with_lrc(profile);
  write_file(dir + "/p.bin", profile);
  // Real time: the download lasts about five seconds.
  RunningProcess first = start_process(CVELDAUT_PATH, {"-link", "sim:state=K,trace=t", "download", "p.bin"}, dir);
  ASSERT_TRUE(wait_for_line(dir + "/t", "c a7")) << "the first run took the keyboard over";
  const ProcessResult second =
      run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
  const ProcessResult r = finish_process(first);
  EXPECT_EQ(r.output, BANNER + "ORV Compact VELDA Keyboard Found\ndownload keyboard profile completely\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(second.output, BANNER + "ORV Compact VELDA Keyboard Keyboard Found\n"
                                    "ORV Compact VELDA Keyboard profile upload complete .\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_file(dir + "/back.bin"), profile) << "the upload ran after the download, not beside it";
}

TEST(OneAtATime, a_keyboard_held_past_the_wait_is_refused_with_the_holder_named) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.bin", std::string(1280, '\0'));
  const int held = open((dir + "/K").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string busy =
      "Message : ORV Compact VELDA Keyboard is in use by process " + std::to_string(getpid()) + " (cli_tests)\n";
  struct Case {
    std::vector<std::string> action;
    bool exact; // the whole output is the banner and the message
  };
  const Case cases[] = {{{"query"}, true},       {{"download", "p.bin"}, true}, {{"upload", "u.bin"}, true},
                        {{"reset"}, true},       {{"debugRead"}, false}};
  // All at once: each waits the whole bound.
  std::vector<RunningProcess> runs;
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-link", "sim:clock=virtual,state=K"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    runs.push_back(start_process(CVELDAUT_PATH, args, dir));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const ProcessResult r = finish_process(runs[i]);
    if (c.exact) {
      EXPECT_EQ(r.output, BANNER + busy) << c.action[0];
    } else {
      EXPECT_GE(r.output.size(), busy.size()) << r.output;
      EXPECT_EQ(r.output.substr(r.output.size() - std::min(r.output.size(), busy.size())), busy) << c.action[0];
    }
    EXPECT_EQ(r.status, 1) << c.action[0];
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, LOCK_WAIT) << "the runs waited for the keyboard";
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"K", "p.bin"})) << "no file written for a keyboard never had";
  close(held);
}

} // namespace
