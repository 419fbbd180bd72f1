// One program at a time on a keyboard: a second utility run waits for the
// first to end and then finds the keyboard as the first left it; a keyboard
// held for longer than the bounded wait is refused with the holder named.
// The emulated keyboard is shared through its state file, which is its lock.

#include "link/link.h"
#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The utility waits this long for a keyboard another program holds, where
// a test waits that out (ShortWait); a user's runs wait KEYBOARD_LOCK_WAIT_MS.
constexpr auto LOCK_WAIT = std::chrono::milliseconds(SHORT_WAIT_MS);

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
  EXPECT_EQ(r.output, BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(second.output, BANNER + FOUND + "ORV Compact VELDA Keyboard profile upload complete .\n");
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
    bool exact;  // the whole output is the banner and the message
  };
  const Case cases[] = {{{"query"}, true},
                        {{"download", "p.bin"}, true},
                        {{"upload", "u.bin"}, true},
                        {{"reset"}, true},
                        {{"debugRead"}, false}};
  // All at once: each waits the whole bound.
  const ShortWait wait(KEYBOARD_LOCK_WAIT_TEST_VARIABLE);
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(KEYBOARD_LOCK_WAIT_MS))
      << "the runs waited the bound the test shortened";
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"K", "p.bin"})) << "no file written for a keyboard never had";
  close(held);
}

// Any process can give itself any name, escape sequences included: the
// holder's name reaches the user's terminal with its control bytes shown as
// \xHH, and changes nothing there.
TEST(OneAtATime, the_holders_name_is_printed_with_its_control_bytes_made_visible) {
  const std::string dir = make_temp_dir();
  const LockHolder holder = hold_lock_in_child(dir + "/K", O_RDWR | O_CREAT | O_CLOEXEC, [] {
    return prctl(PR_SET_NAME,
                 "a\x1b[2J\x07"
                 "b\\") == 0;
  });
  ASSERT_TRUE(holder.holds);
  const ShortWait wait(KEYBOARD_LOCK_WAIT_TEST_VARIABLE);
  const ProcessResult r = run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "query"}, dir);
  EXPECT_EQ(r.output, BANNER + "Message : ORV Compact VELDA Keyboard is in use by process " +
                          std::to_string(holder.child.pid) + " (a\\x1b[2J\\x07b\\\\)\n");
  EXPECT_EQ(r.status, 1);
}

// The processes the kernel lists in /proc/locks with a flock of the file
// `st` describes: its holders ("1: FLOCK ADVISORY WRITE 1234 00:1f:5678 0
// EOF"), or with `waiting` those that wait for it ("1: -> FLOCK ...").
std::vector<long> flock_pids(const struct stat& st, bool waiting) {
  char place[64];
  snprintf(place, sizeof place, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev), (unsigned long)st.st_ino);
  std::vector<long> pids;
  std::istringstream locks(read_file("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    in >> id >> kind;
    const bool waiter = kind == "->";
    if (waiter) in >> kind;
    long pid = 0;
    if (in >> mode >> access >> pid >> where && kind == "FLOCK" && where == place && waiter == waiting)
      pids.push_back(pid);
  }
  return pids;
}

// The process that holds the flock of the file `st` describes; 0 when none does.
long flock_holder(const struct stat& st) {
  const std::vector<long> holders = flock_pids(st, false);
  return holders.empty() ? 0 : holders.front();
}

bool wait_until_waiting_for_flock(const struct stat& st, long pid) {
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::vector<long> waiters = flock_pids(st, true);
    if (std::find(waiters.begin(), waiters.end(), pid) != waiters.end()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A signal that comes while a run waits for the keyboard changes nothing of
// the wait. A SIGALRM another process sends is acted on once the wait is
// over: it ends the run, as it would have with no wait. A harmless one (a
// terminal resize) leaves the refusal to the deadline, with the holder named.
TEST(OneAtATime, a_signal_during_the_wait_neither_cuts_it_short_nor_is_lost) {
  const std::string dir = make_temp_dir();
  const int held = open((dir + "/K").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct stat k {};
  ASSERT_EQ(fstat(held, &k), 0);
  const std::string busy =
      "Message : ORV Compact VELDA Keyboard is in use by process " + std::to_string(getpid()) + " (cli_tests)\n";
  const struct {
    int sig;
    std::string output;
    int status;
  } cases[] = {
      {SIGALRM, BANNER, 128 + SIGALRM},
      {SIGWINCH, BANNER + busy, 1},
  };
  const ShortWait wait(KEYBOARD_LOCK_WAIT_TEST_VARIABLE);
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    RunningProcess run = start_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "query"}, dir);
    EXPECT_TRUE(wait_until_waiting_for_flock(k, run.pid)) << strsignal(c.sig) << ": the run waits for the keyboard";
    kill(run.pid, c.sig);
    const ProcessResult r = finish_process(run);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.output, c.output) << strsignal(c.sig);
    EXPECT_EQ(r.status, c.status) << strsignal(c.sig);
    EXPECT_GE(took, LOCK_WAIT) << strsignal(c.sig) << ": the wait was not cut short";
    EXPECT_LT(took, std::chrono::milliseconds(KEYBOARD_LOCK_WAIT_MS)) << strsignal(c.sig);
  }
  close(held);
}

// Programs that wait for a keyboard get it in the order they came: each
// waits in the kernel's queue of the lock, not in a race of retries.
TEST(OneAtATime, waiting_runs_get_the_keyboard_in_the_order_they_came) {
  constexpr int RUNS = 5;
  const std::string dir = make_temp_dir();
  const int held = open((dir + "/K").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct stat k {};
  ASSERT_EQ(fstat(held, &k), 0);
  std::vector<RunningProcess> runs;
  std::vector<long> started;
  for (int i = 0; i < RUNS; ++i) {
    // Real time: the reset's clean start holds the keyboard for 50 ms.
    runs.push_back(start_process(CVELDAUT_PATH, {"-link", "sim:state=K", "reset"}, dir));
    started.push_back(runs.back().pid);
    std::this_thread::sleep_for(300ms);  // it has started and waits for the keyboard
  }
  close(held);
  // The kernel's list, read far more often than a run holds the keyboard,
  // shows every holder.
  std::vector<long> served;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (served.size() < size_t(RUNS) && std::chrono::steady_clock::now() < give_up) {
    const long pid = flock_holder(k);
    if (pid != 0 && (served.empty() || served.back() != pid)) served.push_back(pid);
    std::this_thread::sleep_for(1ms);
  }
  for (RunningProcess& run : runs) {
    const ProcessResult r = finish_process(run);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_EQ(served, started) << "the processes in the order they had the keyboard, and in the order they came";
}

}  // namespace
