/*
 * Runs programs under fork and execv, collects their output and exit status, and gives tests
 * scratch folders, file helpers, looks into /proc and a child that holds a file lock. A run
 * travels in a RunningProcess: start_process fills in the pid and the read ends of two pipes,
 * read_output_line may take lines from the first, and finish_process drains both, reaps the child
 * and resets the struct. The list of scratch folders is the one state kept between calls.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

RunningProcess start_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                             int stdin_fd) {
  int out[2], err[2];
  RunningProcess running;
  if (pipe(out) != 0) return running;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return running;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY), 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // The directory changes before execv, so a relative program path is resolved from cwd. _exit
    // keeps the child from running the exit handlers and static destructors it inherited from the
    // test.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write ends, or the pipes would never report their end and
  // finish_process would wait forever.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return running;
  }
  running.pid = pid;
  running.out_fd = out[0];
  running.err_fd = err[0];
  return running;
}

ProcessResult finish_process(RunningProcess& running) {
  ProcessResult result;
  if (running.pid < 0) return result;
  // Both pipes are watched at once: reading one to its end first could hang, with the program
  // blocked on the other once that is full.
  pollfd fds[2] = {{running.out_fd, POLLIN, 0}, {running.err_fd, POLLIN, 0}};
  int open_fds = 2;
  char chunk[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // POLLHUP alone counts too: the writers are gone, and the read below returns 0 and retires
      // the pipe.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fds[k].fd);
        // poll skips a negative descriptor, so the other pipe can go on alone.
        fds[k].fd = -1;
        --open_fds;
      } else {
        (k == 0 ? result.output : result.errors).append(chunk, static_cast<size_t>(n));
      }
    }
  }
  int wstatus = 0;
  waitpid(running.pid, &wstatus, 0);
  // A program killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // A second call then finds pid -1 and returns at once instead of waiting for a reaped process.
  running = RunningProcess{};
  return result;
}

// Reads byte by byte so that nothing after the line end is taken from the pipe.
std::string read_output_line(const RunningProcess& running) {
  std::string line;
  char c;
  while (read(running.out_fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  RunningProcess running = start_process(program, args, cwd);
  return finish_process(running);
}

// The folders make_temp_dir made, each removed with everything in it when
// the process that made it ends: under ctest every test runs in a process of
// its own, so each test removes what it made. A child forked from a test
// (which may end through exit) leaves its parent's folders alone.
struct TempDir {
  pid_t maker;
  std::string path;
};
struct TempDirs {
  std::vector<TempDir> made;
  ~TempDirs() {
    for (const TempDir& dir : made) {
      if (dir.maker != getpid()) continue;
      // The overload with an error code does not throw on a failed removal; an exception leaving a
      // destructor would end the process.
      std::error_code ignored;
      std::filesystem::remove_all(dir.path, ignored);
    }
  }
};

std::string make_temp_dir() {
  static TempDirs dirs;
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/velda-test-XXXXXX";
  // mkdtemp writes the final name into templ itself, so the result must be copied before templ
  // goes.
  char* made = mkdtemp(templ.data());
  if (!made) return std::string();
  dirs.made.push_back({getpid(), made});
  return made;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> trace_lines_starting(const std::string& path, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

bool wait_for_line(const std::string& path, const std::string& line) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < give_up) {
    // The added leading line end lets the first line match too; the trailing one keeps a
    // half-written line from counting.
    if (("\n" + read_file(path)).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

// /proc/PID/stat: "PID (NAME) S ...": the fields after the name's closing
// parenthesis (a name may hold blanks and parentheses of its own), from the
// third, the state, on; "" when the process is gone.
static std::string stat_fields(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  // Skips the parenthesis and the blank: "12 (a) b) S 1" gives "S 1".
  return close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2) : std::string();
}

bool process_stopped(int pid) {
  const std::string fields = stat_fields(pid);
  return !fields.empty() && fields[0] == 'T';
}

double process_cpu_seconds(int pid) {
  // Fields 14 and 15: user and system time, in clock ticks.
  std::istringstream fields(stat_fields(pid));
  std::string field;
  long utime = 0, stime = 0;
  // Counting starts at 3 because stat_fields begins with the state; no fields leave both times 0.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Child::~Child() {
  // The guard matters: kill with -1 would signal every process it may reach. A failed fork and a
  // moved-from Child both hold -1.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

LockHolder hold_lock_in_child(const std::string& path, int open_flags, const std::function<bool()>& prepare) {
  int ready[2];
  if (pipe(ready) != 0) return {Child(-1), false};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const int fd = !prepare || prepare() ? open(path.c_str(), open_flags, 0644) : -1;
    // flock waits while another process has the lock, and the parent waits with it in its read.
    const char got = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &got, 1);
    if (got == 'y') pause();
    _exit(0);
  }
  close(ready[1]);
  // A child that ended without a word (or no child) reads as the end.
  char got = 0;
  const bool holds = pid > 0 && read(ready[0], &got, 1) == 1 && got == 'y';
  close(ready[0]);
  return {Child(pid), holds};
}
