// The process helpers the suites share: scratch folders do not outlive the
// test that made them.

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace
