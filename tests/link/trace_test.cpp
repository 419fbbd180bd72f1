// The wire log, -link NAME:...,trace=FILE, as a user meets it: the utility
// on the emulated keyboard, its log written above the seam, to every kind of
// file a path can name. What can take a log gets it; what must not is
// refused before anything is written, opened or touched.

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/raw_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The utility on the emulated keyboard, in a script, its link's options to
// follow.
const std::string UTILITY = std::string("timeout 30 '") + CVELDAUT_PATH + "' -link sim:clock=virtual";
// With a log: "$T=FILE" in a script.
const std::string T = UTILITY + ",trace";

std::string utility(const std::string& trace, const std::string& more = "") {
  return UTILITY + more + ",trace=" + trace;
}

ProcessResult shell(const std::string& script, const std::string& dir) {
  return run_process("/bin/sh", {"-c", script}, dir);
}

// The utility's reset writes 0xFF without taking the keyboard over: the
// keyboard's answer goes to the system, not to the link, and the log above
// the seam shows the one byte the link wrote.
const std::string RESET_LOG = "> ff\n";

TEST(Trace, shows_what_the_link_wrote_and_read_above_the_seam) {
  const std::string dir = make_temp_dir();
  ProcessResult r = shell(utility("t") + " reset", dir);
  EXPECT_EQ(r.output, BANNER);
  EXPECT_EQ(read_file(dir + "/t"), RESET_LOG) << "the answer FA AA reached the system, not the link";
  r = shell(utility("t") + " query", dir);
  EXPECT_EQ(r.status, 0);
  const std::string log = read_file(dir + "/t");
  EXPECT_EQ(log.substr(0, 10), "c a7\n> e1\n") << "taken over, then the query's first byte";
  ASSERT_GE(log.size(), READ_ID_LOG.size());
  EXPECT_EQ(log.substr(log.size() - READ_ID_LOG.size()), READ_ID_LOG) << "the device ID in its own bracket, last";
}

TEST(Trace, goes_to_every_file_that_can_take_it_and_spoils_nothing_there) {
  struct Case {
    const char* what;
    std::string script;  // run in a fresh folder; $T is replaced by the utility with its log
    std::string file;    // what the folder's file "out" holds afterwards
    std::string output;  // what the script printed
  } cases[] = {
      {"a new file", "$T=new reset && cat new", "", BANNER + RESET_LOG},
      {"an old log, replaced", "echo old > t; $T=t reset && cat t", "", BANNER + RESET_LOG},
      {"standard error, a file the shell appends to: kept, the lines after it",
       "exec 2>>out; echo before >&2; $T=/dev/stderr reset", "before\n" + RESET_LOG, BANNER},
      {"the very file standard output goes to: the lines fall in between", "$T=out reset > out", BANNER + RESET_LOG,
       ""},
      {"standard output, a pipe", "$T=/dev/stdout reset | cat", "", BANNER + RESET_LOG},
      {"/dev/null", "$T=/dev/null reset", "", BANNER},
  };
  for (Case& c : cases) {
    const std::string dir = make_temp_dir();
    std::string script = c.script;
    for (size_t at; (at = script.find("$T")) != std::string::npos;) script.replace(at, 2, T);
    const ProcessResult r = shell(script, dir);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.errors;
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(read_file(dir + "/out"), c.file) << c.what;
  }
}

// The utility's reset logged to `path` (in `dir`), read back from `reader`,
// the side of it a process reads.
void expect_reset_log_reaches(const std::string& path, const std::string& dir, int reader) {
  const ProcessResult r = shell(utility(path) + " reset", dir);
  EXPECT_EQ(r.output, BANNER) << path;
  EXPECT_EQ(r.status, 0) << path;
  char got[64] = {};
  EXPECT_EQ(read(reader, got, sizeof got - 1), static_cast<ssize_t>(RESET_LOG.size())) << path;
  EXPECT_EQ(std::string(got), RESET_LOG) << path;
}

TEST(Trace, goes_to_a_fifo_that_a_process_reads) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkfifo((dir + "/f").c_str(), 0600), 0);
  const int reader = open((dir + "/f").c_str(), O_RDONLY | O_NONBLOCK);  // there before the utility
  ASSERT_GE(reader, 0);
  expect_reset_log_reaches("f", dir, reader);
  close(reader);
}

TEST(Trace, goes_to_a_terminal_as_the_bytes_go) {
  const RawPty pty = open_raw_pty(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty.master, 0);
  expect_reset_log_reaches(pty.path, make_temp_dir(), pty.master);
  close(pty.slave);
  close(pty.master);
}

