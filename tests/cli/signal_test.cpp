// CVELDAUT ended by SIGINT or SIGTERM in the middle of its work on the
// emulated keyboard (real time, so that the middle lasts): the keyboard is
// given back before the process dies, and nothing is left half-written.

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How often the test looks at the wire trace while it waits for the
// moment to strike, and how long it waits at most: the query that comes
// first takes about 1.7 s in real time.
constexpr auto TRACE_POLL = 5ms;
constexpr auto TRACE_WAIT_MAX = 15s;

std::string last_controller_command(const std::string& trace) {
  std::string last;
  size_t at = 0;
  while ((at = trace.find("c ", at)) != std::string::npos) {
    if (at == 0 || trace[at - 1] == '\n') last = trace.substr(at, trace.find('\n', at) - at);
    at += 2;
  }
  return last;
}

// Waits until the trace shows `line` (a whole line), or gives up.
bool wait_for_line(const std::string& trace_path, const std::string& line) {
  const auto give_up = std::chrono::steady_clock::now() + TRACE_WAIT_MAX;
  while (std::chrono::steady_clock::now() < give_up) {
    if (("\n" + read_file(trace_path)).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(TRACE_POLL);
  }
  return false;
}

TEST(Signals, a_killed_utility_gives_the_keyboard_back_and_leaves_no_half_written_file) {
  struct Case {
    const char* name;
    std::vector<std::string> action;
    const char* strike_after; // the trace line after which the signal is sent
    int signal;
  };
  const Case cases[] = {
      {"query, SIGINT", {"query"}, "> e2", SIGINT},
      {"query, SIGTERM", {"query"}, "> e2", SIGTERM},
      {"upload, SIGINT", {"upload", "old.bin"}, "> e4", SIGINT},
      {"upload, SIGTERM", {"upload", "new.bin"}, "> e4", SIGTERM},
      {"code update, SIGINT", {"codeupdate", "fw.bin"}, "> e6", SIGINT},
      {"code update, SIGTERM", {"codeupdate", "fw.bin"}, "> e6", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir();
    // The keyboard's memory as an earlier run left it, an earlier upload,
    // and the largest firmware image.
    std::string profile(1280, '\0');
    profile[16] = 0x1E;
    profile[17] = char(0x9E);
    profile[0] = char(0x1E ^ 0x9E);
    write_file(dir + "/p.bin", profile);
    ASSERT_EQ(run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "download", "p.bin"}, dir).status, 0);
    const std::string state = read_file(dir + "/K");
    ASSERT_FALSE(state.empty());
    write_file(dir + "/old.bin", "the earlier upload");
    write_file(dir + "/fw.bin", std::string(65535, '\x02'));
    const std::set<std::string> before = files_in(dir);

    std::vector<std::string> args = {"-link", "sim:trace=t,state=K"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    RunningProcess running = start_process(CVELDAUT_PATH, args, dir);
    ASSERT_GT(running.pid, 0);
    const bool struck = wait_for_line(dir + "/t", c.strike_after);
    kill(running.pid, c.signal);
    const ProcessResult r = finish_process(running);
    ASSERT_TRUE(struck) << "the trace never showed " << c.strike_after;

    EXPECT_EQ(r.status, 128 + c.signal) << "ended by the signal\n" << r.output;
    const std::string trace = read_file(dir + "/t");
    EXPECT_NE(trace.find("c a7\n"), std::string::npos) << "the keyboard was taken over";
    EXPECT_EQ(last_controller_command(trace), "c a8") << "the keyboard was given back";
    EXPECT_EQ(read_file(dir + "/K"), state) << "the keyboard's state file is whole";
    EXPECT_EQ(read_file(dir + "/old.bin"), "the earlier upload");
    std::set<std::string> after = files_in(dir);
    after.erase("t");
    EXPECT_EQ(after, before) << "no file created, none left half-written";
  }
}

} // namespace
