// Reading input files: regular files straight through, pipes and FIFOs as
// their data comes with a bounded wait, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/link.h"
#include "profile/input.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 13 + 1);
  return b;
}

void writeRaw(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

long msSince(std::chrono::steady_clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// What a refusal may cost: far less than the wait for a pipe's data.
constexpr long AT_ONCE_MS = INPUT_WAIT_MS / 5;

class InputFile : public ::testing::Test {
 protected:
  fs::path dir;
  std::vector<int> fds;  // pipe ends to close at the end

  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "input-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // A pipe; its read end by the name a shell hands over (/dev/fd/N), its
  // write end in *writer.
  std::string pipeName(int* writer) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    fds.push_back(p[0]);
    *writer = p[1];
    return "/dev/fd/" + std::to_string(p[0]);
  }
};

TEST_F(InputFile, a_regular_file_is_read_whole_or_up_to_the_limit) {
  const struct {
    size_t size, limit, expected;
  } cases[] = {{0, 10, 0}, {5, 10, 5}, {5, 5, 5}, {70000, 65536, 65536}, {70000, 70001, 70000}};
  for (const auto& c : cases) {
    const fs::path path = dir / "f";
    const Bytes content = pattern(c.size);
    writeRaw(path, content);
    Bytes data = {1, 2, 3};
    ASSERT_EQ(readInputBytes(path.c_str(), c.limit, &data), INPUT_OK) << c.size << " / " << c.limit;
    EXPECT_EQ(data, Bytes(content.begin(), content.begin() + long(c.expected))) << c.size << " / " << c.limit;
  }
}

TEST_F(InputFile, what_is_missing_or_not_data_is_refused_at_once) {
  const struct {
    const char* name;
    std::function<std::string(const fs::path&)> make;
    InputStatus status;
  } cases[] = {
      {"missing", [](const fs::path& d) { return (d / "none").string(); }, INPUT_CANNOT_OPEN},
      {"empty name", [](const fs::path&) { return std::string(); }, INPUT_CANNOT_OPEN},
      {"under a regular file",
       [](const fs::path& d) {
         writeRaw(d / "plain", pattern(3));
         return (d / "plain" / "x").string();
       },
       INPUT_CANNOT_OPEN},
      {"folder", [](const fs::path& d) { return d.string(); }, INPUT_NOT_DATA},
      {"device of zeros", [](const fs::path&) { return std::string("/dev/zero"); }, INPUT_NOT_DATA},
      {"null device", [](const fs::path&) { return std::string("/dev/null"); }, INPUT_NOT_DATA},
      {"FIFO without a writer",
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return (d / "fifo").string();
       },
       INPUT_NO_WRITER},
  };
  for (const auto& c : cases) {
    const std::string path = c.make(dir);
    Bytes data = {1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readInputBytes(path.c_str(), 100, &data), c.status) << c.name;
    EXPECT_LT(msSince(start), AT_ONCE_MS) << c.name;
    EXPECT_TRUE(data.empty()) << c.name;
  }
}

TEST_F(InputFile, a_pipe_is_read_as_its_data_comes) {
  // All there, the writer gone: what a finished `cat file |` leaves.
  int writer = -1;
  std::string name = pipeName(&writer);
  const Bytes sent = pattern(1280);
  ASSERT_EQ(::write(writer, sent.data(), sent.size()), ssize_t(sent.size()));
  ::close(writer);
  Bytes data;
  EXPECT_EQ(readInputBytes(name.c_str(), 65536, &data), INPUT_OK);
  EXPECT_EQ(data, sent);

  // A slow writer: two parts a while apart, then the end.
  name = pipeName(&writer);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(300 * 1000);
    bool ok = ::write(writer, sent.data(), 1000) == 1000;
    ::usleep(200 * 1000);
    ok = ok && ::write(writer, sent.data() + 1000, 280) == 280;
    ::_exit(ok ? 0 : 1);
  }
  ::close(writer);
  EXPECT_EQ(readInputBytes(name.c_str(), 65536, &data), INPUT_OK);
  EXPECT_EQ(data, sent);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);

  // A writer that ends without a byte is taken for none at all.
  name = pipeName(&writer);
  ::close(writer);
  EXPECT_EQ(readInputBytes(name.c_str(), 65536, &data), INPUT_NO_WRITER);

  // Reading stops at the limit: a writer that keeps the FIFO open after
  // sending is not waited for.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  fds.push_back(held);
  ASSERT_EQ(::write(held, sent.data(), sent.size()), ssize_t(sent.size()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readInputBytes(fifo.c_str(), sent.size(), &data), INPUT_OK);
  EXPECT_LT(msSince(start), AT_ONCE_MS);
  EXPECT_EQ(data, sent);
}

TEST_F(InputFile, a_writer_that_never_sends_is_given_up_after_the_wait) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  fds.push_back(held);
  const unsigned char part[3] = {1, 2, 3};
  ASSERT_EQ(::write(held, part, sizeof part), 3);
  const ShortWait wait(INPUT_WAIT_TEST_VARIABLE);
  Bytes data;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readInputBytes(fifo.c_str(), 100, &data), INPUT_TIMED_OUT);
  const long took = msSince(start);
  EXPECT_GE(took, inputWaitMs() - 50);
  EXPECT_LT(took, inputWaitMs() + AT_ONCE_MS);
  EXPECT_TRUE(data.empty());
}

// What a user gets is the whole wait: the test suite's variable can shorten
// it, and nothing set there by mistake can make it longer or none at all.
// The same for each wait the tests shorten: a pipe's data, the keyboard lock.
TEST(TestWait, is_the_whole_bound_unless_the_tests_shorten_it) {
  const struct {
    const char* variable;
    unsigned int bound;
  } waits[] = {
      {INPUT_WAIT_TEST_VARIABLE, INPUT_WAIT_MS},
      {KEYBOARD_LOCK_WAIT_TEST_VARIABLE, KEYBOARD_LOCK_WAIT_MS},
  };
  const struct {
    const char* value;     // nullptr: not set
    unsigned int wait_ms;  // 0: the whole bound
  } cases[] = {
      {nullptr, 0}, {"1000", 1000}, {"1", 1},  {"9999", 9999}, {"0", 0},     {"10000", 0},
      {"60000", 0}, {"", 0},        {"-5", 0}, {" 500", 0},    {"500ms", 0}, {"99999999999999999999999", 0},
  };
  for (const auto& w : waits) {
    for (const auto& c : cases) {
      set_variable(w.variable, c.value);
      EXPECT_EQ(waitInForceMs(w.variable, w.bound), c.wait_ms ? c.wait_ms : w.bound)
          << w.variable << "=" << (c.value ? c.value : "not set");
    }
    unsetenv(w.variable);
  }
}

}  // namespace