TEST(Trace, refuses_what_must_not_take_a_log_before_touching_it_or_the_keyboard) {
  const std::string REASON = " (a trace goes to a regular file, a terminal or a pipe)";
  struct Case {
    const char* what;
    std::string make;     // run first, in a fresh folder
    std::string path;     // the log's file
    std::string message;  // after "Error: cannot write the trace to PATH: "
    std::string after;    // a shell test of what must be as it was
  } cases[] = {
      {"a folder", "mkdir d", "d", "it is a folder" + REASON, "[ -d d ] && [ -z \"$(ls d)\" ]"},
      {"a device that is not a terminal", "", "/dev/zero", "it is a device that is not a terminal" + REASON, "true"},
      {"a link to such a device", "ln -s /dev/zero z", "z", "it is a device that is not a terminal" + REASON,
       "[ -L z ]"},
      {"a FIFO nobody reads: at once, not when a reader comes", "mkfifo f", "f", "no process reads the FIFO",
       "[ -p f ]"},
      {"a link to nothing: no file made behind it", "ln -s missing l", "l",
       "it is a symbolic link to nothing (a trace makes no file behind a link)", "[ ! -e missing ]"},
  };
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir();
    if (!c.make.empty()) {
      ASSERT_EQ(shell(c.make, dir).status, 0) << c.what;
    }
    const double t0 = wall_seconds();
    const ProcessResult r = shell(utility(c.path, ",state=K") + " query", dir);
    const double seconds = wall_seconds() - t0;
    EXPECT_EQ(r.output, "Error: cannot write the trace to " + c.path + ": " + c.message + "\n") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_LT(seconds, 5.0) << c.what << ": the refusal waited";
    EXPECT_FALSE(fs::exists(dir + "/K")) << c.what << ": the keyboard was used";
    EXPECT_EQ(shell(c.after, dir).status, 0) << c.what << ": left otherwise than it was";
  }
  const ProcessResult empty = shell(utility("") + " query", make_temp_dir());
  EXPECT_EQ(empty.output, "Error: trace= needs a file name\n");
  EXPECT_EQ(empty.status, 1);
}

// A disk is never written: the node of one (here of a loop device nobody
// set up, made for the test) is refused by its kind, never opened.
TEST(Trace, refuses_a_disk_by_its_kind) {
  const std::string dir = make_temp_dir();
  constexpr unsigned int LOOP_MAJOR = 7, UNUSED_LOOP_MINOR = 250;
  if (mknod((dir + "/disk").c_str(), S_IFBLK | 0600, makedev(LOOP_MAJOR, UNUSED_LOOP_MINOR)) != 0) {
    GTEST_SKIP() << "making a block device node needs root";
  }
  const ProcessResult r = shell(utility("disk") + " reset", dir);
  EXPECT_EQ(r.output,
            "Error: cannot write the trace to disk: it is a disk (a block device) (a trace goes to a "
            "regular file, a terminal or a pipe)\n");
  EXPECT_EQ(r.status, 1);
}

// A log that stops being writable (the file-size limit here, a full disk
// alike) ends where it was; the keyboard's work is done all the same, and
// -v says that the log is short.
TEST(Trace, a_log_that_cannot_be_written_any_more_ends_and_says_so) {
  const struct {
    const char* options;  // before the action
    bool verbose;
  } runs[] = {{"-v ", true}, {"", false}};
  for (const auto& run : runs) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/p.cfg", std::string(1280, '\0'));  // an empty profile: its LRC is 0
    // bash's limit counts kilobytes; a download's log is some 13 of them.
    const ProcessResult r =
        run_process("/bin/bash", {"-c", "ulimit -f 1; " + utility("t") + " " + run.options + "download p.cfg"}, dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("download keyboard profile completely\n"), std::string::npos) << r.output;
    if (run.verbose) {
      EXPECT_NE(r.output.find("Link : the trace in t ends early: File too large\n"), std::string::npos) << r.output;
    } else {
      // Without -v the output is the download's alone: a script reading it
      // meets nothing it does not know.
      EXPECT_EQ(r.output.find("ends early"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Link :"), std::string::npos) << r.output;
    }
    EXPECT_EQ(read_file(dir + "/t").size(), 1024u) << "the first kilobyte of it";
  }
}

// CPU time of the children this process has waited for, all of them so far.
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The largest code update logs some 130000 lines, each handed to the kernel
// as it comes: the log may not make the update much dearer than it is
// without one. Sanitised or unoptimised builds run several times slower.
TEST(Trace, a_code_update_worth_of_lines_is_cheap) {
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
  constexpr double CPU_SLACK = 1.0;
#else
  constexpr double CPU_SLACK = 5.0;
#endif
  const std::string dir = make_temp_dir();
  std::string image(65535, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
  write_file(dir + "/fw.bin", image);
  const auto cpu_of = [&](const std::string& link) {
    const double cpu0 = children_cpu_seconds();
    const ProcessResult r =
        run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,byte=0" + link, "codeupdate", "fw.bin"}, dir);
    EXPECT_EQ(r.status, 0) << link << ": " << r.output;
    return children_cpu_seconds() - cpu0;
  };
  const double bare = cpu_of("");
  const double traced = cpu_of(",trace=t");
  const std::string log = read_file(dir + "/t");
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 2 * 65535) << "each byte written and its 0xFA read";
  EXPECT_LT(traced - bare, 0.5 * CPU_SLACK) << "CPU seconds the log of a code update adds";
  RecordProperty("trace_cpu_ms", static_cast<int>((traced - bare) * 1000));
}

}  // namespace
