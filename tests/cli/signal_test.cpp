// CVELDAUT ended by a signal in the middle of its work on the emulated
// keyboard (real time, so that the middle lasts): the keyboard is given back
// before the process dies, what it printed stays printed, and nothing is
// left half-written. A write that fails (a closed pipe, a full disk, the
// file-size limit) ends nothing: the transfer completes, the keyboard is
// given back, and the status is 1.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string last_controller_command(const std::string& trace) {
  std::string last;
  size_t at = 0;
  while ((at = trace.find("c ", at)) != std::string::npos) {
    if (at == 0 || trace[at - 1] == '\n') last = trace.substr(at, trace.find('\n', at) - at);
    at += 2;
  }
  return last;
}

TEST(Signals, a_killed_utility_gives_the_keyboard_back_and_leaves_no_half_written_file) {
  struct Case {
    const char* name;
    std::vector<std::string> action;
    const char* strike_after;  // the trace line after which the signal is sent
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

const std::string DOWNLOAD_OPENED = BANNER + DOWNLOAD_FOUND;
const std::string DOWNLOAD_DONE = DOWNLOAD_OPENED + "download keyboard profile completely\n";

// A profile to download: 1280 bytes with their LRC.
std::string profile_image(char fill) {
  std::string p(1280, '\0');
  for (size_t i = 16; i < 400; ++i) p[i] = fill;
  return with_lrc(p);
}

// Where the utility's standard output goes.
enum Sink { TO_FILE, TO_CLOSED_PIPE, TO_FULL_DISK, TO_FILE_OVER_LIMIT };
// The file-size limit of TO_FILE_OVER_LIMIT: less than the banner.
constexpr rlim_t OUTPUT_LIMIT_BYTES = 30;

// Starts CVELDAUT in `dir` with its output going to `sink` (the file
// dir/log.txt for TO_FILE and TO_FILE_OVER_LIMIT) and no core dump.
pid_t start_utility(const std::vector<std::string>& args, const std::string& dir, Sink sink) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(127);
  int out = -1;
  if (sink == TO_CLOSED_PIPE) {
    int p[2];
    if (pipe(p) != 0) _exit(127);
    close(p[0]);
    out = p[1];
  } else {
    out = open(sink == TO_FULL_DISK ? "/dev/full" : "log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int devnull = open("/dev/null", O_RDWR);
  if (out < 0 || devnull < 0) _exit(127);
  dup2(devnull, 0);
  dup2(out, 1);
  dup2(devnull, 2);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (sink == TO_FILE_OVER_LIMIT) {
    const rlimit small{OUTPUT_LIMIT_BYTES, OUTPUT_LIMIT_BYTES};
    setrlimit(RLIMIT_FSIZE, &small);
  }
  std::vector<char*> argv = {const_cast<char*>(CVELDAUT_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(CVELDAUT_PATH, argv.data());
  _exit(127);
}

// The exit status as a shell gives it: 128 + the signal when killed.
int wait_status(pid_t pid) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST(Signals, every_signal_that_would_end_the_utility_gives_the_keyboard_back_and_keeps_what_it_printed) {
  struct Case {
    const char* name;
    int signal;
    bool ends_it;  // false: ignored, the download completes
  };
  const Case cases[] = {
      {"SIGHUP", SIGHUP, true},    {"SIGINT", SIGINT, true},    {"SIGQUIT", SIGQUIT, true},
      {"SIGTERM", SIGTERM, true},  {"SIGALRM", SIGALRM, true},  {"SIGUSR1", SIGUSR1, true},
      {"SIGUSR2", SIGUSR2, true},  {"SIGABRT", SIGABRT, true},  {"SIGVTALRM", SIGVTALRM, true},
      {"SIGPROF", SIGPROF, true},  {"SIGXCPU", SIGXCPU, true},  {"SIGRTMIN", SIGRTMIN, true},
      {"SIGPIPE", SIGPIPE, false}, {"SIGXFSZ", SIGXFSZ, false},
  };
  // All at once, each in a folder of its own: one download lasts seconds.
  std::vector<std::string> dirs;
  std::vector<pid_t> pids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    dirs.push_back(make_temp_dir());
    write_file(dirs[i] + "/p.bin", profile_image(0x41));
    pids.push_back(start_utility({"-link", "sim:trace=t,state=K", "download", "p.bin"}, dirs[i], TO_FILE));
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    const Case& c = cases[i];
    const std::string& dir = dirs[i];
    const bool struck = wait_for_line(dir + "/t", "> e3");  // the download has opened
    kill(pids[i], c.signal);
    const int status = wait_status(pids[i]);
    ASSERT_TRUE(struck) << c.name << ": the download never opened";
    const std::string trace = read_file(dir + "/t");
    EXPECT_EQ(last_controller_command(trace), "c a8") << c.name << ": the keyboard was given back";
    if (c.ends_it) {
      EXPECT_EQ(status, 128 + c.signal) << c.name << ": ended by the signal";
      EXPECT_EQ(read_file(dir + "/log.txt"), DOWNLOAD_OPENED) << c.name << ": what was printed stays printed";
    } else {
      EXPECT_EQ(status, 0) << c.name << ": ignored";
      EXPECT_EQ(read_file(dir + "/log.txt"), DOWNLOAD_DONE) << c.name;
    }
  }
}

TEST(Output, a_write_that_fails_ends_with_status_1_after_the_whole_transfer) {
  struct Case {
    const char* name;
    Sink sink;
    bool observable;  // the trace and the state file are written (no file-size limit)
  };
  const Case cases[] = {
      {"a pipe nobody reads", TO_CLOSED_PIPE, true},
      {"a full disk", TO_FULL_DISK, true},
      {"past the file-size limit", TO_FILE_OVER_LIMIT, false},
  };
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir();
    const std::string image = profile_image(0x52);
    write_file(dir + "/p.bin", image);
    const pid_t pid = start_utility({"-link", "sim:clock=virtual,trace=t,state=K", "download", "p.bin"}, dir, c.sink);
    EXPECT_EQ(wait_status(pid), 1) << c.name << ": not ended by a signal, and not a success";
    if (!c.observable) {
      EXPECT_LE(read_file(dir + "/log.txt").size(), OUTPUT_LIMIT_BYTES) << c.name;
      continue;
    }
    EXPECT_EQ(last_controller_command(read_file(dir + "/t")), "c a8") << c.name << ": the keyboard was given back";
    // The keyboard holds the image: the download went on to its end.
    const ProcessResult back =
        run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
    ASSERT_EQ(back.status, 0) << c.name << "\n" << back.output;
    EXPECT_EQ(read_file(dir + "/back.bin"), image) << c.name;
  }
}

}  // namespace
