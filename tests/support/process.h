// Running a program of the project as a user does: arguments, working
// directory, its standard output and its exit status.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal number when killed
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs `program` with `args` in `cwd` (empty: the current directory), with no
// standard input, and waits for it to end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "");

// The same in two steps, for a test that acts on the program while it runs
// (sends it a signal, types to it): start it, then wait for its end and
// collect what it printed. Its output goes to pipes that finish_process
// reads; its standard input is `stdin_fd` (the read end of a pipe the test
// writes to, say) when one is given, else nothing.
struct RunningProcess {
  int pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};
RunningProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd = "", int stdin_fd = -1);
ProcessResult finish_process(RunningProcess& process);
// The next line the running program writes to its standard output, without
// the line end (what there is when the output ends first). For a program
// that says on its first line where it can be reached; finish_process
// collects the rest.
std::string read_output_line(const RunningProcess& process);

// A fresh empty directory under the temporary directory ($TMPDIR, else
// /tmp), removed with its contents when the test process ends.
std::string make_temp_dir();
// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// The lines of a wire log (-link ...,trace=FILE) that start with `prefix`
// ("> " written, "< " read, "c " to the controller), in order, without
// their line ends.
std::vector<std::string> trace_lines_starting(const std::string& path, const std::string& prefix);
// Waits (looking every 5 ms, for 15 s at most) until the file holds `line`
// as a whole line, as a wire log does once that byte went out; false when it
// never did.
bool wait_for_line(const std::string& path, const std::string& line);
// The names in a directory (without "." and ".."), empty when it cannot be read.
std::set<std::string> files_in(const std::string& dir);
// True while process `pid` is stopped (by a stop signal, as a job is by
// Ctrl-Z), false while it runs, sleeps or is gone.
bool process_stopped(int pid);
// The CPU time process `pid` has used so far, user and system (0 once it is gone).
double process_cpu_seconds(int pid);

// A forked child process, killed (SIGKILL) and collected with the test
// however the test ends.
struct Child {
  int pid = -1;
  explicit Child(int forked) : pid(forked) {}
  Child(Child&& other) noexcept : pid(other.pid) { other.pid = -1; }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;
  ~Child();
};

// Another process holding the exclusive flock of a file, as a second program
// on the keyboard does: a child that runs `prepare` first (a name of its own,
// another user; false when that failed), opens `path` with `open_flags` (mode
// 0644 when O_CREAT makes it), locks it and keeps it until it is killed.
// Returns once the child holds the lock or has given up (holds false).
struct LockHolder {
  Child child;
  bool holds = false;
};
LockHolder hold_lock_in_child(const std::string& path, int open_flags, const std::function<bool()>& prepare = {});
