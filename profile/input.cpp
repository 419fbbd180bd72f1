// Reading input files without ever blocking for good (see profile/input.h).
#include "profile/input.h"

#include "profile/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Bytes asked of the system per read: a pipe's whole buffer on Linux.
constexpr std::size_t INPUT_CHUNK = 65536;

static long input_now_ms() {
  timespec ts{};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail for this clock
  return long(ts.tv_sec) * 1000L + long(ts.tv_nsec / 1000000);
}

unsigned int waitInForceMs(const char* variable, unsigned int full_ms) {
  const char* test = std::getenv(variable);
  char* end = nullptr;
  const unsigned long ms = test && *test >= '0' && *test <= '9' ? std::strtoul(test, &end, 10) : 0;
  return end && *end == '\0' && ms > 0 && ms < full_ms ? static_cast<unsigned int>(ms) : full_ms;
}

int inputWaitMs() { return int(waitInForceMs(INPUT_WAIT_TEST_VARIABLE, INPUT_WAIT_MS)); }

// Regular files and pipes hold data; everything else is not read at all.
static bool input_is_data(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

// How many bytes the caller wants, given what has been read so far.
static std::size_t input_wanted(const std::vector<unsigned char>& data, std::size_t limit, InputEnough enough) {
  return enough ? std::min(limit, enough(data.data(), data.size())) : limit;
}

// Reads until the end of the input or the bytes wanted. A stream (pipe,
// FIFO) that has nothing yet is waited for with poll, never past `deadline`.
static InputStatus input_read_all(int fd, bool stream, std::size_t limit, InputEnough enough,
                                  std::vector<unsigned char>* data) {
  const long deadline = input_now_ms() + inputWaitMs();
  for (;;) {
    const std::size_t wanted = input_wanted(*data, limit, enough);
    const std::size_t have = data->size();
    if (have >= wanted) break;
    const std::size_t want = std::min(INPUT_CHUNK, wanted - have);
    data->resize(have + want);
    const ssize_t n = ::read(fd, data->data() + have, want);
    data->resize(have + (n > 0 ? std::size_t(n) : 0));
    if (n > 0) continue;
    if (n == 0) return stream && data->empty() ? INPUT_NO_WRITER : INPUT_OK;
    if (errno == EINTR) continue;
    if (!stream || errno != EAGAIN) return INPUT_READ_FAILED;
    const long left = deadline - input_now_ms();
    if (left <= 0) return INPUT_TIMED_OUT;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return INPUT_READ_FAILED;
  }
  return INPUT_OK;
}

InputStatus readInputBytes(const char* path, std::size_t limit, std::vector<unsigned char>* data, InputEnough enough) {
  data->clear();
  if (path == nullptr || path[0] == '\0') return INPUT_CANNOT_OPEN;
  // Looked at before it is opened: opening a device can act on it (a serial
  // line, a tape, the keyboard port itself), and a terminal would hand over
  // the user's keys.
  struct stat st {};
  if (::stat(path, &st) != 0) return INPUT_CANNOT_OPEN;
  if (!input_is_data(st.st_mode)) return INPUT_NOT_DATA;
  // O_NONBLOCK: opening a FIFO does not wait for a writer, and reading one
  // returns at once, so every wait below is the bounded poll.
  // The file is only read, so nothing can be lost on closing it.
  ProfileFd in(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.fd < 0) return INPUT_CANNOT_OPEN;
  // The name may have been swapped between the look and the open.
  if (::fstat(in.fd, &st) != 0) return INPUT_READ_FAILED;
  if (!input_is_data(st.st_mode)) return INPUT_NOT_DATA;
  if (S_ISREG(st.st_mode)) data->reserve(std::min(limit, std::size_t(st.st_size)));
  const InputStatus status = input_read_all(in.fd, S_ISFIFO(st.st_mode), limit, enough, data);
  if (status != INPUT_OK) data->clear();
  return status;
}
