// The process helpers the suites share: scratch folders do not outlive the
// test that made them; a program started to run beside the test takes what
// the test types and says what it used; a wire log's lines of one kind.

#include "tests/support/process.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs `body` in a forked child that ends through exit(), as a test process
// does; its exit status.
template <typename Body>
int in_child(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TempDirs, a_folder_goes_with_the_process_that_made_it_and_not_with_its_children) {
  int names[2];
  ASSERT_EQ(pipe(names), 0);
  ASSERT_EQ(in_child([&] {
              const std::string dir = make_temp_dir();
              std::filesystem::create_directory(dir + "/sub");
              write_file(dir + "/sub/file", "x");
              const std::string line = dir + "\n";
              if (write(names[1], line.data(), line.size()) != ssize_t(line.size())) exit(1);
            }),
            0);
  close(names[1]);
  char buf[4096] = {};
  const ssize_t n = read(names[0], buf, sizeof buf - 1);
  close(names[0]);
  ASSERT_GT(n, 1);
  const std::string made(buf, size_t(n - 1));
  EXPECT_FALSE(std::filesystem::exists(made)) << made << " outlived the process that made it";

  const std::string mine = make_temp_dir();
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(in_child([] {}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(mine)) << "a forked child removed its parent's folder";
}

// A program beside the test: it reads a line the test types on its standard
// input, answers on its first line of output, then spins. Its CPU time grows
// while it spins, and is 0 once it is gone.
TEST(RunningProcess, takes_what_the_test_types_and_its_cpu_time_is_read_while_it_runs) {
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  RunningProcess run =
      start_process("/bin/sh", {"-c", "read word; echo \"got $word\"; echo more; while :; do :; done"}, "", keys[0]);
  close(keys[0]);
  ASSERT_GT(run.pid, 0);
  ASSERT_EQ(write(keys[1], "keys\n", 5), 5);
  EXPECT_EQ(read_output_line(run), "got keys");
  EXPECT_TRUE(eventually([&] { return process_cpu_seconds(run.pid) >= 0.05; }, 10000))
      << "a spinning program used no CPU time: " << process_cpu_seconds(run.pid) << " s";
  EXPECT_FALSE(process_stopped(run.pid));
  const int pid = run.pid;
  kill(run.pid, SIGKILL);
  const ProcessResult r = finish_process(run);
  close(keys[1]);
  EXPECT_EQ(r.output, "more\n") << "the rest of the output, after the line read";
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(process_cpu_seconds(pid), 0.0) << "gone";
}

TEST(TraceLines, of_one_kind_in_order_without_their_line_ends) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/t", "c a7\n> f2\n< fa\n\n<fe\n> c a7\n< ab\nc a8\n< 41");
  const struct {
    const char* prefix;
    std::vector<std::string> lines;
  } cases[] = {
      {"< ", {"< fa", "< ab", "< 41"}},  // the last line has no line end
      {"c ", {"c a7", "c a8"}},          // at the start of a line only
      {"<", {"< fa", "<fe", "< ab", "< 41"}},
  };
  for (const auto& c : cases) EXPECT_EQ(trace_lines_starting(dir + "/t", c.prefix), c.lines) << c.prefix;
  EXPECT_TRUE(trace_lines_starting(dir + "/missing", "c ").empty());
}

}  // namespace
